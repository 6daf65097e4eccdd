/* Messages on a record's TCP control connection. Any of the record's
 * threads sends; the talker's transitions already hold tcp_lock and take it
 * again, which the host's recursive mutex allows. No send waits: tcp_lock is
 * only ever held for a moment, whatever the reflector does. The receive
 * buffer and the output-queue watch belong to the link worker. */
#include <errno.h>
#include <linux/sockios.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "link/control.h"
#include "link/link_wait.h"
#include "protocol.h"

/* The caller holds tcp_lock. */
static bool send_frame_locked(zelk_pvt *p, const uint8_t *frame, size_t len)
{
	if (p->link.sock < 0 || p->link.send_failed)
		return false;
	ssize_t sent = send(p->link.sock, frame, len, MSG_DONTWAIT | MSG_NOSIGNAL);
	if (sent == (ssize_t)len)
		return true;
	/* Part of a frame, or none because the queue is full: either way the
	 * peer is not reading, and the next frame could only follow a torn
	 * one. */
	p->link.send_failed = sent >= 0 || errno == EWOULDBLOCK ? EAGAIN : errno;
	zelk_kick(p);
	return false;
}

bool zelk_tcp_send(zelk_pvt *p, uint16_t type, const uint8_t *payload, size_t size)
{
	zelk_buf frame = {};
	bool sent = false;

	/* Every message but Heartbeat has a payload: an empty one is a message
	 * whose builder ran out of storage, and sending it would tell the
	 * reflector something else (a TalkerStop without its talk group). */
	if (size == 0 && type != ZELK_MSG_HEARTBEAT)
		return false;
	zelk_serialize_tcp(&frame, type, payload, size);
	if (frame.len > 0) {
		ast_mutex_lock(&p->link.tcp_lock);
		sent = send_frame_locked(p, frame.data, frame.len);
		ast_mutex_unlock(&p->link.tcp_lock);
	}
	zelk_buf_free(&frame);
	return sent;
}

/* Bytes the kernel holds for sock that have not gone out yet. */
static int unsent_bytes(int sock)
{
	int n = 0;
	return ioctl(sock, SIOCOUTQNSD, &n) < 0 ? 0 : n;
}

void zelk_send_heartbeat(zelk_pvt *p)
{
	/* Length 2, type Heartbeat, no payload. */
	static const uint8_t frame[] = { 0, 0, 0, 2, 0, ZELK_MSG_HEARTBEAT };

	ast_mutex_lock(&p->link.tcp_lock);
	if (p->link.sock >= 0 && unsent_bytes(p->link.sock) == 0)
		send_frame_locked(p, frame, sizeof(frame));
	ast_mutex_unlock(&p->link.tcp_lock);
}

void zelk_rxbuf_consume(zelk_link *l, size_t count)
{
	memmove(l->rxbuf, l->rxbuf + count, l->fill - count);
	l->fill -= count;
}

uint32_t zelk_frame_length(const zelk_link *l)
{
	uint32_t length = 0;
	zelk_peek_tcp_length(l->rxbuf, l->fill, &length);
	return length;
}

bool zelk_frame_never_completes(const zelk_link *l)
{
	if (l->fill < 4)
		return false;
	uint32_t length = zelk_frame_length(l);
	return length < 2 || length > ZELK_RXBUF_SIZE - 4;
}

void zelk_outq_reset(zelk_link *l)
{
	l->outq_last = 0;
	l->outq_stuck_ms = -1;
}

bool zelk_outq_stuck(zelk_pvt *p, zelk_link *l, int64_t stuck_ms)
{
	int queued = 0;
	int64_t now = zelk_mono_ms();

	/* Sent but not yet acknowledged, or not yet sent: bytes the peer has
	 * not taken. The count shrinks whenever it takes some. */
	if (ioctl(p->link.sock, SIOCOUTQ, &queued) < 0 || queued == 0) {
		l->outq_stuck_ms = -1;
	} else if (l->outq_stuck_ms < 0 || queued < l->outq_last) {
		l->outq_stuck_ms = now;
	}
	l->outq_last = queued;
	return l->outq_stuck_ms >= 0 && now - l->outq_stuck_ms >= stuck_ms;
}
