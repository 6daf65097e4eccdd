#ifndef ZELKMIXER_MIXER_H
#define ZELKMIXER_MIXER_H

#include <stddef.h>
#include <stdint.h>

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
	const char *cmd_word;
	char conf_path[512];
	char section[80];
	struct mix_settings rx;
	struct mix_settings tx;
};

/* Fills a record with the values a section starts from before its file is read. */
void mix_settings_default(struct mix_settings *s);

/* Runs the whole discovery; on failure prints one message on stderr and
 * returns -1, otherwise 0. */
int mix_discover(int argc, char **argv, struct mix_setup *setup);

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

/* Starts `asterisk -rx <text>` from the search path without a shell, output
 * discarded, and waits for it; its result is not reported. */
void mix_run_pbx_command(const char *text);

/* Sends the section's override with both directions. */
void mix_push(const struct mix_setup *setup);

/* Drops the section's override. */
void mix_clear(const struct mix_setup *setup);

/* Prints the settings block for pasting into the configuration file. */
void mix_print_block(const struct mix_setup *setup);

#endif
