/* The audio settings of one direction: one table of their names, one way
 * to read their values and one dB conversion, shared by the configuration
 * file, the live override command and the mixer. Every setting is named
 * with the prefix "rx_" and "tx_"; the table holds the rest of the name. */
#ifndef ZELK_AUDIO_SETTINGS_H
#define ZELK_AUDIO_SETTINGS_H

#include "audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The field a setting writes. */
typedef enum zelk_audio_field {
	ZELK_AUDIO_GAIN,
	ZELK_AUDIO_AGC,
	ZELK_AUDIO_AGC_TARGET,
	ZELK_AUDIO_LIM_CEIL,
	ZELK_AUDIO_EQ_ON,
	ZELK_AUDIO_EQ,
	ZELK_AUDIO_LADSPA
} zelk_audio_field;

/* How a setting's value is read. */
typedef enum zelk_audio_kind {
	ZELK_AUDIO_NUMBER,       /* a number in the field's own unit */
	ZELK_AUDIO_SWITCH,       /* on or off */
	ZELK_AUDIO_CEILING_DB,   /* a ceiling in dB relative to full scale */
	ZELK_AUDIO_CEILING_LINE, /* a ceiling as a linear sample magnitude */
	ZELK_AUDIO_BANDS,        /* up to seven band gains in dB */
	ZELK_AUDIO_CHAIN         /* LADSPA chain text */
} zelk_audio_kind;

/* Where a spelling is the one written: the file's or the command's. */
#define ZELK_AUDIO_WRITTEN_FILE 1
#define ZELK_AUDIO_WRITTEN_COMMAND 2

/* One spelling of an audio setting. Spellings of the same field are listed
 * together, the one that wins in the configuration file first. */
typedef struct zelk_audio_setting {
	const char *name; /* without the direction prefix */
	zelk_audio_field field;
	zelk_audio_kind kind;
	int written; /* ZELK_AUDIO_WRITTEN_ bits */
} zelk_audio_setting;

extern const zelk_audio_setting zelk_audio_settings[];
extern const int zelk_audio_setting_count;

/* 0 for a name starting "rx_", 1 for "tx_" (letter case counts), with *rest
 * set to what follows; -1 for any other name. */
int zelk_audio_setting_direction(const char *name, const char **rest);

/* The table's entry for a name without its prefix (exact), or NULL. */
const zelk_audio_setting *zelk_audio_setting_find(const char *rest);

/* The spelling written for a field in the file or the command (one of the
 * ZELK_AUDIO_WRITTEN_ bits); NULL when none is. */
const char *zelk_audio_setting_written(zelk_audio_field field, int where);

/* Reads a number leniently (leading white space and a sign allowed, reading
 * stops at the first character that does not fit, no number gives 0): 0
 * with *out set, or -1 with *out untouched when the value is infinite or
 * not a number (also by overflow), which would poison the whole chain. */
int zelk_audio_read_number(const char *text, float *out);

/* 1 for the usual true words (yes, true, y, t, on, in any letter case) and
 * for a base-10 integer other than 0; 0 for anything else. */
int zelk_audio_read_switch(const char *text);

/* Reads up to seven band gains from a comma, space or tab separated list
 * (only its first 127 characters count; empty pieces are skipped, pieces
 * after the seventh ignored) into bands, band 0 first; bands the list does
 * not reach keep their value. -1 with bands untouched when a piece is
 * refused as a number. */
int zelk_audio_read_bands(const char *text, float *bands);

/* A ceiling in dB relative to full scale (32767) as a sample magnitude,
 * computed in single precision: 0 gives 32767, -1 about 29204. */
float zelk_audio_db_to_ceiling(float db);

/* A sample magnitude as dB relative to full scale; nothing at or below 0
 * has a logarithm, so it gives the floor of -90. */
float zelk_audio_ceiling_to_db(float ceiling);

/* Stores value as setting k says into cfg: 0, or -1 with cfg untouched when
 * the value is refused (a number, or a piece of a band list, that is not
 * finite). A chain text replaces the whole chain. */
int zelk_audio_setting_store(zelk_audio_cfg *cfg, const zelk_audio_setting *k, const char *value);

#ifdef __cplusplus
}
#endif

#endif
