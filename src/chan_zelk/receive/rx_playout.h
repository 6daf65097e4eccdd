/* Receive playout: the steps that take audio out of the jitter buffer and
 * queue it to the PBX with the receive radio key, and the one clock that
 * times them, the channel's own 20 ms timer, whose descriptor the PBX polls
 * with the channel's others. The PBX's voice writes carry the transmit side
 * only, so two ZELK channels patched together, a side that only listens and
 * a side that writes all play exactly one frame per 20 ms. Everything here
 * but zelk_rx_now_us runs on the channel's PBX thread, inside its read
 * callback. */
#ifndef ZELK_RX_PLAYOUT_H
#define ZELK_RX_PLAYOUT_H

#include <time.h>

#include "core/zelk_host.h"

#include "core/zelk_pvt.h"

/* The clock of arrivals and playout steps: monotonic microseconds. */
static inline int64_t zelk_rx_now_us(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64_t)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

/* The playout part of a read; fdno is the descriptor slot that woke it (-1
 * for none). The timer's slot plays the steps that fell due. Any other wake
 * drains the wake pipe and, when the buffer holds anything, sets the timer
 * going. */
void zelk_rx_read(struct ast_channel *ast, zelk_pvt *p, int fdno);

#endif
