/* Messages on a record's TCP control connection. Any of the record's
 * threads sends; the talker's transitions already hold tcp_lock and take it
 * again, which the host's recursive mutex allows. The receive buffer belongs
 * to the link worker. */
#include <string.h>
#include <sys/socket.h>

#include "control.h"
#include "protocol.h"

void zelk_tcp_send(zelk_pvt *p, uint16_t type, const uint8_t *payload, size_t size)
{
	zelk_buf frame = {};

	/* Every message but Heartbeat has a payload: an empty one is a message
	 * whose builder ran out of storage, and sending it would tell the
	 * reflector something else (a TalkerStop without its talk group). */
	if (size == 0 && type != ZELK_MSG_HEARTBEAT)
		return;
	zelk_serialize_tcp(&frame, type, payload, size);
	ast_mutex_lock(&p->tcp_lock);
	if (p->sock >= 0 && frame.len > 0)
		send(p->sock, frame.data, frame.len, MSG_NOSIGNAL);
	ast_mutex_unlock(&p->tcp_lock);
	zelk_buf_free(&frame);
}

void zelk_send_heartbeat(zelk_pvt *p)
{
	zelk_tcp_send(p, ZELK_MSG_HEARTBEAT, NULL, 0);
}

void zelk_rxbuf_consume(zelk_link *l, size_t count)
{
	memmove(l->rxbuf, l->rxbuf + count, l->fill - count);
	l->fill -= count;
}

bool zelk_frame_never_completes(const zelk_link *l)
{
	if (l->fill < 4)
		return false;
	uint32_t length = (uint32_t)l->rxbuf[0] << 24 | (uint32_t)l->rxbuf[1] << 16 | (uint32_t)l->rxbuf[2] << 8 |
			l->rxbuf[3];
	return length < 2 || length > ZELK_RXBUF_SIZE - 4;
}
