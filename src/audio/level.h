/* Audio levels: the peak and the energy of a frame in one pass, and their
 * reading in dB relative to full scale (32767). */
#ifndef ZELK_LEVEL_H
#define ZELK_LEVEL_H

#include <stdint.h>

#include "zelk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What no audio reads as: below the quietest sample 16 bits can hold (one
 * step is -90.3 dBFS), so silence and a level of one step stay apart. */
#define ZELK_LEVEL_FLOOR_DB (-96.0)

/* One frame's peak magnitude (0 to 32768) and sum of squared samples. */
typedef struct zelk_level_frame {
	uint32_t peak;
	uint64_t sum_squares;
} zelk_level_frame;

/* Measures n samples (n >= 0) into out. */
ZELK_EXPORT void zelk_level_measure(const int16_t *samples, int n, zelk_level_frame *out);

/* An amplitude in sample units as dB relative to full scale; the floor for
 * amplitudes at or below the floor's (and for NaN). */
ZELK_EXPORT double zelk_level_db(double amplitude);

/* The RMS level of a mean square in dBFS; the floor for 0. */
ZELK_EXPORT double zelk_level_db_of_mean_square(double mean_square);

#ifdef __cplusplus
}
#endif

#endif
