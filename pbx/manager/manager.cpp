/* The manager interface: a TCP service where clients log in with an
 * account of manager.conf and then read events. The service thread accepts
 * clients and hands each to a thread of its own, which reads, answers
 * actions (manager_session.cpp) and writes, so a slow action holds up only
 * the session that asked for it. Modules' threads only append events to
 * the sessions' output queues and wake their threads, so a client that
 * reads slowly or not at all never holds up the thread that raised an
 * event. A session whose client takes no output for a tenth of a second,
 * or whose queue outgrows its bound, is closed instead.
 *
 * Lock rule: mgr_lock guards the session list and every field of a session
 * except its input (its own thread only). A session's thread holds it
 * except while it waits in poll or runs an action's handler, and never
 * blocks while holding it: every socket is non-blocking. Event senders
 * take it only to append. Only the service thread frees a session, once
 * its thread has ended. */
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <vector>

#include "core/host_api.h"
#include "core/core.h"
#include "manager/manager.h"
#include "manager/manager_internal.h"

/* How long a closing session may take to read its last answer. */
#define MGR_LINGER_US 5000000
/* A session whose client takes none of its output for this long is
 * dropped, as the PBX drops one whose write times out (its writetimeout,
 * 100 ms unless an account sets another). */
#define MGR_WRITE_TIMEOUT_US 100000
/* How often the service thread drops ended HTTP sessions. */
#define MGR_PURGE_MS 5000

static std::vector<struct mgr_session *> sessions;
static pthread_t mgr_thread;
static int mgr_running;
static int wake_pipe[2] = { -1, -1 }; /* wakes the service thread */
static int listen_fd = -1;            /* service thread while running */
static std::atomic<int> mgr_port;
static int64_t last_reject_log_us;

static void wake_fd(int fd)
{
	char c = 0;
	ssize_t n = write(fd, &c, 1);
	(void)n; /* a full pipe already holds a wake-up */
}

static void drain_fd(int fd)
{
	char drain[64];
	while (read(fd, drain, sizeof(drain)) > 0)
		;
}

static void read_session(struct mgr_session *s, int64_t now)
{
	char buf[4096];
	for (int turn = 0; turn < 16; turn++) {
		ssize_t n = recv(s->fd, buf, sizeof(buf), MSG_DONTWAIT);
		if (n == 0) {
			s->dead = 1;
			return;
		}
		if (n < 0) {
			if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
				s->dead = 1;
			break;
		}
		/* A session on its way out reads only to notice the peer leave. */
		if (s->failed || s->closing)
			continue;
		s->in.append(buf, (size_t)n);
		mgr_session_input(s, &mgr_settings, now);
	}
}

static void flush_session(struct mgr_session *s, int64_t now)
{
	while (!s->dead && s->out_off < s->out.size()) {
		ssize_t n = send(s->fd, s->out.data() + s->out_off, s->out.size() - s->out_off,
				MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0) {
			if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
				s->dead = 1;
			else if (!s->stalled_since_us)
				s->stalled_since_us = now;
			break;
		}
		s->out_off += (size_t)n;
		s->stalled_since_us = 0;
	}
	if (s->out_off == s->out.size()) {
		s->out.clear();
		s->out_off = 0;
		s->stalled_since_us = 0;
	} else if (s->out_off >= 65536) {
		/* A reader that keeps up but never quite catches up must not
		 * keep what it has read. */
		s->out.erase(0, s->out_off);
		s->out_off = 0;
	}
}

/* Timers and writes of one turn of a session's thread (under lock). The
 * poll timeout in milliseconds, or -1 when the session has ended. */
static int session_turn(struct mgr_session *s, int64_t now)
{
	flush_session(s, now);
	if (!s->dead && (s->overflow || (s->stalled_since_us && now - s->stalled_since_us >= MGR_WRITE_TIMEOUT_US))) {
		ast_log(LOG_WARNING, "Manager session of '%s' from %s dropped: it left %zu bytes unread\n",
				s->user.c_str(), s->peer.c_str(), s->out.size() - s->out_off);
		s->dead = 1;
	}
	if (!s->authenticated && !s->failed && now >= s->auth_deadline_us)
		s->dead = 1;
	if (s->failed && now >= s->failed_answer_us)
		mgr_session_refuse(s);
	/* A peer that takes no last words does not keep its socket. */
	if (s->closing && !s->close_by_us)
		s->close_by_us = now + MGR_LINGER_US;
	if (s->closing && now >= s->close_by_us)
		s->dead = 1;
	flush_session(s, now);
	if (s->dead || (s->closing && s->out.empty()))
		return -1;
	int64_t due = s->closing           ? s->close_by_us
			: s->failed        ? s->failed_answer_us
			: s->authenticated ? INT64_MAX
					   : s->auth_deadline_us;
	if (s->stalled_since_us && s->stalled_since_us + MGR_WRITE_TIMEOUT_US < due)
		due = s->stalled_since_us + MGR_WRITE_TIMEOUT_US;
	int64_t wait_us = due - now < 1000000 ? due - now : 1000000;
	return wait_us <= 0 ? 0 : (int)((wait_us + 999) / 1000);
}

static void *session_loop(void *arg)
{
	struct mgr_session *s = (struct mgr_session *)arg;
	pthread_mutex_lock(&mgr_lock);
	while (mgr_running) {
		int timeout = session_turn(s, host_mono_us());
		if (timeout < 0)
			break;
		struct pollfd fds[2] = {
			{ s->wake[0], POLLIN, 0 },
			{ s->fd, (short)(POLLIN | (s->out_off < s->out.size() ? POLLOUT : 0)), 0 },
		};
		pthread_mutex_unlock(&mgr_lock);
		poll(fds, 2, timeout);
		pthread_mutex_lock(&mgr_lock);
		if (fds[0].revents)
			drain_fd(s->wake[0]);
		if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
			read_session(s, host_mono_us());
	}
	/* What is already queued (a Goodbye, the last events) goes out if the
	 * socket takes it at once. */
	flush_session(s, host_mono_us());
	s->dead = 1;
	s->finished = 1;
	if (mgr_running)
		wake_fd(wake_pipe[1]);
	pthread_mutex_unlock(&mgr_lock);
	return NULL;
}

static void free_session(struct mgr_session *s)
{
	close(s->fd);
	int none = -1;
	host_listener_close(&none, s->wake);
	delete s;
}

/* Joins and frees the sessions whose threads have ended (under lock). */
static void reap_sessions(void)
{
	for (size_t i = 0; i < sessions.size();) {
		struct mgr_session *s = sessions[i];
		if (!s->finished) {
			i++;
			continue;
		}
		sessions.erase(sessions.begin() + (long)i);
		pthread_join(s->thread, NULL);
		free_session(s);
	}
}

static int unauthenticated_sessions(void)
{
	int n = 0;
	for (const struct mgr_session *s : sessions)
		n += !s->authenticated && !s->dead && !s->closing;
	return n;
}

static std::string peer_text(const struct sockaddr_storage *addr)
{
	char text[INET6_ADDRSTRLEN] = "";
	if (addr->ss_family == AF_INET)
		inet_ntop(AF_INET, &((const struct sockaddr_in *)addr)->sin_addr, text, sizeof(text));
	else if (addr->ss_family == AF_INET6)
		inet_ntop(AF_INET6, &((const struct sockaddr_in6 *)addr)->sin6_addr, text, sizeof(text));
	return text;
}

/* A new session with its thread started, listed; logged when it fails. */
static void start_session(int fd, const struct sockaddr_storage *addr, int64_t now)
{
	struct mgr_session *s = new mgr_session();
	s->fd = fd;
	s->wake[0] = s->wake[1] = -1;
	s->peer = peer_text(addr);
	s->send_events = -1;
	s->auth_deadline_us = now + (int64_t)mgr_settings.authtimeout_s * 1000000;
	s->out = "Asterisk Call Manager/" AMI_VERSION "\r\n";
	if (pipe2(s->wake, O_NONBLOCK | O_CLOEXEC) ||
			ast_pthread_create_stack(&s->thread, NULL, session_loop, s, 0, __FILE__, __FUNCTION__, __LINE__,
					"session_loop")) {
		ast_log(LOG_WARNING, "Unable to start a thread for the manager session from %s\n", s->peer.c_str());
		free_session(s);
		return;
	}
	sessions.push_back(s);
}

static void accept_sessions(int64_t now)
{
	for (;;) {
		struct sockaddr_storage addr;
		socklen_t len = sizeof(addr);
		int fd = accept4(listen_fd, (struct sockaddr *)&addr, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (fd < 0)
			return;
		if (unauthenticated_sessions() >= mgr_settings.authlimit) {
			/* Once a minute at most: a flood of connects must not flood the log.
			 * Logged before the close, so that a client that sees the close
			 * finds the reason already in the log. */
			if (!last_reject_log_us || now - last_reject_log_us >= 60000000) {
				last_reject_log_us = now;
				ast_log(LOG_WARNING,
						"manager connection rejected, too many unauthenticated sessions.\n");
			}
			close(fd);
			continue;
		}
		start_session(fd, &addr, now);
	}
}

static void *service_loop(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&mgr_lock);
	int web = mgr_settings.webenabled;
	while (mgr_running) {
		reap_sessions();
		struct pollfd fds[2] = { { wake_pipe[0], POLLIN, 0 }, { listen_fd, POLLIN, 0 } };
		pthread_mutex_unlock(&mgr_lock);
		/* Ended HTTP sessions go within five seconds, as on the PBX. */
		poll(fds, 2, MGR_PURGE_MS);
		if (web)
			mgr_http_purge();
		pthread_mutex_lock(&mgr_lock);
		if (fds[0].revents)
			drain_fd(wake_pipe[0]);
		if (fds[1].revents)
			accept_sessions(host_mono_us());
	}
	std::vector<struct mgr_session *> ending;
	ending.swap(sessions);
	for (struct mgr_session *s : ending)
		wake_fd(s->wake[1]);
	pthread_mutex_unlock(&mgr_lock);
	for (struct mgr_session *s : ending) {
		pthread_join(s->thread, NULL);
		free_session(s);
	}
	return NULL;
}

/* True when the body is a series of "Key: value" lines, each ended by
 * CRLF, so that it cannot end the event early or start another. */
static int body_well_formed(const char *event, const std::string &body)
{
	if (ast_strlen_zero(event) || strpbrk(event, "\r\n:"))
		return 0;
	size_t pos = 0;
	while (pos < body.size()) {
		size_t end = body.find("\r\n", pos);
		if (end == std::string::npos)
			return 0;
		size_t colon = body.find(':', pos);
		size_t stray = body.find_first_of("\r\n", pos);
		if (colon == pos || colon > end || stray < end)
			return 0;
		pos = end + 2;
	}
	return 1;
}

static char *handle_show_settings(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"manager show settings";
		e->usage = "Usage: manager show settings\n       Provides detailed list of the configuration of the "
			   "Manager.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	pthread_mutex_lock(&mgr_lock);
	int enabled = mgr_enabled.load();
	std::string addr = mgr_settings.bindaddr.find(':') != std::string::npos ? "[" + mgr_settings.bindaddr + "]"
										: mgr_settings.bindaddr;
	int port = enabled ? mgr_port.load() : mgr_settings.port;
	int display = mgr_settings.displayconnects;
	pthread_mutex_unlock(&mgr_lock);
	ast_cli(a->fd, "\nGlobal Settings:\n");
	ast_cli(a->fd, "----------------\n");
	ast_cli(a->fd, "  %-25.25s  %-15.55s\n", "Manager (AMI):", enabled ? "Yes" : "No");
	ast_cli(a->fd, "  %-25.25s  %s:%d\n", "TCP Bindaddress:", addr.c_str(), port);
	ast_cli(a->fd, "  %-25.25s  %-15.55s\n", "Display connects:", display ? "Yes" : "No");
	ast_cli(a->fd, "\n");
	return CLI_SUCCESS;
}

static char *handle_show_command(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"manager show command";
		e->usage = "Usage: manager show command <actionname> [<actionname> [<actionname> [...]]]\n"
			   "	Shows the detailed description for a specific Asterisk manager interface command.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc < 4)
		return CLI_SHOWUSAGE;
	mgr_action_show(a->fd, a->argc - 3, a->argv + 3);
	return CLI_SUCCESS;
}

static struct ast_cli_entry manager_cli[] = {
	AST_CLI_DEFINE(handle_show_settings, "Show manager global settings"),
	AST_CLI_DEFINE(handle_show_command, "Show a manager interface command"),
};

/* Listens on the configured address; 0 or -1 (logged). */
static int open_listener(void)
{
	listen_fd = socket(mgr_settings.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	int one = 1;
	if (listen_fd < 0 || setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) ||
			bind(listen_fd, (struct sockaddr *)&mgr_settings.addr, mgr_settings.addr_len) ||
			listen(listen_fd, 64)) {
		ast_log(LOG_ERROR, "Unable to bind the manager interface to %s port %d: %s\n",
				mgr_settings.bindaddr.c_str(), mgr_settings.port, strerror(errno));
		return -1;
	}
	struct sockaddr_storage bound;
	socklen_t len = sizeof(bound);
	getsockname(listen_fd, (struct sockaddr *)&bound, &len);
	mgr_port = ntohs(bound.ss_family == AF_INET ? ((struct sockaddr_in *)&bound)->sin_port
						    : ((struct sockaddr_in6 *)&bound)->sin6_port);
	return 0;
}

int host_manager_start(void)
{
	struct mgr_conf loaded;
	int res = mgr_conf_load(&loaded);
	pthread_mutex_lock(&mgr_lock);
	mgr_settings = loaded;
	pthread_mutex_unlock(&mgr_lock);
	__ast_cli_register_multiple(manager_cli, ARRAY_LEN(manager_cli), NULL);
	if (res || !mgr_settings.enabled)
		return res;
	mgr_uptime_start();
	last_reject_log_us = 0;
	if (open_listener() || pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC))
		goto fail;
	mgr_running = 1;
	if (ast_pthread_create_stack(&mgr_thread, NULL, service_loop, NULL, 0, __FILE__, __FUNCTION__, __LINE__,
			    "service_loop")) {
		ast_log(LOG_ERROR, "Unable to start the manager interface's thread\n");
		mgr_running = 0;
		goto fail;
	}
	mgr_enabled = 1;
	if (mgr_settings.webenabled)
		mgr_http_start(mgr_settings.httptimeout_s);
	ast_verb(2, "Manager interface listening on %s port %d\n", mgr_settings.bindaddr.c_str(), mgr_port.load());
	return 0;
fail:
	host_listener_close(&listen_fd, wake_pipe);
	mgr_port = 0;
	return -1;
}

void host_manager_stop(void)
{
	ast_cli_unregister_multiple(manager_cli, ARRAY_LEN(manager_cli));
	if (!mgr_enabled)
		return;
	mgr_http_stop();
	pthread_mutex_lock(&mgr_lock);
	mgr_running = 0;
	mgr_enabled = 0;
	pthread_mutex_unlock(&mgr_lock);
	wake_fd(wake_pipe[1]);
	pthread_join(mgr_thread, NULL);
	host_listener_close(&listen_fd, wake_pipe);
	mgr_port = 0;
}

void host_manager_drop_module(struct ast_module *mod)
{
	mgr_action_drop_module(mod);
}

extern "C" {

int ast_manager_check_enabled(void)
{
	return mgr_enabled.load();
}

int __ast_manager_event_multichan(int category, const char *event, int chancount, struct ast_channel **chans,
		const char *file, int line, const char *func, const char *contents, ...)
{
	(void)chancount;
	(void)chans;
	(void)func;
	va_list ap;
	va_start(ap, contents);
	va_list copy;
	va_copy(copy, ap);
	int need = vsnprintf(NULL, 0, contents, copy);
	va_end(copy);
	std::vector<char> buf(need > 0 ? (size_t)need + 1 : 1, '\0');
	if (need > 0)
		vsnprintf(buf.data(), buf.size(), contents, ap);
	va_end(ap);
	std::string body(buf.data(), need > 0 ? (size_t)need : 0);
	/* The real interface passes such text on as it is, so a module's
	 * tests must learn of it. */
	if (!body_well_formed(event, body)) {
		const char *slash = file ? strrchr(file, '/') : NULL;
		ast_log(LOG_WARNING, "Manager event '%s' from %s:%d is not a series of 'Key: value' lines\n",
				mgr_printable(event ? event : "", 64).c_str(), slash ? slash + 1 : file, line);
	}
	if (!mgr_enabled.load())
		return 0;
	auto shared = std::make_shared<const std::string>(std::string("Event: ") + (event ? event : "") +
			"\r\nPrivilege: " + mgr_perm_text(category) + "\r\n" + body + "\r\n");
	const std::string &text = *shared;
	mgr_http_event(category, shared);
	pthread_mutex_lock(&mgr_lock);
	for (struct mgr_session *s : sessions)
		if (s->authenticated && !s->closing && (s->readperm & category) == category &&
				(s->send_events & category) == category)
			if (mgr_session_queue(s, text))
				wake_fd(s->wake[1]);
	pthread_mutex_unlock(&mgr_lock);
	return 0;
}

int pbxhost_manager_port(void)
{
	return mgr_port.load();
}
}
