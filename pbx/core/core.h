/* What every subsystem of the host needs from its core; modules never see
 * this. */
#ifndef PBX_CORE_H
#define PBX_CORE_H

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>

#include <string>
#include <vector>

struct ast_channel;
struct ast_module;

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

/* cli.cpp: the command line's registry, which every subsystem adds its
 * commands to. Runs one command line, writing its output to fd. */
void host_cli_run(int fd, const char *line);
/* Writes all of buf, retrying when interrupted; stops at a failed write. */
void host_write_all(int fd, const char *buf, size_t len);
/* Runs a line and returns its output as a malloc'd text. */
char *host_cli_capture(const char *line);
/* Drops every entry a module left registered (before its library closes). */
void host_cli_drop_module(struct ast_module *mod);
/* Writes "summary" lines of every entry whose command starts with prefix. */
void host_cli_help(int fd, int argc, const char *const *argv);

/* module.cpp */
/* 0 loaded, -1 failed or declined (the reason is logged). */
int host_module_load(const char *file);
/* Loads files as the PBX loads its modules at start: every library opened
 * first, then the modules started by load priority. 0, or -1 when any of
 * them did not start. */
int host_module_load_set(const std::vector<std::string> &files);
/* 0 unloaded; -1 no such module or in use and not forced. */
int host_module_unload(const char *name, int force);
void host_module_unload_all(void);
/* The module whose load entry is running (under the load lock), so
 * that what it registers can be removed with it. */
extern struct ast_module *host_loading_module;
int host_module_uses_channel(struct ast_module *mod, struct ast_channel *chan);
/* Writes the "module show like" table. */
void host_module_show(int fd, const char *like);
/* The channels that count a use of mod, with new references; *count set.
 * free() the array. */
struct ast_channel **host_module_users(struct ast_module *mod, int *count);
/* What the subsystems above the core do when a module goes, set by the
 * host before any module loads: each list runs in order up to its null.
 * hangup ends what they drive on the channels that count a use of the
 * module, before its unload entry runs; drop removes what the module left
 * registered with them, before its library closes. */
typedef void (*host_module_hook)(struct ast_module *mod);
void host_module_hooks_set(const host_module_hook *hangup, const host_module_hook *drop);

/* listener.cpp */
/* Closes a listening socket and the pipe that wakes its thread, whichever
 * of them is open, and marks all three closed. */
void host_listener_close(int *listener, int wake[2]);
/* A configuration number: 0 with the value when text is a whole decimal
 * number within lo..hi, else -1. */
int host_conf_number(const char *text, long lo, long hi, long *out);
/* A listening address from a numeric IPv4 or IPv6 address and a port: 0
 * with addr and its length filled, -1 for any other text. */
int host_listen_address(const char *text, int port, struct sockaddr_storage *addr, socklen_t *addr_len);

#endif
