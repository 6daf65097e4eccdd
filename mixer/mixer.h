#ifndef ZELKMIXER_MIXER_H
#define ZELKMIXER_MIXER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* Audio settings of one direction as the mixer edits them; one per direction. */
struct mix_settings {
	float gain;        /* dB */
	float agc_target;  /* in the driver's rx_agc_target / tx_agc_target units */
	float lim_ceil_db; /* dB below full scale (32767) */
	int32_t agc;       /* 0 or 1 */
	int32_t eq_on;     /* 0 or 1 */
	float eq[7];       /* band gains in dB, lowest band first */
};

/* One row of the driver table: the word typed, the PBX command word, the file. */
struct mix_driver {
	const char *word;
	const char *cmd_word;
	const char *conf_file;
};

enum { MIX_DRIVER_COUNT = 3 };
extern const struct mix_driver mix_drivers[MIX_DRIVER_COUNT];

/* Everything discovery settles before the screen opens; owned by main. */
struct mix_setup {
	char conf_dir[400];
	char dir_assumed[40]; /* why conf_dir is the default one; empty when the PBX named it */
	char dir_why[200];    /* what went wrong when the PBX did not answer */
	const char *cmd_word;
	char conf_path[512];
	int conf_found; /* the file could be opened */
	char section[80];
	struct mix_settings rx;
	struct mix_settings tx;
};

/* Fills a record with the values a section starts from before its file is read. */
void mix_settings_default(struct mix_settings *s);

/* Runs the whole discovery; on failure prints one message on stderr (and
 * a line on why the directory was assumed, when it was) and returns -1,
 * otherwise 0. */
int mix_discover(int argc, char **argv, struct mix_setup *setup);

/* Where the file came from, in a few words for the screen. */
void mix_file_note(const struct mix_setup *setup, char *out, size_t size);

/* Steps of the discovery, each reading text from outside. */

/* When one line of "core show settings" names the configuration directory,
 * copies it, cut to size, into conf_dir and returns 1; otherwise 0. */
int mix_settings_line_dir(const char *line, char *conf_dir, size_t size);

/* The first section of the file that is neither general nor a settings*
 * block, cut to size; -1 with a message on stderr when there is none. */
int mix_search_section(const char *conf_path, char *section, size_t size);

/* Reads the section's keys from the file into rx and tx; a file that cannot
 * be opened leaves both untouched. */
void mix_read_settings(const char *conf_path, const char *section, struct mix_settings *rx, struct mix_settings *tx);

/* Nearest int, halves away from zero. Values beyond the int range give the
 * nearest representable int, nan gives 0. */
int mix_round(float v);

/* Writes "<p>_gain=.. <p>_agc=.. ..." for one direction; cut to size. */
void mix_settings_text(char *out, size_t size, const char *prefix, const struct mix_settings *s);

/* Seconds on the monotonic clock. */
double mix_now(void);

/* How long one `asterisk -rx` may take before it counts as not answering,
 * how often the desk looks at one in flight, and how often the override is
 * sent again while the desk is open (the driver lets it lapse after 30 s). */
enum { MIX_RUN_BOUND_S = 5, MIX_RUN_POLL_MS = 50, MIX_REPUSH_S = 8 };

/* Run results that are no exit status. */
enum { MIX_RUN_NOT_STARTED = -1, MIX_RUN_TIMED_OUT = -2, MIX_RUN_SIGNALLED = -3 };

/* One run of `asterisk -rx <text>`: the program, the pipe of its output and
 * what it printed so far; owned by whoever started it. */
struct mix_run {
	pid_t pid; /* 0 once it has ended */
	int fd;    /* its standard output and error; -1 once it has ended */
	double started;
	int status; /* exit status or MIX_RUN_*, once it has ended */
	size_t length;
	char answer[16384]; /* the start of what it printed, NUL-terminated */
};

/* Starts the program from the search path without a shell. -1 when it
 * cannot be started: the run has then ended, with the reason as answer. */
int mix_run_start(struct mix_run *run, const char *text);

/* Reads what the program printed without waiting; 1 once it has ended or,
 * past the bound, been killed with all it started (MIX_RUN_TIMED_OUT). */
int mix_run_step(struct mix_run *run);

/* Waits, at most to the bound, for the run to end. */
void mix_run_wait(struct mix_run *run);

/* Ends a run whose answer nobody will read: kills it with all it started
 * and reaps it. */
void mix_run_abandon(struct mix_run *run);

/* Starts and waits for one run. */
void mix_run_command(struct mix_run *run, const char *text);

/* What went wrong with a run the driver did not answer, for the operator:
 * its own failure, or the first thing the PBX said instead. */
void mix_run_failure(const struct mix_run *run, char *out, size_t size);

/* Whether the driver took a push or a clear. */
enum mix_taken { MIX_NOT_SENT, MIX_TAKEN, MIX_PART_TAKEN, MIX_NONE_IN_FORCE, MIX_NOT_TAKEN };

struct mix_outcome {
	enum mix_taken taken;
	char detail[200]; /* the driver's line, or what went wrong */
};

/* Reads a run's status and answer as the driver's answer to a set (clear 0)
 * or a clear (clear 1). */
void mix_judge(const struct mix_run *run, const char *cmd_word, int clear, struct mix_outcome *out);

/* The override sent to the PBX while the desk is open: one run at a time,
 * changes made meanwhile sent together when it ends. */
struct mix_pusher {
	struct mix_run run;
	int in_flight;
	int wanted; /* a change waits to be sent */
	double last_start;
	struct mix_outcome outcome; /* of the last push that ended */
};

/* Looks at the run in flight and starts the next push when one is wanted or
 * due; 1 when the outcome changed. */
int mix_pusher_tick(struct mix_pusher *p, const struct mix_setup *setup);

/* How long the desk may wait for a key before the next tick is needed. */
int mix_pusher_wait_ms(const struct mix_pusher *p);

/* Waits, at most to the bound, for the push in flight. */
void mix_pusher_settle(struct mix_pusher *p, const struct mix_setup *setup);

/* Drops the section's override and says whether the driver did. */
void mix_clear(const struct mix_setup *setup, struct mix_outcome *out);

/* Prints the settings block for pasting into the configuration file. */
void mix_print_block(const struct mix_setup *setup);

/* Prints what leaving did to the live preview and where the block goes;
 * 0 when the preview is known to be gone, -1 otherwise. */
int mix_print_leaving(const struct mix_setup *setup, const struct mix_outcome *clear);

#endif
