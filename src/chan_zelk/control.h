/* Messages on a record's TCP control connection: framing one out, and
 * the receive buffer's frames coming in. */
#ifndef ZELK_CONTROL_H
#define ZELK_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "zelk_link.h"
#include "zelk_pvt.h"

/* Frames one control message and sends it on p->sock under tcp_lock; the
 * send's outcome is not examined. payload may be NULL when size is 0; an
 * empty payload for any type but Heartbeat (a builder out of storage) and a
 * frame that could not be built are not sent. */
void zelk_tcp_send(zelk_pvt *p, uint16_t type, const uint8_t *payload, size_t size);

/* Sends a Heartbeat on the control connection: every 10 s, and as the
 * answer to each Heartbeat that arrives. */
void zelk_send_heartbeat(zelk_pvt *p);

/* Drops count bytes, whole frames, from the front of the receive buffer. */
void zelk_rxbuf_consume(zelk_link *l, size_t count);

/* True when the frame at the front of the receive buffer states a length
 * that no frame may have or that the buffer cannot hold. Such a frame never
 * completes, and waiting for the buffer to fill would leave the link deaf
 * for as long as the peer sends only small messages. */
bool zelk_frame_never_completes(const zelk_link *l);

#endif
