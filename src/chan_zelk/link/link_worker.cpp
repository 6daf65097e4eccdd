/* The link worker: its thread, which makes connection attempts, runs the
 * loop while the link is up, waits between attempts and waits out the
 * operator parking it; started and stopped with its record. The worker alone
 * opens and closes sock and udp, and never holds two locks at once (but
 * for the events queue's, taken last for a copy) nor any lock while it
 * waits. Other threads steer it through the record's state and wake it
 * with a kick (link_wait.h). */
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/control.h"
#include "link/link_connect.h"
#include "link/link_state.h"
#include "link/link_wait.h"
#include "link/link_worker.h"
#include "chain/live_audio.h"
#include "link/remote_talker.h"
#include "receive/rx_intake.h"
#include "link/transmission.h"

#define POLL_MS 200
#define TCP_HEARTBEAT_MS 10000
#define UDP_HEARTBEAT_MS 15000
/* The dead-link time: nothing received for this long, or nothing of what
 * was sent taken by the reflector, ends the connection. */
#define DEAD_LINK_MS 60000
/* The wait after an attempt that failed. */
#define FAILED_ATTEMPT_WAIT_MS 5000
/* A link that ends sooner after coming up is followed by a wait that
 * doubles with every such link, so that a reflector that accepts and then
 * drops each login is not hammered; a link that lasted resets it. */
#define SHORT_LINK_MS 10000
#define BACKOFF_FIRST_MS 1000
#define BACKOFF_MAX_MS 60000

void zelk_set_tg(zelk_pvt *p, uint32_t tg, enum zelk_tg_cause cause)
{
	ast_mutex_lock(&p->link.tcp_lock);
	uint32_t previous = p->link.tg;
	p->link.tg = tg;
	if (tg != p->conf.default_tg)
		p->link.tg_changed_ms = zelk_mono_ms();
	p->link.tg_dirty = 1;
	if (tg != previous) {
		/* Who talks on the new group is unknown until its next TalkerStart. */
		zelk_remote_talker_end_locked(p);
		zelk_event_tg(p, tg, previous, cause);
	}
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_kick(p);
}

void zelk_link_seed(zelk_link_shared *link, const zelk_settings *conf)
{
	link->tg = conf->default_tg;
}

void zelk_worker_park(zelk_pvt *p, int parked)
{
	p->link.parked = parked;
	if (parked)
		p->link.downs++;
	else
		p->link.retry_now = 1; /* an operator's up means now, not after a back-off */
	zelk_kick(p);
}

static void close_link(zelk_pvt *p)
{
	zelk_transmission_link_down(p);
	ast_mutex_lock(&p->link.tcp_lock);
	if (p->link.sock >= 0) {
		close(p->link.sock);
		p->link.sock = -1;
	}
	if (p->link.udp >= 0) {
		close(p->link.udp);
		p->link.udp = -1;
	}
	ast_mutex_unlock(&p->link.tcp_lock);
}

/* An audio datagram the link cannot take: counted for zelk show, never
 * logged, as a reflector may send any number of them. */
static void bad_datagram(zelk_pvt *p)
{
	p->stats.rx_bad_datagrams.fetch_add(1, std::memory_order_relaxed);
}

void zelk_worker_queue_opus(zelk_pvt *p)
{
	uint8_t datagram[4096];
	const uint8_t *packet;
	size_t packet_size;

	/* MSG_TRUNC: the datagram's whole length, so one longer than the
	 * buffer is told from one that fits. */
	ssize_t got = recv(p->link.udp, datagram, sizeof(datagram), MSG_TRUNC);
	if (got <= 0)
		return;
	if ((size_t)got > sizeof(datagram)) {
		bad_datagram(p);
		return;
	}
	if (!zelk_parse_udp_audio(datagram, (size_t)got, &packet, &packet_size)) {
		/* Heartbeats and flushes are no audio; an audio type too short
		 * for its header is. */
		if (zelk_udp_type(datagram, (size_t)got) == ZELK_UDP_AUDIO)
			bad_datagram(p);
		return;
	}
	p->link.rx_audio_ms = zelk_mono_ms();
	zelk_udp_header header;
	zelk_read_udp_header(datagram, (size_t)got, &header);
	/* The buffer counts a late or repeated packet itself; one it refuses
	 * is counted here. */
	if (zelk_rx_take(&p->rx, header.seq, packet, packet_size) < 0)
		bad_datagram(p);
}

/* Answers Heartbeats, notes talker messages and drops every other complete
 * frame. False, with the cause noted, when the connection is gone (closed,
 * failed, or the buffer filled with a frame that can never complete). */
static bool read_control(zelk_pvt *p, zelk_link *l)
{
	ssize_t got = recv(p->link.sock, l->rxbuf + l->fill, ZELK_RXBUF_SIZE - l->fill, 0);
	if (got == 0)
		return zelk_link_lost(l, 0, NULL);
	if (got < 0)
		return errno == EAGAIN || errno == EINTR || zelk_link_lost(l, errno, NULL);
	l->fill += (size_t)got;
	l->last_control_rx_ms = zelk_mono_ms();

	/* All frames first, then one move of what is left: a burst of small
	 * frames costs no more than its bytes. A burst of Heartbeats is
	 * answered once. */
	size_t at = 0;
	bool heartbeat = false;
	for (;;) {
		uint16_t type;
		const uint8_t *payload;
		size_t payload_size;
		size_t used = zelk_parse_tcp(l->rxbuf + at, l->fill - at, &type, &payload, &payload_size);
		if (!used)
			break;
		heartbeat |= type == ZELK_MSG_HEARTBEAT;
		zelk_remote_talker_msg(p, type, payload, payload_size);
		at += used;
	}
	zelk_rxbuf_consume(l, at);
	if (heartbeat)
		zelk_send_heartbeat(p);
	if (zelk_frame_never_completes(l))
		return zelk_link_failed(
				l, ZELK_DOWN_PROTOCOL, "frame length %u refused", (unsigned)zelk_frame_length(l));
	return true;
}

static void send_heartbeats(zelk_pvt *p, zelk_link *l, int64_t now_ms)
{
	if (now_ms - l->last_tcp_heartbeat_ms >= TCP_HEARTBEAT_MS) {
		l->last_tcp_heartbeat_ms = now_ms;
		zelk_send_heartbeat(p);
	}
	if (now_ms - l->last_udp_heartbeat_ms >= UDP_HEARTBEAT_MS) {
		zelk_build_udp_heartbeat(&l->heartbeat, p->link.client_id, p->link.udp_seq.fetch_add(1));
		send(p->link.udp, l->heartbeat.data, l->heartbeat.len, MSG_DONTWAIT | MSG_NOSIGNAL);
		l->last_udp_heartbeat_ms = now_ms;
	}
}

static void send_owed_tg(zelk_pvt *p)
{
	ast_mutex_lock(&p->link.tcp_lock);
	bool owed = p->link.tg_dirty;
	p->link.tg_dirty = 0;
	uint32_t tg = p->link.tg;
	ast_mutex_unlock(&p->link.tcp_lock);
	if (!owed)
		return;

	zelk_buf msg = {};
	zelk_build_select_tg(&msg, tg);
	zelk_tcp_send(p, ZELK_MSG_SELECT_TG, msg.data, msg.len);
	zelk_buf_free(&msg);
	ast_log(LOG_NOTICE, "ZELK/%s: operator TG set to %u\n", p->label, (unsigned)tg);
}

static void auto_revert(zelk_pvt *p, int64_t now_ms)
{
	if (p->conf.tg_timeout <= 0)
		return;
	ast_mutex_lock(&p->link.tcp_lock);
	bool due = p->link.tg != p->conf.default_tg &&
			now_ms - p->link.tg_changed_ms >= (int64_t)p->conf.tg_timeout * 1000;
	ast_mutex_unlock(&p->link.tcp_lock);
	if (!due)
		return;
	ast_log(LOG_NOTICE, "ZELK/%s: TG auto-revert to default %u (%d s timeout)\n", p->label,
			(unsigned)p->conf.default_tg, (int)p->conf.tg_timeout);
	zelk_set_tg(p, p->conf.default_tg, ZELK_TG_TIMEOUT);
	zelk_events_flush();
}

/* What ends a link that is up, at every turn; false with the cause noted. */
static bool link_alive(zelk_pvt *p, zelk_link *l)
{
	int err = p->link.send_failed;

	if (err == EAGAIN)
		return zelk_link_failed(
				l, ZELK_DOWN_LOST, "the reflector takes no data: a message could not be queued");
	if (err)
		return zelk_link_lost(l, err, NULL);
	if (zelk_outq_stuck(p, l, DEAD_LINK_MS))
		return zelk_link_failed(l, ZELK_DOWN_LOST, "the reflector took no data for %d s", DEAD_LINK_MS / 1000);
	/* A peer that vanished without closing would otherwise look connected
	 * for as long as the kernel retries. */
	if (zelk_mono_ms() - l->last_control_rx_ms >= DEAD_LINK_MS)
		return zelk_link_failed(l, ZELK_DOWN_HEARTBEAT, "nothing received for %d s", DEAD_LINK_MS / 1000);
	return true;
}

/* Runs the link until it ends, and notes why, or until the hang-up or the
 * operator's parking ends it. */
static void run_link(zelk_pvt *p, zelk_link *l)
{
	l->last_control_rx_ms = l->last_tcp_heartbeat_ms = l->last_udp_heartbeat_ms = zelk_mono_ms();

	while (p->link.running && !zelk_parked(p)) {
		struct pollfd pfd[3] = { { p->link.sock, POLLIN, 0 }, { p->link.udp, POLLIN, 0 },
			{ p->link.kick_fd, POLLIN, 0 } };
		int events = poll(pfd, 3, POLL_MS);
		int64_t now_ms = zelk_mono_ms();

		zelk_transmission_expire_hold(p, ZELK_STOP_WORKER_HOLD_EXPIRED);
		if (events > 0) {
			if (pfd[2].revents)
				zelk_kick_drain(p);
			if (pfd[0].revents && !read_control(p, l))
				return;
			if (pfd[1].revents & POLLERR) {
				int err = 0;
				socklen_t len = sizeof(err);
				getsockopt(p->link.udp, SOL_SOCKET, SO_ERROR, &err, &len);
				zelk_link_failed(l, ZELK_DOWN_LOST, "audio socket failed: %s", strerror(err));
				return;
			}
			if (pfd[1].revents & POLLIN)
				zelk_worker_queue_opus(p);
		}
		if (!link_alive(p, l))
			return;
		/* After the link's own check: a talk on a link gone silent ends
		 * with the link. */
		zelk_remote_talker_check_silence(p);
		send_heartbeats(p, l, now_ms);
		send_owed_tg(p);
		auto_revert(p, now_ms);
		zelk_proc_reclaim(p);
	}
}

/* Waits until the operator lets the link up again; false when the worker
 * is to end. */
static bool park(zelk_pvt *p, zelk_link *l)
{
	close_link(p);
	zelk_link_state_down(p, l);
	zelk_link_run_over(l);
	p->link.downs_seen = p->link.downs;
	for (;;) {
		zelk_kick_drain(p);
		if (!p->link.running)
			return false;
		if (!p->link.parked)
			return true;
		struct pollfd kick = { p->link.kick_fd, POLLIN, 0 };
		poll(&kick, 1, -1);
	}
}

static void *worker(void *data)
{
	zelk_pvt *p = (zelk_pvt *)data;
	zelk_link *l = (zelk_link *)ast_calloc(1, sizeof(*l));
	int64_t backoff_ms = 0;

	if (l)
		l->rxbuf = (uint8_t *)ast_malloc(ZELK_RXBUF_SIZE);
	if (!l || !l->rxbuf) {
		ast_log(LOG_ERROR, "ZELK/%s: cannot start worker thread\n", p->label);
		if (l)
			ast_free(l);
		return NULL;
	}

	while (p->link.running) {
		zelk_proc_reclaim(p);
		if (zelk_parked(p)) {
			if (!park(p, l))
				break;
			backoff_ms = 0;
			continue;
		}
		/* A retry asked for before this attempt is answered by it. */
		p->link.retry_now = 0;
		if (!zelk_worker_connect(p, l)) {
			/* The wait runs from the failure, not from the end of its
			 * report, which logs, flushes events and may wait on locks
			 * that other threads hold. */
			int64_t failed_at = zelk_mono_ms();
			zelk_link_state_down(p, l);
			zelk_link_nap(p, failed_at + FAILED_ATTEMPT_WAIT_MS);
			continue;
		}
		/* The new connection numbers its packets afresh. */
		zelk_rx_restart(&p->rx);
		int64_t up_at = zelk_mono_ms();
		zelk_link_state_up(p);
		/* After the link's Connected, so a dashboard sees the link before
		 * the transmission that a held key opens on it. */
		zelk_transmission_link_up(p);
		run_link(p, l);
		close_link(p);
		int64_t ended_at = zelk_mono_ms();
		bool lasted = ended_at - up_at >= SHORT_LINK_MS;
		if (lasted)
			zelk_link_run_over(l);
		zelk_link_state_down(p, l);
		if (lasted || !p->link.running || zelk_parked(p))
			backoff_ms = 0;
		else if (!backoff_ms)
			backoff_ms = BACKOFF_FIRST_MS;
		else
			backoff_ms = backoff_ms * 2 < BACKOFF_MAX_MS ? backoff_ms * 2 : BACKOFF_MAX_MS;
		if (backoff_ms && zelk_link_nap(p, ended_at + backoff_ms) == ZELK_WAIT_READY)
			backoff_ms = 0;
	}
	zelk_link_state_down(p, l);

	zelk_buf_free(&l->heartbeat);
	ast_free(l->rxbuf);
	ast_free(l);
	return NULL;
}

void zelk_worker_start(zelk_pvt *p)
{
	p->link.running = 1;
	if (ast_pthread_create_background(&p->link.thread, NULL, worker, p)) {
		ast_log(LOG_ERROR, "ZELK/%s: cannot start worker thread\n", p->label);
		p->link.running = 0;
		p->link.thread = AST_PTHREADT_NULL;
	}
}

void zelk_worker_stop(zelk_pvt *p)
{
	/* The kick ends whatever wait the worker is in, and every wait looks at
	 * `running` first: no other thread touches the worker's sockets. */
	p->link.running = 0;
	zelk_kick(p);
	if (p->link.thread != AST_PTHREADT_NULL) {
		pthread_join(p->link.thread, NULL);
		p->link.thread = AST_PTHREADT_NULL;
	}
}
