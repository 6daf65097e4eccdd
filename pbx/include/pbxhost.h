/* In-process use of the stand-in PBX host: a test starts the host inside
 * its own process, loads modules, runs commands, drives channels and
 * advances the host's clock. Everything here is C and returns 0 / -1 or a
 * record / null, like the host API itself. One host per process. */
#ifndef PBXHOST_H
#define PBXHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ast_channel;
struct ast_frame;

/* Directories of a host. Null members take the stand-in's defaults (the
 * real host's /etc/asterisk, /usr/lib/asterisk/modules, /var/log/asterisk);
 * run_dir null means no command socket. */
struct pbxhost_dirs {
	const char *config_dir;
	const char *module_dir;
	const char *log_dir;
	const char *run_dir;
};

/* Starts the host with verbosity 0 and the clock at the real time of day.
 * -1 when one is already running, or the socket cannot be made. Logging
 * goes to <log_dir>/messages and to the capture buffer (pbxhost_log_text);
 * nothing is written to the terminal. */
int pbxhost_start(const struct pbxhost_dirs *dirs);
/* Hangs up every channel, unloads every module (forced) and stops. */
void pbxhost_stop(void);

/* Loads a module file from the module directory ("chan_zelk.so") or a path
 * containing '/'. 0 when loaded and its load entry succeeded. */
int pbxhost_load_module(const char *file);
/* Loads count module files as the PBX loads those of modules.conf at its
 * start: every library opened first, then the modules started in the order
 * of their load priority. 0 when all of them started. */
int pbxhost_load_modules(const char *const *files, int count);
/* Unloads by name ("chan_zelk" or "chan_zelk.so"). Refused (-1) while the
 * module is in use unless force is set; force hangs its channels up first. */
int pbxhost_unload_module(const char *name, int force);

/* Runs one command line and returns exactly what "asterisk -rx" would
 * print, as a malloc'd text for free(). Null only when memory ran out. */
char *pbxhost_command(const char *line);

/* Sets the verbosity, as "core set verbose" does. */
void pbxhost_set_verbose(int level);

/* Every log and verbose line since start (or the last clear), in the log
 * file's form, as a malloc'd text for free(). */
char *pbxhost_log_text(void);
void pbxhost_log_clear(void);
/* Waits until a captured line contains needle: 1 when one does, 0 after
 * timeout_ms. Lines already captured count. */
int pbxhost_log_wait(const char *needle, int timeout_ms);

/* Moves the host's wall clock (gettimeofday, hence ast_tvnow) forward;
 * monotonic clocks and poll timeouts are not affected. */
void pbxhost_clock_advance_ms(int64_t ms);
int64_t pbxhost_clock_offset_ms(void);
/* Moves the monotonic clocks (CLOCK_MONOTONIC and its kin, as
 * clock_gettime reports them to the whole process) forward by ms, which
 * must be positive; the wall clock, poll timeouts, sleeps and the host's
 * own timers are not affected. The advance lasts for the life of the
 * process, as a monotonic clock never goes back. */
void pbxhost_clock_advance_monotonic_ms(int64_t ms);
/* Holds the wall clock and the monotonic clocks still until the host
 * stops: from now on only the two advances above move them, so a timer
 * runs out when the test says and never while it looks elsewhere. Poll
 * timeouts, sleeps and the host's own timers keep real time; a wait whose
 * absolute deadline comes from a held clock (a condition variable or
 * clock_nanosleep on CLOCK_MONOTONIC, as the test reflector's waits) does
 * not, so a test that holds the clocks polls for what it awaits. At the
 * stop the clocks jump forward to real time plus their advances. */
void pbxhost_clock_hold(void);

/* The TCP port the manager interface listens on (the bound one when
 * manager.conf asks for port 0), or 0 when it is not listening. */
int pbxhost_manager_port(void);

/* The TCP port the HTTP server listens on (the bound one when http.conf
 * asks for bindport 0), or 0 when it is not listening. */
int pbxhost_http_port(void);

/* A channel made by the host the way "channel originate" does. */
struct pbxhost_chan;

enum pbxhost_drive {
	/* The test calls pbxhost_write_* and pbxhost_read itself. */
	PBXHOST_MANUAL,
	/* A host thread runs the channel's PBX side: it calls the technology's
	 * read whenever one of the channel's descriptors is readable (with
	 * ast_channel_fdno naming it) and, once the channel has been answered
	 * (AST_CONTROL_ANSWER queued), writes a 20 ms voice frame from the
	 * source every 20 ms. */
	PBXHOST_AUTO,
	/* The same thread for a PBX side that only listens, as an application
	 * that only records: it reads and takes frames, and never writes. */
	PBXHOST_LISTEN,
};

/* Requests a channel for dial ("ZELK/hub/91") from its technology and
 * calls it. Null when there is no such technology, the request or the call
 * fails (the reason is logged). */
struct pbxhost_chan *pbxhost_call(const char *dial, enum pbxhost_drive drive);
/* The same; when the technology refuses the request, *cause is the
 * AST_CAUSE_ it gave, else 0. */
struct pbxhost_chan *pbxhost_call_cause(const char *dial, enum pbxhost_drive drive, int *cause);
/* Hangs the channel up through its technology (unless that already
 * happened) and frees the handle. */
void pbxhost_hangup(struct pbxhost_chan *c);

struct ast_channel *pbxhost_chan_ast(struct pbxhost_chan *c);
/* The descriptor the technology gave the slot when it made the channel; it
 * may have taken it out of the poll since (ast_channel_fd says -1). */
int pbxhost_chan_first_fd(const struct pbxhost_chan *c, int slot);
const char *pbxhost_chan_name(const struct pbxhost_chan *c);
/* The channel's ast_channel_state, or -1 once it has been hung up. */
int pbxhost_chan_state(struct pbxhost_chan *c);
/* 1 once the technology queued AST_CONTROL_ANSWER. */
int pbxhost_chan_answered(struct pbxhost_chan *c);
/* 1 once the channel has been hung up (by the host, a command or a queued
 * AST_CONTROL_HANGUP). */
int pbxhost_chan_gone(struct pbxhost_chan *c);

/* Indicates a condition (AST_CONTROL_RADIO_KEY, ...) through the
 * technology's indicate; its result. */
int pbxhost_indicate(struct pbxhost_chan *c, int condition);

/* Passes the start or the end of a DTMF digit to the technology's
 * send_digit_begin or send_digit_end, as a bridge passes on the digits of
 * the other party; its result. */
int pbxhost_digit_begin(struct pbxhost_chan *c, char digit);
int pbxhost_digit_end(struct pbxhost_chan *c, char digit, unsigned int duration_ms);

/* Audio the automatic side writes. Each replaces the previous source; the
 * WAV file must be 16-bit mono 8000 Hz PCM. After a WAV file or a sample
 * buffer ends, silence follows. */
int pbxhost_source_silence(struct pbxhost_chan *c);
int pbxhost_source_tone(struct pbxhost_chan *c, double hz, double dbfs);
int pbxhost_source_wav(struct pbxhost_chan *c, const char *path);
int pbxhost_source_samples(struct pbxhost_chan *c, const int16_t *samples, size_t count);

/* Records every voice frame the technology queues to a WAV file (closed
 * on hangup or when replaced); path null stops recording. */
int pbxhost_sink_wav(struct pbxhost_chan *c, const char *path);

/* Manual driving: one voice frame of count samples of 8000 Hz signed linear
 * audio, or any frame, through the technology's write; its result. */
int pbxhost_write_voice(struct pbxhost_chan *c, const int16_t *samples, int count);
int pbxhost_write_frame(struct pbxhost_chan *c, struct ast_frame *f);
/* Calls the technology's read once, with ast_channel_fdno -1 (no
 * descriptor woke it); 0 when it returned a frame, -1 when it returned
 * null. The frame itself is released. */
int pbxhost_read(struct pbxhost_chan *c);

/* One frame the technology queued, copied. */
struct pbxhost_frame {
	int frametype;
	/* Control number or digit; for voice, the format's sample rate. */
	int subclass;
	int samples;
	int datalen;
	/* datalen bytes, null when there are none. */
	unsigned char *data;
	struct pbxhost_frame *next;
};

/* Takes every frame queued so far, oldest first (null when none). */
struct pbxhost_frame *pbxhost_take_frames(struct pbxhost_chan *c);
void pbxhost_frames_free(struct pbxhost_frame *list);
/* Waits until at least count frames are waiting to be taken: 1, or 0 after
 * timeout_ms. */
int pbxhost_wait_frames(struct pbxhost_chan *c, int count, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
