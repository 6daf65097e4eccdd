/* A channel's audio levels (levels.h): three metering points, each
 * written by P, the one thread that runs the chains, and read by any
 * thread without a lock. Every figure a reader needs together sits in one
 * 64-bit atomic word, so a reader never sees a level with another level's
 * time. The record's zero fill reads as silence. */
#ifndef ZELK_LEVEL_STATE_H
#define ZELK_LEVEL_STATE_H

#include <atomic>
#include <stdint.h>

/* Where a channel's audio is metered. */
enum zelk_level_point {
	ZELK_LEVEL_RX_IN,  /* received audio as decoded, before the receive chain */
	ZELK_LEVEL_RX_OUT, /* what the receive chain delivers to the PBX */
	ZELK_LEVEL_TX_OUT, /* what the transmit chain delivers to the encoder and the reflector */
	ZELK_LEVEL_POINTS,
};

typedef struct zelk_meter {
	/* The held peak: its magnitude (bits 0-15) and the monotonic ms when
	 * it was reached (bits 16-63). */
	std::atomic<uint64_t> peak;
	/* The smoothed mean square, a float (bits 0-31), and the monotonic ms
	 * of its last frame (bits 32-63, wrapping). */
	std::atomic<uint64_t> power;
	/* The highest frame peak (bits 0-31) of the history's sample whose
	 * number is in bits 32-63 (zelk_levels.epoch). */
	std::atomic<uint64_t> epoch_peak;
	/* Since the channel opened: squared samples (wrapping; differences
	 * stay right) and frames measured. */
	std::atomic<uint64_t> sum_squares;
	std::atomic<uint64_t> frames;
} zelk_meter;

typedef struct zelk_levels {
	zelk_meter point[ZELK_LEVEL_POINTS];
	/* The number of the history's sample being metered (history.h):
	 * raised by its sampler, read by P. */
	std::atomic<uint32_t> epoch;
} zelk_levels;

#endif
