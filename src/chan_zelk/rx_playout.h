/* Receive playout: the steps that take audio out of the jitter buffer and
 * queue it to the PBX with the receive radio key, and the two clocks that
 * time them. The PBX's voice writes clock playout while they come, one step
 * per 20 ms of audio written; while none come, the channel's own 20 ms
 * timer does, its descriptor polled by the PBX with the channel's others.
 * rx_clock chooses either alone or both. Everything here runs on the
 * channel's PBX thread, inside its read and write callbacks. */
#ifndef ZELK_RX_PLAYOUT_H
#define ZELK_RX_PLAYOUT_H

#include "zelk_host.h"

#include "zelk_pvt.h"

/* The playout part of a voice write of the given number of samples (8 kHz):
 * a step for every 20 ms of audio written, unless only the timer clocks
 * playout; then, while anything is left to play, the timer is set to take
 * over two frame times after this write. */
void zelk_rx_write(struct ast_channel *ast, zelk_pvt *p, int samples);

/* The playout part of a read; fdno is the descriptor slot that woke it (-1
 * for none). The timer's slot plays the steps that fell due. Any other wake
 * drains the wake pipe and, when the timer may clock playout and the buffer
 * holds enough to start, sets the timer going. */
void zelk_rx_read(struct ast_channel *ast, zelk_pvt *p, int fdno);

#endif
