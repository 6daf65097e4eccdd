/* A channel's receive state: the way in (rx_intake.h), which W uses, and
 * the playout (rx_playout.h), which P runs. P's but for the buffer, which
 * has its own lock (W pushes through zelk_rx_take, P takes steps, C reads
 * its counts, fec and plc among them), the wake counter, which W adds to,
 * and the timer's state, which W reads to know whether to. */
#ifndef ZELK_RX_STATE_H
#define ZELK_RX_STATE_H

#include <stdint.h>

#include <atomic>

#include "codec.h"
#include "jitter.h"

/* The state of the playout timer. */
enum zelk_rx_timer {
	/* Disarmed: nothing to play. */
	ZELK_RX_TIMER_OFF,
	/* Clocking playout, every 20 ms. */
	ZELK_RX_TIMER_RUN,
};

typedef struct zelk_rx {
	zelk_jitter *jitter_buf;
	zelk_decoder *decoder;            /* P */
	int timer_fd;                     /* the PBX channel's ZELK_FD_TIMER */
	std::atomic<int32_t> timer_state; /* enum zelk_rx_timer; P writes, W reads */
	int32_t hold_left;                /* P only */
	struct ast_dsp *dsp;              /* P; may be absent */
	/* P: DTMF detection on delivered audio, switched by the set-option
	 * callback's tone verification; off until it asks. */
	uint8_t detect_tones;

	/* An event counter, non-blocking; the PBX channel's ZELK_FD_WAKE. W adds
	 * one for a packet it hands over while the timer is off; P reads it
	 * back to zero. */
	int wake_fd;
} zelk_rx;

#endif
