/* The receive side's way in: the jitter buffer that takes the reflector's
 * packets on the worker thread, and the wake that tells the channel's PBX
 * thread, while its playout timer is off, that one came. The playout
 * (rx_playout.h) is its other side. The buffer has its own lock, never
 * held with another lock and never across decoding; the wake needs none. */
#ifndef ZELK_RX_INTAKE_H
#define ZELK_RX_INTAKE_H

#include <stddef.h>
#include <stdint.h>

#include "receive/rx_state.h"

/* Builds rx's buffer (delay floor_ms..ceiling_ms), wake counter and playout
 * timer, each still -1 or null on entry; -1, logged with label, when one
 * cannot be had, leaving what was built for zelk_rx_close. */
int zelk_rx_open(zelk_rx *rx, const char *label, int floor_ms, int ceiling_ms);

/* Frees what zelk_rx_open built, whatever part of it was. */
void zelk_rx_close(zelk_rx *rx);

/* Takes the Opus packet (size bytes) of one audio datagram with the
 * sequence number seq, and wakes the playout unless its timer runs; on the
 * worker thread. 0 when the buffer took it, stored or counted as late or
 * repeated; -1 when it refused it (empty, or longer than any Opus frame it
 * holds). */
int zelk_rx_take(zelk_rx *rx, uint16_t seq, const uint8_t *packet, size_t size);

/* Forgets every packet held: a new connection numbers its packets afresh. */
void zelk_rx_restart(zelk_rx *rx);

#endif
