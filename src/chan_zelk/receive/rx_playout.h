/* Receive playout: the steps that take audio out of the jitter buffer and
 * queue it to the PBX with the receive radio key, and the one clock that
 * times them, the channel's own 20 ms timer, whose descriptor the PBX polls
 * with the channel's others. The PBX's voice writes carry the transmit side
 * only, so two ZELK channels patched together, a side that only listens and
 * a side that writes all play exactly one frame per 20 ms. Everything here
 * runs on the channel's PBX thread, inside its read
 * callback. */
#ifndef ZELK_RX_PLAYOUT_H
#define ZELK_RX_PLAYOUT_H

#include <time.h>

#include "core/zelk_host.h"

#include "core/mono_clock.h"
#include "core/zelk_pvt.h"

/* The playout part of a read; fdno is the descriptor slot that woke it (-1
 * for none). The timer's slot plays the steps that fell due. Any other wake
 * reads the wake counter back to zero and, when the buffer holds anything,
 * sets the timer going. */
void zelk_rx_read(struct ast_channel *ast, zelk_pvt *p, int fdno);

#endif
