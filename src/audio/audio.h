/* Per-direction audio chain: gain, 7-band EQ, LADSPA plug-ins, AGC, limiter;
 * the LADSPA chain text and the plug-in catalogue. */
#ifndef ZELK_AUDIO_H
#define ZELK_AUDIO_H

#include <stddef.h>
#include <stdint.h>

#include "zelk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZELK_EQ_BANDS 7
#define ZELK_LADSPA_MAX 8
#define ZELK_LADSPA_MAX_CONTROLS 16
#define ZELK_LADSPA_LABEL 64
#define ZELK_AUDIO_MAX_FRAME 2048

/* One element of a LADSPA chain; an empty label holds no plug-in. */
typedef struct zelk_ladspa_entry {
	char label[ZELK_LADSPA_LABEL];
	int enabled;
	float controls[ZELK_LADSPA_MAX_CONTROLS];
	int ncontrols;
} zelk_ladspa_entry;

/* Settings of one direction; all-zero means unity with nothing switched on. */
typedef struct zelk_audio_cfg {
	float gain;
	int agc;
	float agc_target;
	float lim_ceil;
	int eq_on;
	float eq[ZELK_EQ_BANDS];
	zelk_ladspa_entry ladspa[ZELK_LADSPA_MAX];
	int ladspa_count;
} zelk_audio_cfg;

/* One second-order section, coefficients normalised by a0. */
typedef struct zelk_biquad {
	float b0, b1, b2, a1, a2;
	float z1, z2;
} zelk_biquad;

/* One loaded plug-in instance, owned by the processor that loaded it. */
typedef struct zelk_ladspa_plugin zelk_ladspa_plugin;

/* Processor of one direction; zero-fill before the first initialisation.
 * Owns its plug-ins. */
typedef struct zelk_audio {
	float gain;
	int agc;
	float agc_target;
	float agc_max;
	float agc_gain;
	float lim_ceil;
	float lim_gain;
	int eq_active;
	zelk_biquad eq[ZELK_EQ_BANDS];
	zelk_ladspa_plugin *plugins[ZELK_LADSPA_MAX];
	int nplugins;
	int active;
} zelk_audio;

/* (Re)builds a from cfg (NULL = all-zero settings); releases earlier plug-ins. */
ZELK_EXPORT void zelk_audio_init_cfg(zelk_audio *a, const zelk_audio_cfg *cfg);
ZELK_EXPORT void zelk_audio_init(zelk_audio *a, int agc, float gain_db);
/* Processes n samples in place; does nothing when inactive. */
ZELK_EXPORT void zelk_audio_process(zelk_audio *a, int16_t *samples, int n);
/* Releases the plug-ins; no other field changes. */
ZELK_EXPORT void zelk_audio_free(zelk_audio *a);
/* The response in dB of the chain cfg describes (NULL = all-zero settings)
 * at n frequencies hz (each above 0 and below 4000), into db: gain and
 * equaliser computed, the LADSPA chain measured with a tone through a chain
 * built for it (*measured 1 then), AGC and limiter left out. -1 for a
 * frequency out of range (nothing filled), or when an element of the chain
 * did not load (the others are measured). */
ZELK_EXPORT int zelk_audio_response(const zelk_audio_cfg *cfg, const float *hz, int n, float *db, int *measured);
/* The seven band centre frequencies in Hz. */
ZELK_EXPORT const float *zelk_audio_band_freqs(void);
/* Number of failed checks; 0 means pass. */
ZELK_EXPORT int zelk_audio_self_test(void);

/* Number of chain elements parsed from text into entries (at most capacity). */
ZELK_EXPORT int zelk_audio_parse_ladspa(const char *text, zelk_ladspa_entry *entries, int capacity);
/* What zelk_audio_parse_ladspa would leave out or change of a chain text:
 * nothing; an element past capacity, a control past the sixteenth or text
 * past the 1023rd character; or a control that is not a finite decimal
 * number, which it reads as 0. */
#define ZELK_LADSPA_TEXT_WHOLE 0
#define ZELK_LADSPA_TEXT_TOO_MANY 1
#define ZELK_LADSPA_TEXT_BAD_CONTROL 2
ZELK_EXPORT int zelk_audio_ladspa_text_check(const char *text, int capacity);
/* Canonical chain text, cut to the buffer and always terminated. */
ZELK_EXPORT void zelk_audio_ladspa_to_str(const zelk_ladspa_entry *entries, int count, char *out, int out_len);
/* One input control of a listed plug-in: its name and the range and default
 * an editor offers, always finite. */
typedef struct zelk_ladspa_control_info {
	const char *name;
	float min;
	float max;
	float def;
	int integer;
	int toggled;
} zelk_ladspa_control_info;

/* A plug-in a chain could load: at least one audio input and output. */
typedef struct zelk_ladspa_plugin_info {
	const char *label;
	const char *name;
	int mono; /* exactly one audio input and one output */
	const zelk_ladspa_control_info *controls;
	int ncontrols;
} zelk_ladspa_plugin_info;

/* Sees one listed plug-in; the record and its texts are valid during the
 * call only. */
typedef void (*zelk_ladspa_list_fn)(const zelk_ladspa_plugin_info *plugin, void *ctx);

/* Hands each installed plug-in a chain could load to each, in the search
 * path's order, a label only the first time it is found; the number
 * listed. A plug-in whose controls could not be allocated is left out. */
ZELK_EXPORT int zelk_audio_ladspa_catalogue(zelk_ladspa_list_fn each, void *ctx);

#ifdef __cplusplus
}
#endif

#endif
