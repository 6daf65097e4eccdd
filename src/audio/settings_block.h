/* The settings block an operator pastes into zelk.conf after tuning a
 * section live: one form, written by the mixing desk and by the driver for
 * its web page. */
#ifndef ZELK_SETTINGS_BLOCK_H
#define ZELK_SETTINGS_BLOCK_H

#include <stddef.h>

#include "audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One direction's settings as the block writes them. */
typedef struct zelk_settings_dir {
	float gain;        /* dB */
	float agc_target;  /* in the file's agc_target units */
	float lim_ceil_db; /* dB below full scale; NAN leaves the key out */
	int agc;           /* 0 or 1 */
	int eq_on;         /* 0 or 1 */
	float eq[ZELK_EQ_BANDS];
	const char *ladspa; /* chain text; null or "" leaves the key out */
} zelk_settings_dir;

/* Nearest int, halves away from zero. Values beyond the int range give the
 * nearest representable int, NAN gives 0. */
int zelk_settings_round(float v);

/* Writes the block for section, naming conf_path as where it goes: a
 * comment line, the section line, the keys of rx then tx, a closing
 * comment line, each ended by a newline. Cut to size (terminated); returns
 * the length the whole block needs, as snprintf does. */
size_t zelk_settings_block(char *out, size_t size, const char *section, const char *conf_path,
		const zelk_settings_dir *rx, const zelk_settings_dir *tx);

#ifdef __cplusplus
}
#endif

#endif
