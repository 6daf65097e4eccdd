/* What the host's own files share; modules never see this. */
#ifndef PBX_HOST_INTERNAL_H
#define PBX_HOST_INTERNAL_H

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include "pbxhost.h"

struct ast_channel;
struct ast_channel_tech;
struct ast_module;
struct pbxhost_chan;

/* Directories of the running host, fixed while it runs. */
struct host_dirs {
	char config_file[PATH_MAX];
	char config_dir[PATH_MAX];
	char module_dir[PATH_MAX];
	char log_dir[PATH_MAX];
	char run_dir[PATH_MAX];
	char spool_dir[PATH_MAX];
	char varlib_dir[PATH_MAX];
	char data_dir[PATH_MAX];
};
extern struct host_dirs host_dirs;

/* settings.cpp: the real defaults, then asterisk.conf's [directories]
 * when config_file names one. -1 when a named file cannot be read. */
int host_dirs_load(struct host_dirs *dirs, const char *config_file);

/* host.cpp: start with host_dirs set (console: log lines to stderr too;
 * with_socket: serve asterisk.ctl); stop hangs up, unloads and closes. */
int host_start(int console, int with_socket);
void host_stop(void);

/* clock.cpp */
void host_clock_advance_us(int64_t us);
int64_t host_clock_offset_us(void);
/* Moves the monotonic clocks that clock_gettime reports forward; amounts
 * of 0 or less are ignored. */
void host_clock_advance_monotonic_ns(int64_t ns);
/* Holds the wall and monotonic clocks that modules read still (held) from
 * now on, or lets them run again at real time plus their advances. */
void host_clock_hold(bool hold);
/* The C library's monotonic clock, unmoved by any advance. */
int64_t host_mono_us(void);
int64_t host_mono_ms(void);
/* The real-time clock (the one condition variables wait on) timeout_ms
 * from now, for a timed wait. */
void host_deadline_ms(struct timespec *until, int timeout_ms);

/* logger.cpp: a console host writes lines to stderr; any other keeps
 * them for host_log_text. */
int host_log_open(const char *log_dir, int console);
void host_log_close(void);
char *host_log_text(void);
void host_log_clear(void);
int host_log_wait(const char *needle, int timeout_ms);

/* cli.cpp: runs one command line, writing its output to fd. */
void host_cli_run(int fd, const char *line);
/* Writes all of buf, retrying when interrupted; stops at a failed write. */
void host_write_all(int fd, const char *buf, size_t len);
/* Runs a line and returns its output as a malloc'd text. */
char *host_cli_capture(const char *line);
/* Drops every entry a module left registered (before its library closes). */
void host_cli_drop_module(struct ast_module *mod);
/* Writes "summary" lines of every entry whose command starts with prefix. */
void host_cli_help(int fd, int argc, const char *const *argv);

/* cli_core.cpp: the host's own commands. */
void host_cli_core_register(void);
void host_cli_core_unregister(void);

/* module.cpp */
/* 0 loaded, -1 failed or declined (the reason is logged). */
int host_module_load(const char *file);
/* 0 unloaded; -1 no such module or in use and not forced. */
int host_module_unload(const char *name, int force);
void host_module_unload_all(void);
/* The module whose load entry is running (under the load lock), so
 * that what it registers can be removed with it. */
extern struct ast_module *host_loading_module;
int host_module_uses_channel(struct ast_module *mod, struct ast_channel *chan);
/* Writes the "module show like" table. */
void host_module_show(int fd, const char *like);

/* channel.cpp */
const struct ast_channel_tech *host_tech_find(const char *type);
/* Asks the technology of dial ("TECH/data") for a channel that can carry
 * what requestor carries (slin without one). The channel, with the
 * requester's reference, or null with a reason in err, and in *cause (when
 * not null) the cause the technology gave for refusing, or 0. */
struct ast_channel *host_channel_request(
		const char *dial, const struct ast_channel *requestor, int *cause, char *err, size_t errlen);
/* Drops the technologies a module left registered. */
void host_tech_drop_module(struct ast_module *mod);
/* Hangs up through the technology once, and drops the host's listing. */
void host_channel_hangup(struct ast_channel *chan);
/* Sets or (peer null) clears the other party of the two-party bridge chan
 * is in, as ast_channel_bridge_peer reports it; the channel keeps a
 * reference to it while set. */
void host_channel_set_bridge_peer(struct ast_channel *chan, struct ast_channel *peer);
/* Technology callbacks, with the channel locked; -1 once it is hung up. */
int host_channel_tech_write(struct ast_channel *chan, struct ast_frame *f);
/* 0 when read returned a frame (released here), -1 for none. */
int host_channel_tech_read(struct ast_channel *chan);
/* The same with ast_channel_fdno set to fdno during the read; when copy is
 * given, it receives a copy of a frame other than a null frame (or null). */
int host_channel_tech_read_frame(struct ast_channel *chan, int fdno, struct ast_frame **copy);
int host_channel_tech_indicate(struct ast_channel *chan, int condition);
int host_channel_tech_indicate_data(struct ast_channel *chan, int condition, const void *data, size_t datalen);
/* -1 also when the technology has no such callback. */
int host_channel_tech_digit_begin(struct ast_channel *chan, char digit);
int host_channel_tech_digit_end(struct ast_channel *chan, char digit, unsigned int duration);
/* Answers through the technology (when it can) and sets the state up, as
 * ast_answer does; 0 at once when already up. */
int host_channel_answer(struct ast_channel *chan);
int host_channel_tech_call(struct ast_channel *chan, const char *addr, int timeout);
void host_channel_set_app(struct ast_channel *chan, const char *app);
/* Marks the channel that Dial called: listed with AppDial and not counted
 * as a call of its own. */
void host_channel_mark_dialed(struct ast_channel *chan);
/* Frames the technology queued, oldest first, linked through
 * frame_list.next; the queue is left empty. */
struct ast_frame *host_channel_dequeue(struct ast_channel *chan);
/* Descriptor that becomes readable when a frame is queued. */
int host_channel_alert_fd(struct ast_channel *chan);
int host_channel_answered(struct ast_channel *chan);
/* The channel of that name, with a new reference, or null. */
struct ast_channel *host_channel_find(const char *name);
/* Writes the "core show channels" listing. */
void host_channel_show(int fd);
/* Every listed channel, with new references; *count set. free() the array. */
struct ast_channel **host_channel_list(int *count);
/* Mark a channel for hangup by whoever drives it. */
void host_channel_softhangup(struct ast_channel *chan);
int host_channel_softhangup_requested(struct ast_channel *chan);

/* call.cpp: channels the host requested (struct pbxhost_chan, a "call")
 * and, unless manual, drives from a thread of their own. Calls are
 * counted: the host's list holds one reference, each finder one more. */
/* Requests and calls dial ("TECH/data"), driven as drive says; listed,
 * with one reference for the caller when keep is set (an in-process
 * handle), else none. Null with a reason in err, and in *cause (when not
 * null) the cause the technology gave for refusing the request, or 0. */
struct pbxhost_chan *host_call_start(
		const char *dial, enum pbxhost_drive drive, int keep, int *cause, char *err, size_t errlen);
/* Stops the call's thread, hangs its channel up and unlists it. */
void host_call_end(struct pbxhost_chan *call);
void host_call_release(struct pbxhost_chan *call);
/* The listed call whose channel has that name, with a reference, or null. */
struct pbxhost_chan *host_call_find(const char *name);
/* Ends every call whose channel counts a use of mod (every call when
 * null). */
void host_call_hangup_module(struct ast_module *mod);
/* Media endpoint: a source replaces the previous one; 0 or -1 with err. */
int host_call_source_wav(struct pbxhost_chan *call, const char *path, char *err, size_t errlen);
/* Sink: WAV recording of queued voice and/or a text log of every queued
 * frame; null paths stop them. */
int host_call_sink(struct pbxhost_chan *call, const char *wav_path, const char *log_path, char *err, size_t errlen);

/* dialplan.cpp: extensions.conf, read at start and on "dialplan reload",
 * and the threads that run it on originated channels. Stop ends every run
 * and waits for its thread. */
void host_dialplan_start(void);
void host_dialplan_stop(void);
/* Requests and calls dial, then runs the dial plan at where ("[exten@]
 * [context]", s@default by default) on it from a thread of its own once it
 * answers. 0, or -1 with a reason in err. */
int host_originate_exten(const char *dial, const char *where, char *err, size_t errlen);
/* Hangs up every dial plan run with a channel that counts a use of mod
 * (every run when null) and waits until their threads are done. */
void host_pbx_hangup_module(struct ast_module *mod);

/* manager.cpp: the manager interface, when manager.conf in the
 * configuration directory enables it. Start registers its command either
 * way; -1 when the file or the listener is unusable (logged), and the host
 * runs on without it. */
int host_manager_start(void);
void host_manager_stop(void);
/* Drops the manager actions a module left registered. */
void host_manager_drop_module(struct ast_module *mod);

/* http/http.cpp: the HTTP server, when http.conf in the configuration
 * directory enables it; -1 when the file or the listener is unusable
 * (logged), and the host runs on without it. Stop waits for every
 * connection's thread. */
int host_http_start(void);
void host_http_stop(void);

/* socket.cpp: the command socket in the run directory. */
int host_socket_start(const char *run_dir);
void host_socket_stop(void);
/* Closes a listening socket and the pipe that wakes its thread, whichever
 * of them is open, and marks all three closed. */
void host_listener_close(int *listener, int wake[2]);
/* Set by "core stop"; the daemon waits for it. */
void host_request_stop(void);
int host_wait_stop(int timeout_ms);

#endif
