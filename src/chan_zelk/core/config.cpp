/* Filling a new record from its section of zelk.conf. The file is read afresh
 * for every channel request, so an edited file takes effect at the next call
 * without a reload. Runs on the requesting PBX thread before the record is
 * listed or its worker exists. */
#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audio_settings.h"
#include "core/config.h"
#include "core/text.h"

#define NODE_INFO_DEFAULT "/etc/asterisk/node_info.json"
#define DTMF_KEY_DEFAULT "*99"
#define DTMF_UNKEY_DEFAULT "#"

/* The same for text that goes out to the reflector as a string: cut
 * between two UTF-8 characters, never inside one. */
static void copy_utf8(char *dst, size_t size, const char *src)
{
	size_t n = zelk_utf8_fit(src, strnlen(src, size), size - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}

int zelk_section_eq(const char *a, const char *b)
{
	return !strcasecmp(a, b);
}

int zelk_section_name_valid(const char *name)
{
	const char *c = name;

	for (; *c; c++)
		if (!isalnum((unsigned char)*c) && *c != '-' && *c != '_' && *c != '.')
			return 0;
	return c > name;
}

zelk_link_section zelk_find_link_section(const char *name)
{
	struct ast_flags config_flags = { 0 };
	struct ast_config *cfg;
	zelk_link_section found;

	if (!zelk_section_name_valid(name))
		return ZELK_LINK_SECTION_BAD_NAME;
	if (!strcasecmp(name, "general"))
		return ZELK_LINK_SECTION_GENERAL;
	cfg = ast_config_load2("zelk.conf", "chan_zelk", config_flags);
	if (!cfg || cfg == CONFIG_STATUS_FILEINVALID)
		return ZELK_LINK_SECTION_MISSING;
	found = ast_variable_browse(cfg, name) ? ZELK_LINK_SECTION : ZELK_LINK_SECTION_MISSING;
	ast_config_destroy(cfg);
	return found;
}

/* Decimal with optional whitespace and sign; stops at the first non-digit;
 * no digits read as 0. Saturates instead of overflowing. */
static int32_t parse_int(const char *text)
{
	long v = strtol(text, NULL, 10);
	if (v > INT32_MAX)
		return INT32_MAX;
	if (v < INT32_MIN)
		return INT32_MIN;
	return (int32_t)v;
}

int zelk_parse_tg(const char *text, uint32_t *tg)
{
	const char *s = text;
	int negative = 0;
	uint64_t v = 0;

	while (isspace((unsigned char)*s))
		s++;
	if (*s == '+' || *s == '-')
		negative = *s++ == '-';
	if (!isdigit((unsigned char)*s))
		return 0;
	/* Checked at every digit, so v * 10 + 9 never leaves 64 bits. */
	for (; isdigit((unsigned char)*s); s++) {
		v = v * 10 + (uint64_t)(*s - '0');
		if (v > UINT32_MAX)
			return -1;
	}
	if (negative && v)
		return -1;
	*tg = (uint32_t)v;
	return v ? 1 : 0;
}

static uint32_t parse_unsigned(const char *text)
{
	return (uint32_t)strtoul(text, NULL, 10);
}

static int is_list_separator(char c)
{
	return c == ',' || c == ' ' || c == '\t';
}

/* Calls visit for each non-empty piece of text split at comma, space and tab,
 * until it returns 0. text is cut in place. */
template <typename Visit> static void split_list(char *text, Visit visit)
{
	char *s = text;
	while (*s) {
		while (*s && is_list_separator(*s))
			s++;
		if (!*s)
			break;
		char *piece = s;
		while (*s && !is_list_separator(*s))
			s++;
		if (*s)
			*s++ = '\0';
		if (!visit(piece))
			break;
	}
}

void zelk_parse_monitor_list(zelk_pvt *p, const char *text)
{
	char buf[256];

	ast_copy_string(buf, text, sizeof(buf));
	split_list(buf, [&](const char *piece) {
		p->conf.monitor_tgs[p->conf.monitor_count++] = parse_unsigned(piece);
		return p->conf.monitor_count < ZELK_MAX_MONITOR;
	});
}

/* The refused audio values already logged: the file is read at every
 * channel request, and a dial plan that calls a section every minute would
 * log the same refusal every minute. A value is logged again once it is
 * changed, or when more than this many others were logged since. */
#define REFUSALS_REMEMBERED 64
static uint64_t refusals_logged[REFUSALS_REMEMBERED];
static unsigned refusals_next;
AST_MUTEX_DEFINE_STATIC(refusals_lock);

/* 1 the first time the section's key is refused with this value. */
static int refusal_is_new(const char *section, const char *key, const char *value)
{
	/* FNV-1a over the three texts, each with its terminator. */
	const char *const texts[] = { section, key, value };
	uint64_t h = 14695981039346656037ULL;
	for (const char *text : texts)
		for (const char *c = text;; c++) {
			h = (h ^ (unsigned char)*c) * 1099511628211ULL;
			if (!*c)
				break;
		}
	int fresh = 1;
	ast_mutex_lock(&refusals_lock);
	for (unsigned i = 0; i < REFUSALS_REMEMBERED && fresh; i++)
		fresh = refusals_logged[i] != h;
	if (fresh)
		refusals_logged[refusals_next++ % REFUSALS_REMEMBERED] = h;
	ast_mutex_unlock(&refusals_lock);
	return fresh;
}

/* Reads the audio keys of one direction through the one table of audio
 * keys. Of the spellings of one setting the table lists first, the first
 * present wins, so the dB ceiling wins over the linear one whatever their
 * order in the file. A value the table refuses (not wholly a number, out of
 * range, a chain longer than the chain) keeps the setting's default, and
 * the log names the key and why, once. */
static void load_direction(struct ast_config *cfg, const char *section, const char *prefix, zelk_audio_cfg *c)
{
	unsigned int read = 0;

	for (int i = 0; i < zelk_audio_setting_count; i++) {
		const zelk_audio_setting *k = &zelk_audio_settings[i];
		char name[32];
		char why[96];
		char shown[ZELK_SHOWN_NAME];
		const char *v;
		zelk_audio_refusal refusal;

		if (read & (1u << k->field))
			continue;
		snprintf(name, sizeof(name), "%s%s", prefix, k->name);
		if (!(v = ast_variable_retrieve(cfg, section, name)))
			continue;
		read |= 1u << k->field;
		if ((refusal = zelk_audio_setting_store(c, k, v)) == ZELK_AUDIO_TAKEN ||
				!refusal_is_new(section, name, v))
			continue;
		zelk_audio_refusal_text(k, refusal, why, sizeof(why));
		zelk_shown_name(v, shown);
		ast_log(LOG_WARNING, "ZELK/%s: %s = '%s' ignored: %s\n", section, name, shown, why);
	}
}

/* Received audio plays on the channel's own timer alone; the key stays
 * readable so that older files still load, and says so when it asks for
 * another clock. */
static void check_rx_clock(const char *section, const char *text)
{
	if (strcasecmp(text, "timer"))
		ast_log(LOG_WARNING,
				"ZELK/%s: rx_clock = '%s' is no longer offered; received audio plays on the channel's timer\n",
				section, text);
}

/* Logs a key whose value would be cut to another one: its value, as given,
 * names the key; always -1. */
static int refuse_setting(const zelk_pvt *p, const char *key, const char *value, const char *range)
{
	char shown[ZELK_SHOWN_NAME];

	zelk_shown_name(value, shown);
	ast_log(LOG_ERROR, "ZELK/%s: %s = %s is not %s\n", p->conf.name, key, shown, range);
	return -1;
}

/* A login or password cut to fit could never log in: -1 after logging
 * which key is too long (never the password itself). */
static int copy_whole(const zelk_pvt *p, const char *key, char *dst, size_t size, const char *value)
{
	size_t n = strlen(value);

	if (n >= size) {
		ast_log(LOG_ERROR, "ZELK/%s: %s is %zu characters long, longer than the %zu allowed\n", p->conf.name,
				key, n, size - 1);
		return -1;
	}
	memcpy(dst, value, n + 1);
	return 0;
}

/* -1 after logging a port or talk group that does not fit its field, or a
 * login or password that does not fit whole: cut, it would name another
 * reflector or group, or none at all, or never log in. */
static int load_link_settings(zelk_pvt *p, struct ast_config *cfg, const char *section)
{
	const char *v;
	uint32_t tg = 0;

	if ((v = ast_variable_retrieve(cfg, section, "host")))
		ast_copy_string(p->conf.host, v, sizeof(p->conf.host));
	if ((v = ast_variable_retrieve(cfg, section, "login")) &&
			copy_whole(p, "login", p->conf.login, sizeof(p->conf.login), v))
		return -1;
	if ((v = ast_variable_retrieve(cfg, section, "password")) &&
			copy_whole(p, "password", p->conf.password, sizeof(p->conf.password), v))
		return -1;
	if ((v = ast_variable_retrieve(cfg, section, "callsign")))
		copy_utf8(p->conf.callsign, sizeof(p->conf.callsign), v);
	if ((v = ast_variable_retrieve(cfg, section, "port"))) {
		p->conf.port = parse_int(v);
		if (p->conf.port < 1 || p->conf.port > 65535)
			return refuse_setting(p, "port", v, "a port number from 1 to 65535");
	}
	if ((v = ast_variable_retrieve(cfg, section, "tg"))) {
		if (zelk_parse_tg(v, &tg) < 0)
			return refuse_setting(p, "tg", v, "a talk group from 1 to 4294967295");
		p->link.tg = tg;
	}
	if ((v = ast_variable_retrieve(cfg, section, "bitrate")))
		p->conf.bitrate = parse_int(v);
	if ((v = ast_variable_retrieve(cfg, section, "jitter")))
		p->conf.jitter = parse_int(v);
	if ((v = ast_variable_retrieve(cfg, section, "tx_hold")))
		p->conf.tx_hold = parse_int(v);
	if ((v = ast_variable_retrieve(cfg, section, "rx_hold")))
		p->conf.rx_hold = parse_int(v);
	if ((v = ast_variable_retrieve(cfg, section, "tx_timeout")))
		p->conf.tx_timeout = parse_int(v);
	if ((v = ast_variable_retrieve(cfg, section, "jitter_max")))
		p->conf.jitter_max = parse_int(v);
	if ((v = ast_variable_retrieve(cfg, section, "rx_clock")))
		check_rx_clock(section, v);
	if ((v = ast_variable_retrieve(cfg, section, "tg_timeout"))) {
		/* minutes in the file, seconds in the record; saturate rather than wrap */
		long long seconds = (long long)parse_int(v) * 60;
		p->conf.tg_timeout = seconds > INT32_MAX ? INT32_MAX : (int32_t)(seconds < 0 ? 0 : seconds);
	}
	return 0;
}

/* A DTMF sequence of 1 to ZELK_DTMF_SEQ_MAX digits into dst, upper case;
 * anything else keeps the default with one warning, as a sequence cut or
 * with a character no telephone sends could never be keyed. */
static void load_sequence(zelk_pvt *p, struct ast_config *cfg, const char *section, const char *key, char *dst,
		const char *fallback)
{
	const char *v = ast_variable_retrieve(cfg, section, key);
	size_t n = v ? strlen(v) : 0;
	int ok = n >= 1 && n <= ZELK_DTMF_SEQ_MAX && strspn(v, "0123456789*#ABCDabcd") == n;

	ast_copy_string(dst, ok ? v : fallback, ZELK_DTMF_SEQ_MAX + 1);
	for (char *c = dst; *c; c++)
		*c = (char)toupper((unsigned char)*c);
	if (v && !ok)
		ast_log(LOG_WARNING, "ZELK/%s: %s '%s' is not 1 to %d DTMF digits (0-9, *, #, A-D); '%s' is used\n",
				p->conf.name, key, v, ZELK_DTMF_SEQ_MAX, fallback);
}

/* Keying without a radio key: the mode, voice keying's tuning and the DTMF
 * sequences, all read whatever the mode. */
static void load_keying(zelk_pvt *p, struct ast_config *cfg, const char *section)
{
	const char *v;

	p->conf.tx_key = ZELK_KEYING_RADIO;
	if ((v = ast_variable_retrieve(cfg, section, "tx_key"))) {
		if (!strcasecmp(v, "vox"))
			p->conf.tx_key = ZELK_KEYING_VOX;
		else if (!strcasecmp(v, "dtmf"))
			p->conf.tx_key = ZELK_KEYING_DTMF;
		else if (strcasecmp(v, "radio"))
			ast_log(LOG_WARNING, "ZELK/%s: tx_key '%s' is not radio, vox or dtmf; radio is used\n",
					p->conf.name, v);
	}
	p->conf.vox_threshold = -40;
	p->conf.vox_attack = 40;
	p->conf.vox_hang = 600;
	if ((v = ast_variable_retrieve(cfg, section, "vox_threshold")))
		p->conf.vox_threshold = parse_int(v);
	if ((v = ast_variable_retrieve(cfg, section, "vox_attack")))
		p->conf.vox_attack = parse_int(v);
	if ((v = ast_variable_retrieve(cfg, section, "vox_hang")))
		p->conf.vox_hang = parse_int(v);
	load_sequence(p, cfg, section, "dtmf_key", p->conf.dtmf_key, DTMF_KEY_DEFAULT);
	load_sequence(p, cfg, section, "dtmf_unkey", p->conf.dtmf_unkey, DTMF_UNKEY_DEFAULT);
}

/* A path longer than the record holds is refused rather than cut: cut, it
 * would name another file. */
static int load_general(zelk_pvt *p, struct ast_config *cfg)
{
	const char *v = ast_variable_retrieve(cfg, "general", "node_info");

	if (!v)
		v = NODE_INFO_DEFAULT;
	if (strlen(v) >= sizeof(p->conf.node_info)) {
		ast_log(LOG_ERROR, "ZELK: node_info in [general] is longer than %d characters\n",
				(int)sizeof(p->conf.node_info) - 1);
		return -1;
	}
	ast_copy_string(p->conf.node_info, v, sizeof(p->conf.node_info));
	v = ast_variable_retrieve(cfg, "general", "max_channels");
	p->conf.channel_limit = v ? parse_int(v) : 0;
	if (p->conf.channel_limit < 0)
		p->conf.channel_limit = 0;
	return 0;
}

static int32_t clamp(int32_t v, int32_t low, int32_t high)
{
	return v < low ? low : v > high ? high : v;
}

/* The section's name as zelk.conf writes it, whatever case the dial string
 * used, so that its channels carry one name. */
static void canonical_name(zelk_pvt *p, struct ast_config *cfg, const char *section)
{
	const char *name = section;

	for (const char *c = ast_category_browse(cfg, NULL); c; c = ast_category_browse(cfg, c)) {
		if (zelk_section_eq(c, section)) {
			name = c;
			break;
		}
	}
	ast_copy_string(p->conf.name, name, sizeof(p->conf.name));
}

static void clamp_and_derive(zelk_pvt *p)
{
	if (p->conf.jitter < 0)
		p->conf.jitter = 0;
	else if (p->conf.jitter > 500)
		p->conf.jitter = 500;
	if (p->conf.jitter_max < p->conf.jitter)
		p->conf.jitter_max = p->conf.jitter;
	else if (p->conf.jitter_max > 500)
		p->conf.jitter_max = 500;

	if (p->conf.tx_hold < 0)
		p->conf.tx_hold = 0;
	else if (p->conf.tx_hold > 5000)
		p->conf.tx_hold = 5000;

	if (p->conf.rx_hold < 0)
		p->conf.rx_hold = 0;
	else if (p->conf.rx_hold > 2000)
		p->conf.rx_hold = 2000;
	p->conf.rx_hold_frames = p->conf.rx_hold < 20 ? 1 : (uint32_t)(p->conf.rx_hold / 20);
	/* A day is longer than any key is held on purpose; the bound keeps the
	 * milliseconds within 32 bits. */
	p->conf.tx_timeout = clamp(p->conf.tx_timeout, 0, 86400);

	p->conf.vox_threshold = clamp(p->conf.vox_threshold, -90, 0);
	p->conf.vox_attack = clamp(p->conf.vox_attack, 20, 20 * ZELK_VOX_ATTACK_MAX);
	p->conf.vox_attack_frames = (p->conf.vox_attack + 19) / 20;
	p->conf.vox_hang = clamp(p->conf.vox_hang, 0, 5000);
	zelk_vad_init(&p->vox.vad, (float)p->conf.vox_threshold);
}

int zelk_load_section(zelk_pvt *p, const char *data, int *cause)
{
	char section[ZELK_SECTION_SIZE];
	char shown[ZELK_SHOWN_NAME];
	uint32_t dial_tg = 0;
	struct ast_flags config_flags = { 0 };
	struct ast_config *cfg;
	const char *v;

	/* The last field takes the rest, so a second slash stays in the group
	 * and is refused with it. */
	char *parse = ast_strdupa(data);
	/* The PBX's record is zeroed with C's { 0, }, which C++ reports as
	 * members left without an initialiser; they are zeroed all the same. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
	AST_DECLARE_APP_ARGS(args, AST_APP_ARG(section); AST_APP_ARG(tg););
#pragma GCC diagnostic pop
	AST_NONSTANDARD_APP_ARGS(args, parse, '/');

	/* A name or group cut to fit would name another link. */
	size_t name_len = strlen(args.section);
	if (name_len >= sizeof(section)) {
		char head[64];
		memcpy(head, args.section, sizeof(head) - 1);
		head[sizeof(head) - 1] = '\0';
		zelk_shown_name(head, shown);
		ast_log(LOG_ERROR, "ZELK: section name '%s' (%zu characters) refused: longer than %d characters\n",
				shown, name_len, (int)sizeof(section) - 1);
		*cause = AST_CAUSE_INVALID_NUMBER_FORMAT;
		return -1;
	}
	memcpy(section, args.section, name_len + 1);
	/* The dial string may come from a caller: its text reaches the log
	 * only as printable characters. */
	zelk_text_clean(section, name_len, p->conf.name, sizeof(p->conf.name), ZELK_TEXT_PRINTABLE);
	/* A quote or a backslash in a channel's name breaks every listing
	 * that quotes it, the PBX's own metrics among them. */
	if (!zelk_section_name_valid(section)) {
		zelk_shown_name(p->conf.name, shown);
		ast_log(LOG_ERROR,
				"ZELK: section name '%s' refused: only letters, digits, '-', '_' and '.' name a link\n",
				shown);
		*cause = AST_CAUSE_INVALID_NUMBER_FORMAT;
		return -1;
	}
	/* Anything after the number would be dropped unseen, and the channel
	 * would link to a group the caller did not name. */
	if (!ast_strlen_zero(args.tg) &&
			(strspn(args.tg, "0123456789") != strlen(args.tg) || zelk_parse_tg(args.tg, &dial_tg) < 0)) {
		zelk_shown_name(args.tg, shown);
		ast_log(LOG_ERROR, "ZELK/%s: TG must be a number from 1 to 4294967295, not '%s'\n", p->conf.name,
				shown);
		*cause = AST_CAUSE_INVALID_NUMBER_FORMAT;
		return -1;
	}

	/* [general] holds the module-wide settings, not a link. */
	if (!strcasecmp(section, "general")) {
		ast_log(LOG_ERROR, "ZELK: [general] holds module settings, not a link\n");
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	cfg = ast_config_load2("zelk.conf", "chan_zelk", config_flags);
	if (!cfg || cfg == CONFIG_STATUS_FILEINVALID) {
		ast_log(LOG_ERROR, "ZELK: cannot load zelk.conf\n");
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	if (!ast_variable_browse(cfg, section)) {
		ast_log(LOG_ERROR, "ZELK: no [%s] section in zelk.conf\n", p->conf.name);
		ast_config_destroy(cfg);
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	if (load_general(p, cfg) < 0) {
		ast_config_destroy(cfg);
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}

	canonical_name(p, cfg, section);
	p->conf.port = 5300;
	p->conf.bitrate = ZELK_DEFAULT_BITRATE;
	p->conf.jitter = 40;
	p->conf.tx_hold = 250;
	p->conf.rx_hold = 80;
	p->conf.tx_timeout = 180;
	p->conf.jitter_max = 200;

	if (load_link_settings(p, cfg, section) < 0) {
		ast_config_destroy(cfg);
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	load_keying(p, cfg, section);

	memset(&p->conf.rx_cfg, 0, sizeof(p->conf.rx_cfg));
	memset(&p->conf.tx_cfg, 0, sizeof(p->conf.tx_cfg));
	load_direction(cfg, section, "rx_", &p->conf.rx_cfg);
	load_direction(cfg, section, "tx_", &p->conf.tx_cfg);

	v = ast_variable_retrieve(cfg, section, "monitor");
	if (v && *v)
		zelk_parse_monitor_list(p, v);

	ast_config_destroy(cfg);

	if (dial_tg)
		p->link.tg = dial_tg;
	p->conf.default_tg = p->link.tg;

	if (!p->conf.host[0] || !p->conf.login[0] || !p->link.tg) {
		ast_log(LOG_ERROR, "ZELK/%s: host, login and tg are required\n", p->conf.name);
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	for (char *c = p->conf.login; *c; c++)
		*c = (char)toupper((unsigned char)*c);
	if (!p->conf.callsign[0])
		copy_utf8(p->conf.callsign, sizeof(p->conf.callsign), p->conf.login);

	clamp_and_derive(p);
	return 0;
}

void zelk_complete_conf_section(const char *word)
{
	struct ast_flags config_flags = { 0 };
	struct ast_config *cfg = ast_config_load2("zelk.conf", "chan_zelk", config_flags);
	size_t len = strlen(word);

	if (!cfg || cfg == CONFIG_STATUS_FILEINVALID)
		return;
	/* [general] and a section no link can be named after name no link, so
	 * no override can act on them. */
	for (char *name = ast_category_browse(cfg, NULL); name; name = ast_category_browse(cfg, name))
		if (!strncasecmp(name, word, len) && strcasecmp(name, "general") && zelk_section_name_valid(name))
			ast_cli_completion_add(ast_strdup(name));
	ast_config_destroy(cfg);
}
