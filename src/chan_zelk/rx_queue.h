/* The queue of received Opus packets that the link worker fills and the
 * audio path plays: a list of zelk_rx_packet nodes behind the record's rxq
 * sentinel, oldest first, guarded by its rxq_lock. */
#ifndef ZELK_RX_QUEUE_H
#define ZELK_RX_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include "zelk_pvt.h"

/* Appends one packet (1..ZELK_RX_PACKET_MAX bytes) with its sequence
 * number, dropping the oldest one when the queue already holds its limit;
 * takes rxq_lock. -1 when out of memory, with the queue unchanged. */
int zelk_rxq_push(zelk_pvt *p, uint16_t seq, const uint8_t *data, size_t len);

/* The number of queued packets, counted up to max only: a queue that
 * nobody played for long may be far longer, and only "that many" matters.
 * The caller holds rxq_lock. */
int zelk_rxq_count_locked(const zelk_pvt *p, int max);

/* Frees every queued packet. The caller holds rxq_lock. */
void zelk_rxq_clear_locked(zelk_pvt *p);

#endif
