/* The link worker: its thread, which makes connection attempts, runs the
 * loop while the link is up, backs off after a failed attempt and waits out
 * the operator hold; started and stopped with its record. The worker alone
 * opens and closes sock and udp, and never holds two locks at once (but
 * for the events queue's, taken last for a copy) nor any lock while it
 * sleeps or polls. */
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "control.h"
#include "link_connect.h"
#include "link_state.h"
#include "link_worker.h"
#include "live_audio.h"
#include "remote_talker.h"
#include "talker.h"

#define POLL_MS 200
#define NAP_US 100000
#define BACKOFF_NAPS 50
#define TCP_HEARTBEAT_S 10
#define UDP_HEARTBEAT_S 15
/* Nothing at all received on the control connection for this long ends the
 * connection: the reflector heartbeats, so silence means a dead peer. */
#define SILENCE_MS 60000

/* Monotonic milliseconds since then. */
static int64_t mono_ms_since(const struct timespec *then)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64_t)(now.tv_sec - then->tv_sec) * 1000 + (now.tv_nsec - then->tv_nsec) / 1000000;
}

void zelk_set_tg(zelk_pvt *p, uint32_t tg, enum zelk_tg_cause cause)
{
	ast_mutex_lock(&p->tcp_lock);
	uint32_t previous = p->tg;
	p->tg = tg;
	if (tg != p->default_tg)
		p->tg_changed_at = ast_tvnow();
	p->tg_dirty = 1;
	if (tg != previous) {
		/* Who talks on the new group is unknown until its next TalkerStart. */
		zelk_remote_talker_end_locked(p);
		zelk_event_tg(p, tg, previous, cause);
	}
	ast_mutex_unlock(&p->tcp_lock);
}

static void close_link(zelk_pvt *p)
{
	zelk_talker_link_down(p);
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

void worker_queue_opus(zelk_pvt *p)
{
	uint8_t datagram[4096];
	const uint8_t *packet;
	size_t packet_size;

	ssize_t got = recv(p->udp, datagram, sizeof(datagram), 0);
	if (got <= 0 || !zelk_parse_udp_audio(datagram, (size_t)got, &packet, &packet_size))
		return;
	/* A late or repeated packet is counted there and wakes the PBX all the
	 * same: one byte per packet the buffer took, stored or not. */
	if (zelk_jitter_push(p->jitter_buf, (uint16_t)(datagram[4] << 8 | datagram[5]), packet, (int)packet_size) < 0)
		return;

	if (p->wake_wr >= 0) {
		char zero = 0;
		if (write(p->wake_wr, &zero, 1) < 0) {
			/* a full pipe already wakes the reader; the byte is not needed */
		}
	}
}

/* Answers Heartbeats, notes talker messages and drops every other complete
 * frame. ZELK_LINK_CONNECTED while the connection lasts, else why it ended:
 * closed or failed, or a frame at the front that can never complete. */
static enum zelk_link_state read_control(zelk_pvt *p, zelk_link *l)
{
	ssize_t got = recv(p->sock, l->rxbuf + l->fill, ZELK_RXBUF_SIZE - l->fill, 0);
	if (got <= 0)
		return ZELK_DOWN_LOST;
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
		zelk_remote_talker_msg(p, type, payload, payload_size);
		zelk_rxbuf_consume(l, used);
	}
	return zelk_frame_never_completes(l) ? ZELK_DOWN_PROTOCOL : ZELK_LINK_CONNECTED;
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
	zelk_set_tg(p, p->default_tg, ZELK_TG_TIMEOUT);
	zelk_events_flush();
}

/* Runs the link while it is up; why it ended. */
static enum zelk_link_state run_link(zelk_pvt *p, zelk_link *l)
{
	l->last_tcp_heartbeat = ast_tvnow();
	l->last_udp_heartbeat = l->last_tcp_heartbeat.tv_sec;
	clock_gettime(CLOCK_MONOTONIC, &l->last_control_rx);

	while (p->running) {
		if (p->sock < 0 || p->udp < 0)
			return ZELK_DOWN_LOST;
		struct pollfd pfd[2] = { { p->sock, POLLIN, 0 }, { p->udp, POLLIN, 0 } };
		int events = poll(pfd, 2, POLL_MS);
		struct timeval now = ast_tvnow();

		zelk_talker_expire_hold(p, ZELK_STOP_WORKER_HOLD_EXPIRED);
		if (events > 0) {
			if ((pfd[0].revents | pfd[1].revents) & (POLLERR | POLLHUP | POLLNVAL))
				return ZELK_DOWN_LOST;
			enum zelk_link_state why = pfd[0].revents & POLLIN ? read_control(p, l) : ZELK_LINK_CONNECTED;
			if (why != ZELK_LINK_CONNECTED)
				return why;
			if (pfd[1].revents & POLLIN)
				worker_queue_opus(p);
		}
		/* A peer that vanished without closing would otherwise look
		 * connected for as long as the kernel retries. */
		if (mono_ms_since(&l->last_control_rx) >= SILENCE_MS)
			return ZELK_DOWN_HEARTBEAT;
		send_heartbeats(p, l, now);
		send_owed_tg(p);
		auto_revert(p, now);
		zelk_proc_reclaim(p);
	}
	return ZELK_DOWN_HANGUP;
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

static void *worker(void *data)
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
		zelk_proc_reclaim(p);
		if (p->oper_down) {
			zelk_link_state_down(p, ZELK_DOWN_OPERATOR);
			if (!hold(p))
				break;
			continue;
		}
		if (!worker_connect(p, l)) {
			zelk_link_state_down(p, l->why);
			if (!back_off(p))
				break;
			continue;
		}
		/* The new connection numbers its packets afresh. */
		zelk_jitter_clear(p->jitter_buf);
		zelk_link_state_up(p);
		enum zelk_link_state why = run_link(p, l);
		close_link(p);
		zelk_link_state_down(p, why);
	}
	zelk_link_state_down(p, ZELK_DOWN_HANGUP);

	zelk_buf_free(&l->heartbeat);
	ast_free(l->rxbuf);
	ast_free(l);
	return NULL;
}

void zelk_worker_start(zelk_pvt *p)
{
	p->running = 1;
	if (ast_pthread_create_background(&p->thread, NULL, worker, p)) {
		ast_log(LOG_ERROR, "ZELK/%s: cannot start worker thread\n", p->name);
		p->running = 0;
		p->thread = AST_PTHREADT_NULL;
	}
}

void zelk_worker_stop(zelk_pvt *p)
{
	p->running = 0;
	/* Shut down, not closed: the shutdown ends the worker's connect wait,
	 * handshake receive or poll at once, and the worker alone closes its
	 * sockets. */
	ast_mutex_lock(&p->tcp_lock);
	if (p->sock >= 0)
		shutdown(p->sock, SHUT_RDWR);
	if (p->udp >= 0)
		shutdown(p->udp, SHUT_RDWR);
	ast_mutex_unlock(&p->tcp_lock);
	if (p->thread != AST_PTHREADT_NULL) {
		pthread_join(p->thread, NULL);
		p->thread = AST_PTHREADT_NULL;
	}
}
