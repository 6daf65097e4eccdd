/* manager.conf: [general] switches the interface on and says where it
 * listens; every other section is an account with its secret and its read
 * and write classes. Also the class names shared by the settings, the
 * Privilege line of events and a Login's Events header. */
#include <limits.h>
#include <strings.h>

#include "core/core.h"
#include "core/host_api.h"
#include "manager/manager_internal.h"

// Fills a caller's mgr_conf from the configuration file and answers lookups in it. mgr_conf_load
// sets the defaults, lets read_general overwrite them and work out the listening address, and only
// if that succeeds has read_user add the accounts that mgr_user_check later searches. Class names
// turn into bit masks and back through the one table perm_names, so parsing and printing agree.
// The code keeps no changing state of its own; everything it learns goes into the mgr_conf.
struct perm_name {
	int num;
	const char *label;
};

/* In the order of the Privilege line. */
static const struct perm_name perm_names[] = {
	{ EVENT_FLAG_SYSTEM, "system" },
	{ EVENT_FLAG_CALL, "call" },
	{ EVENT_FLAG_LOG, "log" },
	{ EVENT_FLAG_VERBOSE, "verbose" },
	{ EVENT_FLAG_COMMAND, "command" },
	{ EVENT_FLAG_AGENT, "agent" },
	{ EVENT_FLAG_USER, "user" },
	{ EVENT_FLAG_CONFIG, "config" },
	{ EVENT_FLAG_DTMF, "dtmf" },
	{ EVENT_FLAG_REPORTING, "reporting" },
	{ EVENT_FLAG_CDR, "cdr" },
	{ EVENT_FLAG_DIALPLAN, "dialplan" },
	{ EVENT_FLAG_ORIGINATE, "originate" },
	{ EVENT_FLAG_AGI, "agi" },
	{ EVENT_FLAG_CC, "cc" },
	{ EVENT_FLAG_AOC, "aoc" },
	{ EVENT_FLAG_TEST, "test" },
	{ EVENT_FLAG_SECURITY, "security" },
	{ EVENT_FLAG_MESSAGE, "message" },
};

// Every bit but the sign, so the mask stays positive and cannot be mistaken for the -1 that
// mgr_events_mask returns.
#define PERM_ALL INT_MAX

// ORs together the bits of a comma-separated list: "call, cdr" gives EVENT_FLAG_CALL |
// EVENT_FLAG_CDR. Names match in lower case only. A null list gives 0, and a null where silences
// the warning about unknown names.
int mgr_perm_parse(const char *list, const char *where)
{
	int perm = 0;
	std::string text = list ? list : "";
	size_t start = 0;
	while (start <= text.size()) {
		size_t comma = text.find(',', start);
		if (comma == std::string::npos)
			comma = text.size();
		std::string word = text.substr(start, comma - start);
		start = comma + 1;
		// For a word of blanks only, the search gives npos and this erases it all; the next line
		// then computes npos + 1, which is 0, and leaves it empty.
		word.erase(0, word.find_first_not_of(" \t"));
		word.erase(word.find_last_not_of(" \t") + 1);
		if (word.empty() || word == "none")
			continue;
		if (word == "all") {
			perm |= PERM_ALL;
			continue;
		}
		int known = 0;
		for (const struct perm_name &p : perm_names)
			if (word == p.label) {
				perm |= p.num;
				known = 1;
			}
		if (!known && where)
			ast_log(LOG_WARNING, "manager.conf: unknown class '%s' in %s ignored\n",
					mgr_printable(word, 32).c_str(), where);
	}
	return perm;
}

// The closing "all" is part of the text for any nonzero mask: EVENT_FLAG_CALL alone prints as
// "call,all".
std::string mgr_perm_text(int perm)
{
	if (!perm)
		return "<none>";
	std::string text;
	for (const struct perm_name &p : perm_names)
		if (perm & p.num)
			text += p.label + std::string(",");
	return text + "all";
}

// Returns -1 when no choice was given, which web_login takes as the account's full read mask; any
// other mask is ANDed with it there.
int mgr_events_mask(const char *text)
{
	if (ast_strlen_zero(text))
		return -1;
	// Digits must be tested before ast_true, which accepts "1" as yes: "1" means the mask 1 here,
	// not every class.
	if (strspn(text, "0123456789") == strlen(text))
		return (int)strtol(text, NULL, 10);
	if (ast_false(text))
		return 0;
	if (ast_true(text))
		return PERM_ALL;
	return mgr_perm_parse(text, NULL);
}

// max counts bytes of the input, not of the result: an escaped byte takes four characters, and a
// cut text gets three dots more.
std::string mgr_printable(const std::string &text, size_t max)
{
	std::string out;
	for (size_t i = 0; i < text.size() && i < max; i++) {
		// Unsigned, so that byte 0xe9 prints as \xe9 and is not sign-extended to more digits than
		// hex can hold.
		unsigned char c = (unsigned char)text[i];
		// The backslash is escaped too, so that a literal \x0a in the text cannot be confused with
		// an escaped line feed.
		if (c >= 0x20 && c < 0x7f && c != '\\') {
			out += (char)c;
		} else {
			char hex[8];
			snprintf(hex, sizeof(hex), "\\x%02x", c);
			out += hex;
		}
	}
	if (text.size() > max)
		out += "...";
	return out;
}

static int parse_bindaddr(struct mgr_conf *conf)
{
	if (host_listen_address(conf->bindaddr.c_str(), (int)conf->port, &conf->addr, &conf->addr_len) == 0)
		return 0;
	ast_log(LOG_ERROR, "manager.conf: bindaddr '%s' is not a numeric IPv4 or IPv6 address\n",
			mgr_printable(conf->bindaddr, 64).c_str());
	return -1;
}

/* [general]; -1 on a value that would leave the interface somewhere else
 * than the operator asked. */
static int read_general(struct ast_config *cfg, struct mgr_conf *conf)
{
	// A repeated setting overrides the earlier one, while the first bad number ends the reading
	// with -1.
	for (struct ast_variable *v = ast_variable_browse(cfg, "general"); v; v = v->next) {
		long n;
		if (!strcasecmp(v->name, "enabled")) {
			conf->enabled = ast_true(v->value) != 0;
		} else if (!strcasecmp(v->name, "port")) {
			/* 0 asks for any free port: tests run side by side. */
			if (host_conf_number(v->value, 0, 65535, &n)) {
				ast_log(LOG_ERROR, "manager.conf: port '%s' is not a number from 0 to 65535\n",
						mgr_printable(v->value, 32).c_str());
				return -1;
			}
			conf->port = (int)n;
		} else if (!strcasecmp(v->name, "bindaddr")) {
			conf->bindaddr = v->value;
		} else if (!strcasecmp(v->name, "displayconnects")) {
			conf->displayconnects = ast_true(v->value) != 0;
		} else if (!strcasecmp(v->name, "webenabled")) {
			conf->webenabled = ast_true(v->value) != 0;
		} else if (!strcasecmp(v->name, "httptimeout")) {
			if (host_conf_number(v->value, 1, 86400, &n)) {
				ast_log(LOG_ERROR, "manager.conf: httptimeout '%s' is not a number of seconds\n",
						mgr_printable(v->value, 32).c_str());
				return -1;
			}
			conf->httptimeout_s = (int)n;
		} else if (!strcasecmp(v->name, "authtimeout")) {
			if (host_conf_number(v->value, 1, 86400, &n)) {
				ast_log(LOG_ERROR, "manager.conf: authtimeout '%s' is not a number of seconds\n",
						mgr_printable(v->value, 32).c_str());
				return -1;
			}
			conf->authtimeout_s = (int)n;
		} else if (!strcasecmp(v->name, "authlimit")) {
			if (host_conf_number(v->value, 1, 100000, &n)) {
				ast_log(LOG_ERROR, "manager.conf: authlimit '%s' is not a positive number\n",
						mgr_printable(v->value, 32).c_str());
				return -1;
			}
			conf->authlimit = (int)n;
		} else {
			ast_log(LOG_NOTICE, "manager.conf: '%s' in [general] is not supported by this host, ignored\n",
					mgr_printable(v->name, 64).c_str());
		}
	}
	// Done after the loop because the address needs both bindaddr and port, which may come in
	// either order. It runs even when enabled is off, so a bad bindaddr fails the load then too.
	return parse_bindaddr(conf);
}

/* One account section; an account that cannot be applied as written is
 * left out, so that it cannot log in. */
static void read_user(struct ast_config *cfg, const char *name, struct mgr_conf *conf)
{
	struct mgr_user user;
	user.name = name;
	user.readperm = 0;
	user.writeperm = 0;
	std::string where = std::string("[") + mgr_printable(name, 64) + "]";
	for (struct ast_variable *v = ast_variable_browse(cfg, name); v; v = v->next) {
		if (!strcasecmp(v->name, "secret")) {
			user.secret = v->value;
		} else if (!strcasecmp(v->name, "read")) {
			// Assigned, not ORed: a second read line replaces the first.
			user.readperm = mgr_perm_parse(v->value, where.c_str());
		} else if (!strcasecmp(v->name, "write")) {
			user.writeperm = mgr_perm_parse(v->value, where.c_str());
		} else if (!strcasecmp(v->name, "permit") || !strcasecmp(v->name, "deny") ||
				!strcasecmp(v->name, "acl")) {
			ast_log(LOG_WARNING,
					"manager.conf: %s restricts addresses with '%s', which this host cannot "
					"apply; the account is disabled\n",
					where.c_str(), v->name);
			// Leaves before push_back, the one place where an account enters conf->users.
			return;
		} else {
			ast_log(LOG_NOTICE, "manager.conf: '%s' in %s is not supported by this host, ignored\n",
					mgr_printable(v->name, 64).c_str(), where.c_str());
		}
	}
	// secret_matches takes an index modulo the stored secret's length, so an empty secret must
	// never reach conf->users.
	if (user.secret.empty()) {
		ast_log(LOG_WARNING, "manager.conf: %s has no secret; the account is disabled\n", where.c_str());
		return;
	}
	conf->users.push_back(user);
}

// Returns 0 with enabled still 0 when the file is missing, so callers must look at enabled as well
// as the result.
int mgr_conf_load(struct mgr_conf *conf)
{
	conf->enabled = 0;
	conf->bindaddr = "127.0.0.1";
	conf->port = DEFAULT_MANAGER_PORT;
	conf->authtimeout_s = 30;
	conf->authlimit = 50;
	conf->displayconnects = 1;
	conf->webenabled = 0;
	conf->httptimeout_s = 60;
	conf->users.clear();
	struct ast_flags flags = { 0 };
	struct ast_config *cfg = ast_config_load2("manager.conf", "manager", flags);
	if (cfg == CONFIG_STATUS_FILEMISSING)
		return 0;
	if (cfg == CONFIG_STATUS_FILEINVALID) {
		ast_log(LOG_ERROR, "manager.conf cannot be parsed; the manager interface stays off\n");
		return -1;
	}
	int res = read_general(cfg, conf);
	// Skipped entirely when read_general failed, which leaves users empty.
	for (char *cat = ast_category_browse(cfg, NULL); !res && cat; cat = ast_category_browse(cfg, cat))
		if (strcasecmp(cat, "general"))
			read_user(cfg, cat, conf);
	// The accounts and bindaddr are std::string copies, so they outlive cfg.
	ast_config_destroy(cfg);
	if (res)
		ast_log(LOG_ERROR, "The manager interface stays off\n");
	return res;
}

/* Compares in a time that depends on the given secret's length only. */
static int secret_matches(const std::string &want, const std::string &given)
{
	// The length has to count by itself: against "abcd", a given "abcdabcd" matches in each byte
	// as the index wraps, and only this makes diff nonzero.
	unsigned diff = want.size() != given.size();
	for (size_t i = 0; i < given.size(); i++)
		diff |= (unsigned char)(given[i] ^ want[i % want.size()]);
	return diff == 0;
}

// The result points into conf->users and holds only while that vector is unchanged. An unknown
// name and a wrong secret both give NULL.
const struct mgr_user *mgr_user_check(const struct mgr_conf *conf, const std::string &name, const std::string &secret)
{
	// The first account whose name matches, in any case, decides; a later section of the same name
	// is not tried.
	for (const struct mgr_user &u : conf->users)
		if (!strcasecmp(u.name.c_str(), name.c_str()))
			return secret_matches(u.secret, secret) ? &u : NULL;
	return NULL;
}
