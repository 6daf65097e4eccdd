/* Network impairments of the audio the reflector sends: the server-side
 * half of refl_set_impairment. Every function runs under the server's
 * lock. */
#ifndef ZELK_REFL_IMPAIR_H
#define ZELK_REFL_IMPAIR_H

#include <stddef.h>
#include <stdint.h>

#include "refl_internal.h"

/* Sends one UdpAudio datagram to c as the impaired network would: now,
 * later (held until refl_impair_flush finds it due), or never. */
void refl_impair_send(
		refl_server *r, refl_conn *c, uint16_t client_id, uint16_t seq, const uint8_t *packet, size_t size);
/* Sends the held datagrams that have fallen due; those of connections that
 * are gone are dropped. */
void refl_impair_flush(refl_server *r);
/* The poll timeout that wakes the server for the next held datagram, at
 * most timeout_ms. */
int refl_impair_timeout_ms(const refl_server *r, int timeout_ms);
/* The sender's frame period of played audio, in nanoseconds, after its
 * clock offset. */
int64_t refl_impair_period_ns(const refl_server *r);
/* The bit rate of played audio. */
int refl_impair_bitrate(const refl_server *r);
/* Frees the state; harmless without one. */
void refl_impair_free(refl_server *r);

#endif
