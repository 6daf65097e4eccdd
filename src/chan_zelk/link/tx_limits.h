/* What keeps a channel's transmissions in bounds, whatever the PBX side
 * does: the real-time cap on the audio sent, and the loop guard that
 * refuses to transmit into a talk group the bridged party hears from the
 * same reflector. The transmit time-out lives with the transmission
 * (transmission.h). */
#ifndef ZELK_TX_LIMITS_H
#define ZELK_TX_LIMITS_H

#include <stddef.h>
#include <stdint.h>

#include "core/zelk_pvt.h"

/* Frames the cap lets through at once after a pause: what one write may
 * bring (tx_path.h), and the frame waiting from the write before. */
#define ZELK_TX_BURST_FRAMES 25

/* The real-time cap: 1 when one more 20 ms frame may go out at now_ms
 * (zelk_mono_ms), at most one per 20 ms on average with
 * ZELK_TX_BURST_FRAMES at once; 0 when it is to be dropped. *next_ms is the
 * cap's state, 0 at the start. */
int zelk_tx_cap_take(int64_t *next_ms, int64_t now_ms);

/* P, holding no driver lock: 1 when the channel is bridged to another ZELK
 * channel linked to the same reflector (host and port) and talk group,
 * which would send every transmission straight back; that channel's name
 * goes to peer (size bytes). 0 otherwise. */
int zelk_loop_guard(zelk_pvt *p, char *peer, size_t size);

#endif
