/* The audio settings of one direction: one table of their names, one way
 * to read their values and one dB conversion, shared by the configuration
 * file, the live override command and the mixer. Every setting is named
 * with the prefix "rx_" and "tx_"; the table holds the rest of the name. */
#ifndef ZELK_AUDIO_SETTINGS_H
#define ZELK_AUDIO_SETTINGS_H

#include <stddef.h>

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

/* Why a value was not taken; a refused value leaves the setting as it was. */
typedef enum zelk_audio_refusal {
	ZELK_AUDIO_TAKEN = 0,
	ZELK_AUDIO_NOT_A_NUMBER, /* not wholly a decimal number */
	ZELK_AUDIO_OUT_OF_RANGE, /* a number outside the setting's range */
	ZELK_AUDIO_NOT_A_SWITCH, /* neither a word for on or off nor a whole number */
	ZELK_AUDIO_TOO_MANY,     /* more bands, chain elements or controls than there are */
	ZELK_AUDIO_BAD_CONTROL   /* a chain's control value that is not a finite decimal number */
} zelk_audio_refusal;

/* The values a numeric setting takes, in the unit its dB or number is
 * written in; the same for the configuration file, the override command and
 * the mixer's controls. */
typedef struct zelk_audio_range {
	float minimum;
	float maximum;
	const char *unit; /* "dB", or "" for a plain number */
} zelk_audio_range;

/* The range of a numeric field (the ceiling's in dB); NULL for a switch or
 * the chain. */
const zelk_audio_range *zelk_audio_setting_range(zelk_audio_field field);

/* Reads a decimal number: optional blanks, an optional sign, digits with an
 * optional fraction and exponent, optional blanks, and nothing else (no
 * hexadecimal, no "inf" or "nan"). ZELK_AUDIO_TAKEN with *out set;
 * ZELK_AUDIO_NOT_A_NUMBER, or ZELK_AUDIO_OUT_OF_RANGE for a number too large
 * for a float, with *out untouched. */
zelk_audio_refusal zelk_audio_read_number(const char *text, float *out);

/* A switch: 1 for the usual true words (yes, true, y, t, on, in any letter
 * case) and for a whole decimal number other than 0, 0 for the false words
 * (no, false, n, f, off) and 0; -1 for anything else. */
int zelk_audio_read_switch(const char *text);

/* Reads up to seven band gains in dB from a comma, space or tab separated
 * list (empty pieces are skipped) into bands, band 0 first; bands the list
 * does not reach keep their value. A refusal (a piece that is no number or
 * out of range, an eighth piece, a list of 128 characters or more) leaves
 * bands untouched. */
zelk_audio_refusal zelk_audio_read_bands(const char *text, float *bands);

/* A ceiling in dB relative to full scale (32767) as a sample magnitude,
 * computed in single precision: 0 gives 32767, -1 about 29204. */
float zelk_audio_db_to_ceiling(float db);

/* A sample magnitude as dB relative to full scale; nothing at or below 0
 * has a logarithm, so it gives the floor of -90. */
float zelk_audio_ceiling_to_db(float ceiling);

/* Stores value as setting k says into cfg: ZELK_AUDIO_TAKEN, or why it was
 * refused, with cfg untouched. A chain text replaces the whole chain. */
zelk_audio_refusal zelk_audio_setting_store(zelk_audio_cfg *cfg, const zelk_audio_setting *k, const char *value);

/* Why a value of setting k was refused, for a message ("out of range -30
 * to 30 dB"), into out (size bytes, terminated). */
void zelk_audio_refusal_text(const zelk_audio_setting *k, zelk_audio_refusal why, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
