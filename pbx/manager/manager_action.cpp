/* Actions that modules register with the manager interface, and the
 * astman_ calls with which their handlers answer.
 *
 * actions_lock guards the list. A handler runs under its read side, so
 * that unregistering (the write side) waits until no handler of the
 * action runs any more, as a module's unload must before its code goes. */
#include <pthread.h>
#include <stdarg.h>
#include <string>
#include <strings.h>
#include <vector>

#include "core/host_api.h"
#include "manager/manager_internal.h"

/* The session as a handler sees it: the answer it builds, sent as one
 * piece once it returns. */
struct mansession {
	std::string out;
};

struct mgr_action {
	std::string name;
	int authority;
	int (*func)(struct mansession *s, const struct message *m);
	struct ast_module *module;
	/* Handed over at registration; with neither, the PBX looks in its XML
	 * documentation, which the stand-in has none of. */
	std::string synopsis;
	std::string description;
	int from_xml;
};

static pthread_rwlock_t actions_lock = PTHREAD_RWLOCK_INITIALIZER;
static std::vector<struct mgr_action> actions;

/* The handler's text as a client reads it: blocks of "Key: value" lines,
 * each ended by an empty line. */
static int answer_well_formed(const std::string &text)
{
	size_t pos = 0;
	int open = 0;
	while (pos < text.size()) {
		size_t end = text.find("\r\n", pos);
		if (end == std::string::npos)
			return 0;
		if (end == pos) {
			if (!open)
				return 0;
			open = 0;
		} else {
			size_t colon = text.find(':', pos);
			if (colon == pos || colon > end || text.find_first_of("\r\n", pos) < end)
				return 0;
			open = 1;
		}
		pos = end + 2;
	}
	return !open;
}

int mgr_action_run(const std::string &action, int writeperm, const std::vector<std::string> &msg, std::string *out)
{
	struct message m;
	m.hdrcount = 0;
	for (const std::string &line : msg)
		if (m.hdrcount < AST_MAX_MANHEADERS)
			m.headers[m.hdrcount++] = line.c_str();
	pthread_rwlock_rdlock(&actions_lock);
	const struct mgr_action *found = NULL;
	for (const struct mgr_action &a : actions)
		if (!strcasecmp(a.name.c_str(), action.c_str()))
			found = &a;
	if (!found) {
		pthread_rwlock_unlock(&actions_lock);
		return -1;
	}
	struct mansession s;
	int res = 0;
	if (found->authority && !(writeperm & found->authority))
		astman_send_error(&s, &m, (char *)"Permission denied");
	else
		res = found->func(&s, &m) ? 1 : 0;
	/* The real interface passes such text on as it is. */
	if (!answer_well_formed(s.out))
		ast_log(LOG_WARNING,
				"Manager action '%s' answered with text that is not blocks of 'Key: value' lines\n",
				found->name.c_str());
	pthread_rwlock_unlock(&actions_lock);
	*out = s.out;
	return res;
}

void mgr_action_drop_module(struct ast_module *mod)
{
	pthread_rwlock_wrlock(&actions_lock);
	for (size_t i = 0; i < actions.size();) {
		if (actions[i].module == mod) {
			ast_log(LOG_WARNING, "Manager action '%s' was left registered by its module\n",
					actions[i].name.c_str());
			actions.erase(actions.begin() + (long)i);
			continue;
		}
		i++;
	}
	pthread_rwlock_unlock(&actions_lock);
}

/* As "manager show command" prints an action: its XML documentation's
 * sections, each "Not available" here, or the texts it registered with. */
static void show_action(int fd, const struct mgr_action &a)
{
	std::string privilege = mgr_perm_text(a.authority);
	if (!a.from_xml) {
		ast_cli(fd, "Action: %s\nSynopsis: %s\nPrivilege: %s\n%s\n", a.name.c_str(), a.synopsis.c_str(),
				privilege.c_str(), a.description.c_str());
		return;
	}
	ast_cli(fd, "\n  -= Info about Manager Command '%s' =- \n\n", a.name.c_str());
	static const char *const sections[] = { "Synopsis", "Provided By", "Since", "Description", "Syntax",
		"Arguments" };
	for (const char *section : sections)
		ast_cli(fd, "[%s]\nNot available\n\n", section);
	ast_cli(fd, "[Privilege]\n%s\n\n[See Also]\nNot available\n\n", privilege.c_str());
	ast_cli(fd, "[List Responses]\nNone\n\n[End List Responses]\n\n");
	ast_cli(fd, "[Final Response]\nNone\n\n[End Final Response]\n");
}

void mgr_action_show(int fd, int count, const char *const *names)
{
	pthread_rwlock_rdlock(&actions_lock);
	for (const struct mgr_action &a : actions)
		for (int i = 0; i < count; i++)
			if (!strcasecmp(a.name.c_str(), names[i]))
				show_action(fd, a);
	pthread_rwlock_unlock(&actions_lock);
}

extern "C" {

int ast_manager_register2(const char *action, int authority, int (*func)(struct mansession *s, const struct message *m),
		struct ast_module *module, const char *synopsis, const char *description)
{
	if (ast_strlen_zero(action) || !func)
		return -1;
	int from_xml = ast_strlen_zero(synopsis) && ast_strlen_zero(description);
	/* The PBX looks the synopsis and the description up, and warns once
	 * for each that its documentation lacks. */
	for (int i = 0; from_xml && i < 2; i++)
		ast_log(LOG_WARNING,
				"Couldn't find manager %s in XML documentation If this module was recently built, run "
				"'xmldoc reload' to refresh documentation\n",
				action);
	pthread_rwlock_wrlock(&actions_lock);
	for (const struct mgr_action &a : actions)
		if (!strcasecmp(a.name.c_str(), action)) {
			pthread_rwlock_unlock(&actions_lock);
			ast_log(LOG_WARNING, "Manager: Action '%s' already registered\n", action);
			return -1;
		}
	actions.push_back({ action, authority, func, module, synopsis ? synopsis : "", description ? description : "",
			from_xml });
	pthread_rwlock_unlock(&actions_lock);
	ast_verb(5, "Manager registered action %s\n", action);
	return 0;
}

int ast_manager_unregister(const char *action)
{
	int found = 0;
	pthread_rwlock_wrlock(&actions_lock);
	for (size_t i = 0; i < actions.size() && !found; i++)
		if (!strcasecmp(actions[i].name.c_str(), action ? action : "")) {
			actions.erase(actions.begin() + (long)i);
			found = 1;
		}
	pthread_rwlock_unlock(&actions_lock);
	if (!found)
		return -1;
	ast_verb(5, "Manager unregistered action %s\n", action);
	return 0;
}

const char *astman_get_header(const struct message *m, char *var)
{
	size_t n = strlen(var);
	for (unsigned i = 0; i < m->hdrcount; i++) {
		const char *h = m->headers[i];
		if (!strncasecmp(h, var, n) && h[n] == ':') {
			const char *v = h + n + 1;
			while (*v == ' ' || *v == '\t')
				v++;
			return v;
		}
	}
	return "";
}

void astman_append(struct mansession *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *text = NULL;
	int n = vasprintf(&text, fmt, ap);
	va_end(ap);
	if (n < 0) {
		ast_log(LOG_ERROR, "Memory allocation failure\n");
		return;
	}
	s->out.append(text, (size_t)n);
	free(text);
}

/* The answer's opening lines: Response, ActionID, EventList. */
static void response_head(struct mansession *s, const struct message *m, const char *resp, const char *listflag)
{
	const char *id = astman_get_header(m, (char *)"ActionID");
	astman_append(s, "Response: %s\r\n", resp);
	if (!ast_strlen_zero(id))
		astman_append(s, "ActionID: %s\r\n", id);
	if (listflag)
		astman_append(s, "EventList: %s\r\n", listflag);
}

static void response_full(
		struct mansession *s, const struct message *m, const char *resp, const char *msg, const char *listflag)
{
	response_head(s, m, resp, listflag);
	if (msg)
		astman_append(s, "Message: %s\r\n\r\n", msg);
	else
		astman_append(s, "\r\n");
}

void astman_send_response(struct mansession *s, const struct message *m, char *resp, char *msg)
{
	response_full(s, m, resp, msg, NULL);
}

void astman_send_error(struct mansession *s, const struct message *m, char *error)
{
	response_full(s, m, "Error", error, NULL);
}

void astman_send_ack(struct mansession *s, const struct message *m, char *msg)
{
	response_full(s, m, "Success", msg, NULL);
}

void astman_send_listack(struct mansession *s, const struct message *m, char *msg, char *listflag)
{
	response_full(s, m, "Success", msg, listflag);
}

void astman_send_list_complete_start(struct mansession *s, const struct message *m, const char *event_name, int count)
{
	const char *id = astman_get_header(m, (char *)"ActionID");
	astman_append(s, "Event: %s\r\n", event_name);
	if (!ast_strlen_zero(id))
		astman_append(s, "ActionID: %s\r\n", id);
	astman_append(s, "EventList: Complete\r\nListItems: %d\r\n", count);
}

void astman_send_list_complete_end(struct mansession *s)
{
	astman_append(s, "\r\n");
}
}
