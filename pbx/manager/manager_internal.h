/* What the manager interface's files share: its settings from manager.conf,
 * the texts of its event classes, and the session record with the
 * exchange on it. */
#ifndef PBX_MANAGER_INTERNAL_H
#define PBX_MANAGER_INTERNAL_H

#include <pthread.h>
#include <stdint.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct ast_module;

/* One account of manager.conf; its section name is the login. */
struct mgr_user {
	std::string name;
	std::string secret;
	int readperm;
	int writeperm;
};

/* The interface's settings, read once at start. */
struct mgr_conf {
	int enabled;
	std::string bindaddr;
	struct sockaddr_storage addr; /* bindaddr and port */
	socklen_t addr_len;
	int port;            /* 0: any free port */
	int authtimeout_s;   /* a session not logged in by then is closed */
	int authlimit;       /* most sessions not yet logged in */
	int displayconnects; /* log logins and logoffs */
	int webenabled;      /* also served over HTTP, at /rawman */
	int httptimeout_s;   /* an HTTP session unused this long ends */
	std::vector<mgr_user> users;
};

enum mgr_msg_error {
	MSG_OK = 0,
	MSG_LINE_TOO_LONG,
	MSG_TOO_MANY_LINES,
};

/* One client connection, served by a thread of its own and freed by the
 * service thread once that thread has ended; event senders append to out
 * and read the login fields under the interface's lock (see manager.cpp),
 * which guards every field not marked otherwise. */
struct mgr_session {
	int fd;
	pthread_t thread;
	int wake[2];                  /* written to wake its thread for new output */
	int finished;                 /* its thread has ended */
	std::string peer;             /* address, for log lines */
	std::string in;               /* its thread only: received, not yet split */
	std::vector<std::string> msg; /* its thread only: lines of the message being read */
	int msg_error;                /* its thread only: enum mgr_msg_error */
	int discarding;               /* its thread only: skipping the rest of a long line */
	int authenticated;
	std::string user;
	int readperm;
	int writeperm;            /* classes of the actions it may run */
	int send_events;          /* classes the client asked for at login */
	std::string out;          /* queued for sending */
	size_t out_off;           /* bytes of out already sent */
	int overflow;             /* out outgrew its bound: drop */
	int64_t stalled_since_us; /* a send found the socket full and none has gone through since; 0: not */
	int closing;              /* close once out is sent, or at close_by_us */
	int dead;                 /* close at the next turn, unsent bytes dropped */
	int64_t close_by_us;
	int64_t auth_deadline_us;
	int failed; /* a refused login waits for its answer */
	int64_t failed_answer_us;
	std::string failed_id;
};

/* manager_session.cpp, all under the interface's lock. */
/* Appends to the session's output; past the output bound the session is
 * marked overflow instead. 1 when the session's thread must be woken. */
int mgr_session_queue(struct mgr_session *s, const std::string &text);
/* Handles every whole line in s->in, answering each message they
 * complete, until a refused login or a Logoff ends the exchange. */
void mgr_session_input(struct mgr_session *s, const struct mgr_conf *conf, int64_t now_us);
/* Answers a refused login whose delay has passed; the session then ends. */
void mgr_session_refuse(struct mgr_session *s);

/* manager_action.cpp: the actions that modules register. */
/* Runs the registered action named action for a session whose account
 * writes the classes writeperm, with the request's lines msg; its answer
 * is appended to out. 0 when answered, 1 when the session is to end after
 * the answer, -1 when no such action is registered. Called without the
 * interface's lock: a handler may take its module's locks, and they may
 * be held by a thread that raises an event. */
int mgr_action_run(const std::string &action, int writeperm, const std::vector<std::string> &msg, std::string *out);
/* Prints to fd, as "manager show command" does, each registered action
 * whose name is among the count names. */
void mgr_action_show(int fd, int count, const char *const *names);
/* Drops, with a warning, the actions a module left registered. */
void mgr_action_drop_module(struct ast_module *mod);

/* manager_http.cpp: serves the interface over the HTTP server at /rawman
 * while webenabled is set, sessions ending after httptimeout_s unused. */
void mgr_http_start(int httptimeout_s);
void mgr_http_stop(void);
/* Keeps an event's text for the HTTP sessions that read its class. */
void mgr_http_event(int category, const std::shared_ptr<const std::string> &text);
/* Drops the HTTP sessions past their lease, with their events. */
void mgr_http_purge(void);

/* manager_state.cpp: what the interface's files share while it runs.
 * mgr_lock guards the sessions (see manager.cpp) and the settings in
 * force, which start writes while no service thread runs. */
extern pthread_mutex_t mgr_lock;
extern struct mgr_conf mgr_settings;
/* Set while the interface serves. */
extern std::atomic<int> mgr_enabled;
/* Lets go of the interface's lock for an action's handler and takes it
 * again; a session's own thread only, which alone reads its input and
 * which its session outlives. */
void mgr_lock_release(void);
void mgr_lock_retake(void);
/* Checks a login against the accounts in force while the interface
 * serves; 1 with *user filled, else 0. */
int mgr_login_check(const std::string &name, const std::string &secret, struct mgr_user *user);
/* Notes the start; mgr_uptime_s is the seconds since, on the host's
 * clock. */
void mgr_uptime_start(void);
long mgr_uptime_s(void);

/* manager_conf.cpp: reads manager.conf from the configuration directory. 0 with conf filled
 * (enabled 0 when the file is missing or says so), -1 when the file
 * cannot be used (the reason is logged). */
int mgr_conf_load(struct mgr_conf *conf);

/* Class mask of a comma-separated list of class names ("system,call",
 * "all", "none"); unknown names are skipped and, when where is not null,
 * logged with it. */
int mgr_perm_parse(const char *list, const char *where);
/* The Privilege text of a class mask: its names, then "all" ("call,all");
 * "<none>" for no class. */
std::string mgr_perm_text(int perm);
/* Event mask of a Login's Events header: on/off words, a number or a class
 * list; -1 for an empty header (the mask stays as it is). */
int mgr_events_mask(const char *text);

/* Outside text cut to max bytes, with bytes other than printable ASCII
 * written as \xNN, for a log line. */
std::string mgr_printable(const std::string &text, size_t max);

/* The account of manager.conf named name (any letter case) whose secret
 * is secret, or null; the comparison takes a time that depends on the
 * given secret's length only. */
const struct mgr_user *mgr_user_check(const struct mgr_conf *conf, const std::string &name, const std::string &secret);

#endif
