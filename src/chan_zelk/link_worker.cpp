/* The link worker's thread: connection attempts, the running loop while the
 * link is up, the back-off after a failed attempt and the operator hold.
 * The worker alone opens and closes sock and udp, and never holds two locks
 * at once nor any lock while it sleeps or polls. */
#include <poll.h>
#include <search.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zelk_link.h"

#define POLL_MS 200
#define NAP_US 100000
#define BACKOFF_NAPS 50
#define TCP_HEARTBEAT_S 10
#define UDP_HEARTBEAT_S 15
/* Two seconds of audio: beyond this a channel that nobody writes to would
 * grow its queue for as long as the talk group is busy. */
#define RXQ_LIMIT 100

int64_t zelk_mono_ms_since(const struct timespec *then)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64_t)(now.tv_sec - then->tv_sec) * 1000 + (now.tv_nsec - then->tv_nsec) / 1000000;
}

void zelk_set_tg(zelk_pvt *p, uint32_t tg)
{
	ast_mutex_lock(&p->tcp_lock);
	p->tg = tg;
	if (tg != p->default_tg)
		p->tg_changed_at = ast_tvnow();
	p->tg_dirty = 1;
	ast_mutex_unlock(&p->tcp_lock);
}

static void close_link(zelk_pvt *p)
{
	p->connected = 0;
	ast_mutex_lock(&p->tcp_lock);
	if (p->sock >= 0) {
		close(p->sock);
		p->sock = -1;
	}
	if (p->udp >= 0) {
		close(p->udp);
		p->udp = -1;
	}
	ast_mutex_unlock(&p->tcp_lock);
}

/* The same test as the write path's, so that the stop comes even when the
 * PBX stops writing; whichever takes tcp_lock first makes it. */
static void finish_expired_hold(zelk_pvt *p, struct timeval now)
{
	ast_mutex_lock(&p->tcp_lock);
	if (p->hold_pending && ast_tvdiff_ms(now, p->hold_until) >= 0)
		zelk_talker_stop_locked(p, ZELK_STOP_WORKER_HOLD_EXPIRED);
	ast_mutex_unlock(&p->tcp_lock);
}

/* Counts at most limit packets; the queue is short by construction. */
static int queued_at_least(const zelk_pvt *p, int limit)
{
	int n = 0;
	for (const zelk_rx_packet *q = p->rxq.next; q != &p->rxq && n < limit; q = q->next)
		n++;
	return n >= limit;
}

void worker_queue_opus(zelk_pvt *p)
{
	uint8_t datagram[4096];
	const uint8_t *packet;
	size_t packet_size;

	ssize_t got = recv(p->udp, datagram, sizeof(datagram), 0);
	if (got <= 0 || !zelk_parse_udp_audio(datagram, (size_t)got, &packet, &packet_size))
		return;
	if (packet_size < 1 || packet_size > ZELK_RX_PACKET_MAX)
		return;
	zelk_rx_packet *node = (zelk_rx_packet *)ast_malloc(sizeof(*node));
	if (!node)
		return;
	node->seq = (uint16_t)(datagram[4] << 8 | datagram[5]);
	node->len = (uint16_t)packet_size;
	memcpy(node->data, packet, packet_size);

	zelk_rx_packet *dropped = NULL;
	ast_mutex_lock(&p->rxq_lock);
	if (queued_at_least(p, RXQ_LIMIT)) {
		dropped = p->rxq.next;
		remque(dropped);
	}
	insque(node, p->rxq.prev);
	ast_mutex_unlock(&p->rxq_lock);
	ast_free(dropped);

	if (p->wake_wr >= 0) {
		char zero = 0;
		if (write(p->wake_wr, &zero, 1) < 0) {
			/* a full pipe already wakes the reader; the byte is not needed */
		}
	}
}

/* Answers Heartbeats and drops every other complete frame. False when the
 * connection is gone (closed, failed, or the buffer filled with a frame that
 * can never complete). */
static bool read_control(zelk_pvt *p, zelk_link *l)
{
	ssize_t got = recv(p->sock, l->rxbuf + l->fill, ZELK_RXBUF_SIZE - l->fill, 0);
	if (got <= 0)
		return false;
	l->fill += (size_t)got;
	clock_gettime(CLOCK_MONOTONIC, &l->last_control_rx);

	for (;;) {
		uint16_t type;
		const uint8_t *payload;
		size_t payload_size;
		size_t used = zelk_parse_tcp(l->rxbuf, l->fill, &type, &payload, &payload_size);
		if (!used)
			break;
		if (type == ZELK_MSG_HEARTBEAT)
			zelk_send_heartbeat(p);
		memmove(l->rxbuf, l->rxbuf + used, l->fill - used);
		l->fill -= used;
	}
	return !zelk_frame_never_completes(l);
}

static void send_heartbeats(zelk_pvt *p, zelk_link *l, struct timeval now)
{
	if (now.tv_sec - l->last_tcp_heartbeat.tv_sec >= TCP_HEARTBEAT_S) {
		l->last_tcp_heartbeat = now;
		zelk_send_heartbeat(p);
	}
	if (now.tv_sec - l->last_udp_heartbeat >= UDP_HEARTBEAT_S) {
		zelk_build_udp_heartbeat(&l->heartbeat, p->client_id, p->udp_seq.fetch_add(1));
		send(p->udp, l->heartbeat.data, l->heartbeat.len, 0);
		l->last_udp_heartbeat = now.tv_sec;
	}
}

static void send_owed_tg(zelk_pvt *p)
{
	if (!p->connected)
		return;
	ast_mutex_lock(&p->tcp_lock);
	bool owed = p->tg_dirty;
	p->tg_dirty = 0;
	uint32_t tg = p->tg;
	ast_mutex_unlock(&p->tcp_lock);
	if (!owed)
		return;

	zelk_buf msg = {};
	zelk_build_select_tg(&msg, tg);
	zelk_tcp_send(p, ZELK_MSG_SELECT_TG, msg.data, msg.len);
	zelk_buf_free(&msg);
	ast_log(LOG_NOTICE, "ZELK/%s: operator TG set to %u\n", p->name, (unsigned)tg);
}

static void auto_revert(zelk_pvt *p, struct timeval now)
{
	if (p->tg_timeout <= 0)
		return;
	ast_mutex_lock(&p->tcp_lock);
	bool due = p->tg != p->default_tg && now.tv_sec - p->tg_changed_at.tv_sec >= p->tg_timeout;
	ast_mutex_unlock(&p->tcp_lock);
	if (!due)
		return;
	ast_log(LOG_NOTICE, "ZELK/%s: TG auto-revert to default %u (%d s timeout)\n", p->name, (unsigned)p->default_tg,
			(int)p->tg_timeout);
	zelk_set_tg(p, p->default_tg);
}

static void run_link(zelk_pvt *p, zelk_link *l)
{
	l->last_tcp_heartbeat = ast_tvnow();
	l->last_udp_heartbeat = l->last_tcp_heartbeat.tv_sec;
	clock_gettime(CLOCK_MONOTONIC, &l->last_control_rx);

	while (p->running) {
		if (p->sock < 0 || p->udp < 0)
			return;
		struct pollfd pfd[2] = { { p->sock, POLLIN, 0 }, { p->udp, POLLIN, 0 } };
		int events = poll(pfd, 2, POLL_MS);
		struct timeval now = ast_tvnow();

		finish_expired_hold(p, now);
		if (events > 0) {
			if ((pfd[0].revents | pfd[1].revents) & (POLLERR | POLLHUP | POLLNVAL))
				return;
			if ((pfd[0].revents & POLLIN) && !read_control(p, l))
				return;
			if (pfd[1].revents & POLLIN)
				worker_queue_opus(p);
		}
		/* A peer that vanished without closing would otherwise look
		 * connected for as long as the kernel retries. */
		if (zelk_mono_ms_since(&l->last_control_rx) >= ZELK_LINK_SILENCE_MS)
			return;
		send_heartbeats(p, l, now);
		send_owed_tg(p);
		auto_revert(p, now);
	}
}

/* Sleeps in 100 ms naps while the operator holds the link down; false when
 * the worker is to end. */
static bool hold(zelk_pvt *p)
{
	close_link(p);
	for (;;) {
		if (!p->running)
			return false;
		if (!p->oper_down)
			return true;
		usleep(NAP_US);
	}
}

/* Five seconds after a failed attempt; oper_down waits until they are over. */
static bool back_off(zelk_pvt *p)
{
	for (int i = 0; i < BACKOFF_NAPS; i++) {
		if (!p->running)
			return false;
		usleep(NAP_US);
	}
	return p->running;
}

void *zelk_worker(void *data)
{
	zelk_pvt *p = (zelk_pvt *)data;
	zelk_link *l = (zelk_link *)ast_calloc(1, sizeof(*l));

	if (l)
		l->rxbuf = (uint8_t *)ast_malloc(ZELK_RXBUF_SIZE);
	if (!l || !l->rxbuf) {
		ast_log(LOG_ERROR, "ZELK/%s: cannot start worker thread\n", p->name);
		if (l)
			ast_free(l);
		return NULL;
	}

	while (p->running) {
		if (p->oper_down) {
			if (!hold(p))
				break;
			continue;
		}
		if (!worker_connect(p, l)) {
			if (!back_off(p))
				break;
			continue;
		}
		run_link(p, l);
		close_link(p);
	}

	zelk_buf_free(&l->heartbeat);
	ast_free(l->rxbuf);
	ast_free(l);
	return NULL;
}
