/* Messages on a record's TCP control connection: framing one out without
 * ever waiting for the peer, the receive buffer's frames coming in, and
 * whether the peer still takes what the node sends. */
#ifndef ZELK_CONTROL_H
#define ZELK_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "link/zelk_link.h"
#include "core/zelk_pvt.h"

/* Frames one control message and hands it to the kernel under tcp_lock,
 * without waiting: true when the whole frame was queued. A frame the kernel
 * does not take whole would break the connection's framing, so the link is
 * marked failed (send_failed), nothing more is sent on it, and the worker is
 * kicked to end it. payload may be NULL when size is 0; an empty payload for
 * any type but Heartbeat (a builder out of storage) and a frame that could
 * not be built are not sent (false). */
bool zelk_tcp_send(zelk_pvt *p, uint16_t type, const uint8_t *payload, size_t size);

/* Sends a Heartbeat on the control connection: every 10 s, and as the
 * answer to each Heartbeat that arrives. Skipped while earlier bytes still
 * wait unsent: they keep the link alive as well, and a peer that does not
 * read would only have its keep-alives pile up. */
void zelk_send_heartbeat(zelk_pvt *p);

/* Drops count bytes, whole frames, from the front of the receive buffer. */
void zelk_rxbuf_consume(zelk_link *l, size_t count);

/* True when the frame at the front of the receive buffer states a length
 * that no frame may have or that the buffer cannot hold. Such a frame never
 * completes, and waiting for the buffer to fill would leave the link deaf
 * for as long as the peer sends only small messages. */
bool zelk_frame_never_completes(const zelk_link *l);

/* The length field of the frame at the front of the receive buffer (at
 * least four bytes held). */
uint32_t zelk_frame_length(const zelk_link *l);

/* Starts watching a new connection's output queue. Worker only. */
void zelk_outq_reset(zelk_link *l);

/* True once the reflector has taken none of the bytes queued on the control
 * connection for stuck_ms. Worker only, at every turn of its loop. */
bool zelk_outq_stuck(zelk_pvt *p, zelk_link *l, int64_t stuck_ms);

#endif
