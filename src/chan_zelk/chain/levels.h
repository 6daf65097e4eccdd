/* The levels of a channel's audio at the points of level_state.h, as a
 * meter shows them: the RMS level, smoothed over about 300 ms, and the
 * peak, held for 1.5 s and then falling at 20 dB a second. Both keep
 * falling while no audio passes, so a reader that looks later sees what a
 * meter would show then. The audio path measures each frame in one pass
 * over samples it holds already; no lock is taken and nothing allocated. */
#ifndef ZELK_LEVELS_H
#define ZELK_LEVELS_H

#include <stdint.h>

#include "core/zelk_pvt.h"

/* How long a peak stays before it falls, and how fast it falls. */
#define ZELK_PEAK_HOLD_MS 1500
#define ZELK_PEAK_FALL_DB_PER_S 20.0
/* The time constant of the RMS level. */
#define ZELK_RMS_MS 300.0

/* What a meter shows, in dBFS (ZELK_LEVEL_FLOOR_DB for silence). */
typedef struct zelk_level_reading {
	double rms_db;
	double peak_db;
} zelk_level_reading;

/* P: runs the chain of a direction (tx 0 or 1) over one frame in place, and
 * meters it: receive before and after the chain, transmit after. */
void zelk_levels_chain(zelk_pvt *p, int tx, int16_t *pcm);

/* P: meters one frame of 160 samples at a point at now_ms (the monotonic
 * clock). */
void zelk_meter_frame(zelk_levels *levels, int point, const int16_t *pcm, int64_t now_ms);

/* Any thread: the meter of a point as it reads at now_ms. */
void zelk_meter_read(const zelk_levels *levels, int point, int64_t now_ms, zelk_level_reading *out);

/* The history's sampler: the highest frame peak metered at a point in
 * sample epoch (0 when no frame was). */
uint32_t zelk_meter_epoch_peak(const zelk_levels *levels, int point, uint32_t epoch);
/* The history's sampler: starts sample epoch, once it has read every
 * point's peak of the one before. */
void zelk_levels_next_epoch(zelk_levels *levels, uint32_t epoch);

#endif
