/* A channel's history (history.h): one sample a second for the last ten
 * minutes, in a ring that is part of the record, so its memory is fixed
 * from the channel's start. The sampler writes it and readers copy it, both
 * under zelk_channels_lock, which also keeps the record there for them. */
#ifndef ZELK_HISTORY_STATE_H
#define ZELK_HISTORY_STATE_H

#include <stdint.h>

#include "chain/level_state.h"

#define ZELK_HISTORY_SECONDS 600

/* Bits of a sample's on_air. */
#define ZELK_ON_AIR_RX 1 /* a remote node was talking */
#define ZELK_ON_AIR_TX 2 /* our transmission was open */
#define ZELK_LINK_UP 4   /* the link to the reflector was up */

/* One second of a link. Counts are of 20 ms frames in that second; levels
 * are in tenths of a dB relative to full scale, -960 for silence. */
typedef struct zelk_history_sample {
	uint32_t second; /* the monotonic clock's second it was taken at */
	uint16_t played; /* frames played out */
	uint16_t lost;
	uint16_t late;
	uint16_t concealed;
	uint16_t jitter_ms; /* at the end of the second */
	uint16_t delay_ms;
	int16_t rms_ddb[ZELK_LEVEL_POINTS];  /* over the second */
	int16_t peak_ddb[ZELK_LEVEL_POINTS]; /* the highest frame's */
	uint8_t flags;                       /* ZELK_ON_AIR_*, ZELK_LINK_UP */
} zelk_history_sample;

typedef struct zelk_history {
	zelk_history_sample ring[ZELK_HISTORY_SECONDS];
	uint32_t count; /* samples held */
	uint32_t next;  /* where the next one goes */
	/* The totals at the last sample, which the next one is counted from. */
	uint64_t played, lost, late, concealed;
	uint64_t sum_squares[ZELK_LEVEL_POINTS];
	uint64_t frames[ZELK_LEVEL_POINTS];
} zelk_history;

#endif
