/* A manager session's side of the exchange: lines and messages from the
 * client, the actions Login, Logoff and Ping, and the answers. */
#include <string>
#include <strings.h>

#include "core/host_api.h"
#include "manager/manager_internal.h"

/* Longest line and most lines of one message a client may send. */
#define MGR_LINE_MAX 1024
#define MGR_HEADERS_MAX 128
/* Output a session may have waiting before it is dropped: thousands of
 * events, far beyond what a reading client ever lets pile up. */
#define MGR_QUEUE_MAX (512 * 1024)
/* A refused login is answered this late, to slow down guessing. */
#define MGR_FAILED_LOGIN_DELAY_US 1000000

int mgr_session_queue(struct mgr_session *s, const std::string &text)
{
	if (s->dead || s->overflow)
		return 0;
	int was_empty = s->out_off == s->out.size();
	if (s->out.size() - s->out_off + text.size() > MGR_QUEUE_MAX) {
		s->overflow = 1;
		return 1;
	}
	s->out += text;
	return was_empty;
}

/* The value of the first line "key: value" of msg, or "". */
static std::string header(const std::vector<std::string> &msg, const char *key)
{
	size_t n = strlen(key);
	for (const std::string &line : msg) {
		if (line.size() <= n || line[n] != ':' || strncasecmp(line.c_str(), key, n))
			continue;
		size_t v = line.find_first_not_of(" \t", n + 1);
		return v == std::string::npos ? std::string() : line.substr(v);
	}
	return std::string();
}

static void respond(struct mgr_session *s, const std::string &id, const char *response, const char *message,
		const std::string &extra = std::string())
{
	std::string text = std::string("Response: ") + response + "\r\n";
	if (!id.empty())
		text += "ActionID: " + id + "\r\n";
	if (message)
		text += std::string("Message: ") + message + "\r\n";
	mgr_session_queue(s, text + extra + "\r\n");
}

static void queue_fully_booted(struct mgr_session *s)
{
	if (!(s->send_events & EVENT_FLAG_SYSTEM) || !(s->readperm & EVENT_FLAG_SYSTEM))
		return;
	long uptime = mgr_uptime_s();
	char text[256];
	snprintf(text, sizeof(text),
			"Event: FullyBooted\r\nPrivilege: %s\r\nUptime: %ld\r\nLastReload: %ld\r\nStatus: Fully "
			"Booted\r\n\r\n",
			mgr_perm_text(EVENT_FLAG_SYSTEM).c_str(), uptime, uptime);
	mgr_session_queue(s, text);
}

static void action_login(struct mgr_session *s, const struct mgr_conf *conf, const std::string &id, int64_t now)
{
	if (s->authenticated) {
		respond(s, id, "Success", "Already authenticated");
		return;
	}
	std::string name = header(s->msg, "Username");
	const struct mgr_user *u = mgr_user_check(conf, name, header(s->msg, "Secret"));
	if (!u) {
		ast_log(LOG_NOTICE, "%s failed to authenticate as '%s'\n", s->peer.c_str(),
				mgr_printable(name, 64).c_str());
		s->failed = 1;
		s->failed_answer_us = now + MGR_FAILED_LOGIN_DELAY_US;
		s->failed_id = id;
		return;
	}
	s->authenticated = 1;
	s->user = u->name;
	s->readperm = u->readperm;
	s->writeperm = u->writeperm;
	int mask = mgr_events_mask(header(s->msg, "Events").c_str());
	if (mask >= 0)
		s->send_events = mask;
	if (conf->displayconnects)
		ast_verb(2, "Manager '%s' logged on from %s\n", s->user.c_str(), s->peer.c_str());
	respond(s, id, "Success", "Authentication accepted");
	queue_fully_booted(s);
}

/* A module's action, run without the interface's lock; what it answers
 * goes out as one piece, so no event lands inside a list. */
static void run_registered(struct mgr_session *s, const std::string &action, const std::string &id)
{
	std::string out;
	int writeperm = s->writeperm;
	mgr_lock_release();
	int res = mgr_action_run(action, writeperm, s->msg, &out);
	mgr_lock_retake();
	if (res < 0) {
		std::string text = "Invalid/unknown command: " + action +
				". Use Action: ListCommands to show available commands.";
		respond(s, id, "Error", text.c_str());
		return;
	}
	mgr_session_queue(s, out);
	if (res > 0)
		s->closing = 1;
}

static void handle_message(struct mgr_session *s, const struct mgr_conf *conf, int64_t now)
{
	std::string id = header(s->msg, "ActionID");
	if (s->msg_error) {
		respond(s, id, "Error",
				s->msg_error == MSG_LINE_TOO_LONG ? "Failed to parse message: line too long"
								  : "Too many lines in message or allocation failure");
		return;
	}
	std::string action = header(s->msg, "Action");
	if (action.empty()) {
		respond(s, id, "Error", "Missing action in request");
	} else if (!strcasecmp(action.c_str(), "Login")) {
		action_login(s, conf, id, now);
	} else if (!strcasecmp(action.c_str(), "Logoff")) {
		respond(s, id, "Goodbye", "Thanks for all the fish.");
		if (s->authenticated && conf->displayconnects)
			ast_verb(2, "Manager '%s' logged off from %s\n", s->user.c_str(), s->peer.c_str());
		s->closing = 1;
	} else if (!s->authenticated) {
		respond(s, id, "Error", "Permission denied");
	} else if (!strcasecmp(action.c_str(), "Ping")) {
		struct timeval tv = ast_tvnow();
		char extra[64];
		snprintf(extra, sizeof(extra), "Ping: Pong\r\nTimestamp: %ld.%06ld\r\n", (long)tv.tv_sec,
				(long)tv.tv_usec);
		respond(s, id, "Success", NULL, extra);
	} else {
		run_registered(s, action, id);
	}
}

/* Lines end with CRLF; an empty line ends a message. */
void mgr_session_input(struct mgr_session *s, const struct mgr_conf *conf, int64_t now)
{
	size_t pos = 0;
	while (!s->failed && !s->closing && !s->dead) {
		size_t end = s->in.find("\r\n", pos);
		if (end == std::string::npos) {
			if (s->in.size() - pos > MGR_LINE_MAX) {
				s->msg_error = MSG_LINE_TOO_LONG;
				s->discarding = 1;
				/* Keep a trailing CR: its LF may come next. */
				pos = s->in.back() == '\r' ? s->in.size() - 1 : s->in.size();
			}
			break;
		}
		std::string line = s->in.substr(pos, end - pos);
		pos = end + 2;
		if (s->discarding) {
			s->discarding = 0;
			continue;
		}
		if (line.empty()) {
			if (!s->msg.empty() || s->msg_error)
				handle_message(s, conf, now);
			s->msg.clear();
			s->msg_error = MSG_OK;
		} else if (line.size() > MGR_LINE_MAX) {
			s->msg_error = MSG_LINE_TOO_LONG;
		} else if (s->msg.size() >= MGR_HEADERS_MAX) {
			s->msg_error = s->msg_error ? s->msg_error : MSG_TOO_MANY_LINES;
		} else {
			s->msg.push_back(line);
		}
	}
	s->in.erase(0, pos);
}

void mgr_session_refuse(struct mgr_session *s)
{
	s->failed = 0;
	respond(s, s->failed_id, "Error", "Authentication failed");
	s->closing = 1;
}
