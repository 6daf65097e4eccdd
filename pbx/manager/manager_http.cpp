/* The manager interface over the HTTP server, at /rawman: each request's
 * query parameters are one message ("action=Ping" is "Action: Ping"), the
 * answer is the plain text a TCP client would read. A Login opens a session
 * whose id the client keeps as the mansession_id cookie and sends with
 * every later request; a session unused for httptimeout seconds ends, and a
 * request without a live session may only log in.
 *
 * A session keeps every event its account reads (or those its Login's
 * Events header asks for) until WaitEvent hands them over or the session
 * ends, however many there are: the PBX sets no bound but the session's
 * lease, and a client that logs in and never asks for events holds them
 * for that long. Sessions past their lease are dropped at the next
 * request and at least every five seconds.
 *
 * A POST's message is its form body (application/x-www-form-urlencoded)
 * instead of its query.
 *
 * The cookie has the PBX's own form: a 32-bit id in hex with Version and
 * Max-Age only, no HttpOnly and no SameSite, so a browser reads it to
 * scripts and sends it with a link followed from another site. A module's
 * page must protect its changes itself, as on a real PBX.
 *
 * sessions_lock guards the session table and the sessions' events; it is
 * never held while an action's handler runs, as handlers take their
 * module's locks. */
#include <errno.h>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/host_api.h"
#include "manager/manager_internal.h"

/* Longest line and most lines of a message, as on the TCP interface. */
#define WEB_LINE_MAX 1024
#define WEB_HEADERS_MAX 128
/* A refused login is answered this late, to slow down guessing. */
#define WEB_FAILED_LOGIN_DELAY_US 1000000

/* Longest a WaitEvent waits: its Timeout, and no later than this before
 * the session's lease ends, so that the answer comes while it lives. */
#define WEB_WAIT_MARGIN_US 10000000

struct web_session {
	std::string user;
	int readperm;
	int writeperm;
	int send_events;    /* classes of the events it keeps */
	int64_t expires_us; /* on the monotonic clock that the host may move */
	/* Kept for WaitEvent; one event's text is shared by every session. */
	std::vector<std::shared_ptr<const std::string>> pending;
	std::vector<int> pending_class;
};

static pthread_mutex_t sessions_lock = PTHREAD_MUTEX_INITIALIZER;
/* A WaitEvent with nothing to hand over waits on it for a new event. */
static pthread_cond_t events_cond = PTHREAD_COND_INITIALIZER;
static std::map<std::string, struct web_session> sessions;
static int timeout_s; /* written by start before the path is linked */

static int rawman_callback(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers);

static struct ast_http_uri rawman_uri = {
	.description = "Raw HTTP Manager Event Interface",
	.uri = "rawman",
	.callback = rawman_callback,
};

/* The monotonic clock as modules read it, so that tests can age sessions. */
static int64_t now_us(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* A random 32-bit id as eight hex digits, none of the live ones, never
 * zero. Caller holds sessions_lock. */
static int new_session_id(std::string *id)
{
	for (int tries = 0; tries < 16; tries++) {
		uint32_t raw;
		if (getrandom(&raw, sizeof(raw), 0) != (ssize_t)sizeof(raw))
			return -1;
		char hex[9];
		snprintf(hex, sizeof(hex), "%08x", raw);
		if (raw && !sessions.count(hex)) {
			*id = hex;
			return 0;
		}
	}
	return -1;
}

/* Drops the sessions past their lease (caller holds sessions_lock). */
static void drop_ended(int64_t now)
{
	for (auto it = sessions.begin(); it != sessions.end();) {
		if (now < it->second.expires_us) {
			++it;
			continue;
		}
		ast_verb(2, "HTTP Manager '%s' timed out\n", it->second.user.c_str());
		it = sessions.erase(it);
	}
}

/* The live session the request's cookie names, its lease renewed, copied
 * without its events; 0 when there is none. Ended sessions are dropped on
 * the way. */
static int session_find(struct ast_variable *headers, std::string *id, struct web_session *out)
{
	struct ast_variable *cookies = ast_http_get_cookies(headers);
	std::string given;
	for (struct ast_variable *c = cookies; c; c = c->next)
		if (!strcasecmp(c->name, "mansession_id"))
			given = c->value;
	ast_variables_destroy(cookies);
	int64_t now = now_us();
	int found = 0;
	pthread_mutex_lock(&sessions_lock);
	drop_ended(now);
	auto it = sessions.find(given);
	if (!given.empty() && it != sessions.end()) {
		it->second.expires_us = now + (int64_t)timeout_s * 1000000;
		out->user = it->second.user;
		out->writeperm = it->second.writeperm;
		*id = given;
		found = 1;
	}
	pthread_mutex_unlock(&sessions_lock);
	return found;
}

static std::string respond(const char *response, const char *message)
{
	return std::string("Response: ") + response + "\r\nMessage: " + message + "\r\n\r\n";
}

/* The request's parameters as message lines; an error text when they are
 * more or longer than a message may hold. */
static const char *params_to_lines(struct ast_variable *params, std::vector<std::string> *lines)
{
	for (struct ast_variable *v = params; v; v = v->next) {
		std::string line = std::string(v->name) + ": " + v->value;
		if (line.size() > WEB_LINE_MAX)
			return "Failed to parse message: line too long";
		if (lines->size() >= WEB_HEADERS_MAX)
			return "Too many lines in message or allocation failure";
		/* A line break would end the message inside a value. */
		if (line.find_first_of("\r\n") != std::string::npos)
			return "Failed to parse message: line break in a value";
		lines->push_back(line);
	}
	return NULL;
}

static std::string line_value(const std::vector<std::string> &lines, const char *key)
{
	size_t n = strlen(key);
	for (const std::string &line : lines)
		if (line.size() > n && line[n] == ':' && !strncasecmp(line.c_str(), key, n)) {
			size_t v = line.find_first_not_of(" \t", n + 1);
			return v == std::string::npos ? std::string() : line.substr(v);
		}
	return std::string();
}

/* A Login: a new session and its cookie, or the refusal a second later. */
static std::string web_login(const std::vector<std::string> &lines, std::string *cookie)
{
	struct mgr_user user;
	std::string name = line_value(lines, "Username");
	if (!mgr_login_check(name, line_value(lines, "Secret"), &user)) {
		ast_log(LOG_NOTICE, "HTTP manager client failed to authenticate as '%s'\n",
				mgr_printable(name, 64).c_str());
		usleep(WEB_FAILED_LOGIN_DELAY_US);
		return respond("Error", "Authentication failed");
	}
	int mask = mgr_events_mask(line_value(lines, "Events").c_str());
	std::string id;
	pthread_mutex_lock(&sessions_lock);
	int failed = new_session_id(&id);
	if (!failed) {
		struct web_session &s = sessions[id];
		s.user = user.name;
		s.readperm = user.readperm;
		s.writeperm = user.writeperm;
		s.send_events = mask >= 0 ? user.readperm & mask : user.readperm;
		s.expires_us = now_us() + (int64_t)timeout_s * 1000000;
	}
	pthread_mutex_unlock(&sessions_lock);
	if (failed) {
		ast_log(LOG_ERROR, "HTTP manager session for '%s' not opened: no random id\n", user.name.c_str());
		return respond("Error", "Unable to open a session");
	}
	ast_verb(2, "HTTP Manager '%s' logged on\n", user.name.c_str());
	*cookie = id;
	return respond("Success", "Authentication accepted");
}

/* WaitEvent: the events kept for the session, once there is one or the
 * wait ends. As on the PBX, the wait is counted in seconds of real time,
 * its Timeout cut to end ten seconds before the session's lease would. */
static std::string web_wait_event(const std::string &id, const std::vector<std::string> &lines)
{
	std::string action_id = line_value(lines, "ActionID");
	long timeout = -1;
	std::string given = line_value(lines, "Timeout");
	if (!given.empty() && sscanf(given.c_str(), "%ld", &timeout) == 1 && timeout < -1)
		timeout = -1;
	std::vector<std::shared_ptr<const std::string>> events;
	std::vector<int> classes;
	int send_events = 0;
	pthread_mutex_lock(&sessions_lock);
	auto it = sessions.find(id);
	if (it != sessions.end()) {
		int64_t left_s = (it->second.expires_us - now_us() - WEB_WAIT_MARGIN_US) / 1000000;
		long most = left_s > 0 ? (long)left_s : 0;
		if (timeout < 0 || timeout > most)
			timeout = most;
		if (!it->second.send_events)
			it->second.send_events = it->second.readperm;
		for (long waited = 0; it != sessions.end() && it->second.pending.empty() && waited < timeout;
				waited++) {
			/* The real clock, which tests neither move nor hold. */
			struct timespec step;
			syscall(SYS_clock_gettime, CLOCK_REALTIME, &step);
			step.tv_sec += 1;
			while (pthread_cond_timedwait(&events_cond, &sessions_lock, &step) == 0) {
				it = sessions.find(id);
				if (it == sessions.end() || !it->second.pending.empty())
					break;
			}
			it = sessions.find(id);
		}
		if (it != sessions.end()) {
			events.swap(it->second.pending);
			classes.swap(it->second.pending_class);
			send_events = it->second.send_events;
		}
	}
	pthread_mutex_unlock(&sessions_lock);
	std::string idline = action_id.empty() ? std::string() : "ActionID: " + action_id + "\r\n";
	std::string out = "Response: Success\r\n" + idline + "Message: Waiting for Event completed.\r\n\r\n";
	for (size_t i = 0; i < events.size(); i++)
		if ((send_events & classes[i]) == classes[i])
			out += *events[i];
	return out + "Event: WaitEventComplete\r\n" + idline + "\r\n";
}

static std::string web_action(const std::vector<std::string> &lines, struct ast_variable *headers, std::string *cookie)
{
	std::string action = line_value(lines, "Action");
	std::string session_id;
	struct web_session s;
	if (action.empty())
		return respond("Error", "Missing action in request");
	if (!strcasecmp(action.c_str(), "Login"))
		return web_login(lines, cookie);
	if (!session_find(headers, &session_id, &s))
		return respond("Error", "Permission denied");
	if (!strcasecmp(action.c_str(), "Logoff")) {
		pthread_mutex_lock(&sessions_lock);
		sessions.erase(session_id);
		pthread_mutex_unlock(&sessions_lock);
		return respond("Goodbye", "Thanks for all the fish.");
	}
	/* Every answer renews the cookie's Max-Age as the request renewed the
	 * session's lease, or a browser would drop a session still in use. */
	*cookie = session_id;
	if (!strcasecmp(action.c_str(), "Ping"))
		return "Response: Success\r\nPing: Pong\r\n\r\n";
	if (!strcasecmp(action.c_str(), "WaitEvent"))
		return web_wait_event(session_id, lines);
	std::string out;
	if (mgr_action_run(action, s.writeperm, lines, &out) < 0) {
		std::string text = "Invalid/unknown command: " + action +
				". Use Action: ListCommands to show available commands.";
		return respond("Error", text.c_str());
	}
	return out;
}

static int rawman_callback(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers)
{
	(void)urih;
	if (method != AST_HTTP_GET && method != AST_HTTP_HEAD && method != AST_HTTP_POST) {
		ast_http_error(ser, 501, "Not Implemented", "Attempt to use unimplemented / unsupported method");
		return 0;
	}
	if (!ast_strlen_zero(uri)) {
		ast_http_error(ser, 404, "Not Found", "The requested URL was not found on this server.");
		return 0;
	}
	/* A POST's message is its form body alone, as on a real PBX: the
	 * query is not read, and a body that is no form is no message. */
	struct ast_variable *posted = NULL;
	if (method == AST_HTTP_POST) {
		posted = ast_http_get_post_vars(ser, headers);
		if (!posted && errno == EFBIG) {
			ast_http_error(ser, 413, "Request Entity Too Large", "Body too large");
			return 0;
		}
		if (!posted && errno) {
			ast_http_error(ser, 400, "Bad Request", "Error parsing request body");
			return 0;
		}
		get_params = posted;
	}
	std::vector<std::string> lines;
	std::string cookie;
	const char *bad = params_to_lines(get_params, &lines);
	ast_variables_destroy(posted);
	std::string text = bad ? respond("Error", bad) : web_action(lines, headers, &cookie);
	struct ast_str *head = ast_str_create(256);
	struct ast_str *out = ast_str_create(text.size() + 1);
	if (!head || !out) {
		ast_free(head);
		ast_free(out);
		return -1;
	}
	ast_str_set(&head, 0, "Content-type: text/plain\r\nX-Content-Type-Options: nosniff\r\n");
	if (!cookie.empty())
		ast_str_append(&head, 0, "Set-Cookie: mansession_id=\"%s\"; Version=1; Max-Age=%d\r\n", cookie.c_str(),
				timeout_s);
	ast_str_set(&out, 0, "%s", text.c_str());
	ast_http_send(ser, method, 200, "OK", head, out, 0, 0);
	return 0;
}

void mgr_http_start(int httptimeout_s)
{
	timeout_s = httptimeout_s;
	ast_http_uri_link(&rawman_uri);
}

void mgr_http_stop(void)
{
	ast_http_uri_unlink(&rawman_uri);
	pthread_mutex_lock(&sessions_lock);
	sessions.clear();
	pthread_cond_broadcast(&events_cond);
	pthread_mutex_unlock(&sessions_lock);
}

void mgr_http_event(int category, const std::shared_ptr<const std::string> &text)
{
	pthread_mutex_lock(&sessions_lock);
	int kept = 0;
	for (auto &entry : sessions)
		if ((entry.second.send_events & category) == category) {
			entry.second.pending.push_back(text);
			entry.second.pending_class.push_back(category);
			kept = 1;
		}
	if (kept)
		pthread_cond_broadcast(&events_cond);
	pthread_mutex_unlock(&sessions_lock);
}

void mgr_http_purge(void)
{
	pthread_mutex_lock(&sessions_lock);
	drop_ended(now_us());
	pthread_mutex_unlock(&sessions_lock);
}
