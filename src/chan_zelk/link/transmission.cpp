/* A transmission's start, hold and stop. Runs on the PBX thread (key,
 * un-key, voice keying, the write path's hold check, hang-up) and on the
 * link worker (its own hold check, the link's coming up and going down);
 * tcp_lock makes each transition one step.
 *
 * The state changes only here, each change one transition:
 *   IDLE      -> KEYED      key, or the link coming up with the key held (open_locked)
 *   KEYED     -> HOLD       the last key let go, with a hold (hold_locked)
 *   HOLD      -> KEYED      a key within the hold (resume_locked)
 *   KEYED, HOLD -> IDLE     un-key without a hold, hold expiry (close_locked)
 *   KEYED     -> TIMED_OUT  tx_timeout with the key held (close_locked)
 *   TIMED_OUT -> IDLE       the key released (release_locked)
 *   KEYED, HOLD -> IDLE     link loss, without a TalkerStop (lost_locked)
 *   KEYED, HOLD -> IDLE     hang-up, the TalkerStop alone (zelk_transmission_end) */
#include <sys/socket.h>

#include "core/mono_clock.h"
#include "link/control.h"
#include "link/events.h"
#include "protocol.h"
#include "link/transmission.h"
#include "link/tx_limits.h"

static int open_state(const zelk_pvt *p)
{
	return p->transmission.state == ZELK_TX_KEYED || p->transmission.state == ZELK_TX_HOLD;
}

/* IDLE to KEYED: TalkerStart. The caller holds tcp_lock. */
static void open_locked(zelk_pvt *p)
{
	zelk_buf b = {};
	uint32_t tg = p->link.tg.load();
	unsigned long starts;

	zelk_build_talker_start(&b, tg, p->conf.callsign);
	zelk_tcp_send(p, ZELK_MSG_TALKER_START, b.data, b.len);
	zelk_buf_free(&b);
	p->transmission.state = ZELK_TX_KEYED;
	p->transmission.started_ms = zelk_mono_ms();
	zelk_event_talker(p, ZELK_TALK_TX, 1, tg, p->conf.callsign);
	starts = (unsigned long)(p->stats.starts.fetch_add(1) + 1);
	ast_log(LOG_NOTICE, "ZELK/%s: TX TalkerStart tg=%u (start#%lu)\n", p->label, tg, starts);
}

/* An open transmission to IDLE, or to TIMED_OUT when tx_timeout cuts it
 * with the key held: sends TalkerStop and its UdpFlush, ends the talker,
 * counts and logs the stop. The caller holds tcp_lock, which makes its test
 * and the stop one step. */
static void close_locked(zelk_pvt *p, enum zelk_stop_cause cause)
{
	zelk_buf b = {};
	uint32_t tg = p->link.tg.load();
	unsigned long stops;

	zelk_build_talker_stop(&b, tg, p->conf.callsign);
	zelk_tcp_send(p, ZELK_MSG_TALKER_STOP, b.data, b.len);
	if (p->link.udp >= 0) {
		zelk_build_udp_flush(&b, p->link.client_id.load(), p->link.udp_seq.fetch_add(1));
		send(p->link.udp, b.data, b.len, MSG_DONTWAIT | MSG_NOSIGNAL);
	}
	zelk_buf_free(&b);
	p->transmission.state =
			cause == ZELK_STOP_TIMEOUT && p->transmission.keyed.load() ? ZELK_TX_TIMED_OUT : ZELK_TX_IDLE;
	if (cause == ZELK_STOP_TIMEOUT)
		zelk_event_talker_ended(p, ZELK_TALK_TX, tg, p->conf.callsign, "timeout");
	else
		zelk_event_talker(p, ZELK_TALK_TX, 0, tg, p->conf.callsign);
	stops = (unsigned long)(p->stats.stops.fetch_add(1) + 1);
	switch (cause) {
	case ZELK_STOP_UNKEY:
		ast_log(LOG_NOTICE, "ZELK/%s: TX TalkerStop tg=%u (stop#%lu)\n", p->label, tg, stops);
		break;
	case ZELK_STOP_HOLD_EXPIRED:
		ast_log(LOG_NOTICE, "ZELK/%s: TX TalkerStop (hold expired) tg=%u (stop#%lu)\n", p->label, tg, stops);
		break;
	case ZELK_STOP_WORKER_HOLD_EXPIRED:
		ast_log(LOG_NOTICE, "ZELK/%s: TX TalkerStop (worker, hold expired) tg=%u (stop#%lu)\n", p->label, tg,
				stops);
		break;
	case ZELK_STOP_TIMEOUT:
		ast_log(LOG_NOTICE,
				"ZELK/%s: TX TalkerStop (tx_timeout of %d s reached; release the key to transmit again) "
				"tg=%u (stop#%lu)\n",
				p->label, (int)p->conf.tx_timeout, tg, stops);
		break;
	}
}

/* KEYED to HOLD, or a HOLD's hold re-armed: tx_hold ms from now. The
 * caller holds tcp_lock. */
static void hold_locked(zelk_pvt *p)
{
	p->transmission.state = ZELK_TX_HOLD;
	p->transmission.hold_until_ms = zelk_mono_ms() + p->conf.tx_hold;
}

/* HOLD to KEYED: a key within the hold resumes the same transmission. The
 * caller holds tcp_lock. */
static void resume_locked(zelk_pvt *p)
{
	p->transmission.state = ZELK_TX_KEYED;
}

/* Nothing holds the key any more: the release a time-out waits for, the
 * hold of an open transmission, or its stop without a hold. A second
 * un-key re-arms the hold. The caller holds tcp_lock. */
static void release_locked(zelk_pvt *p)
{
	if (p->transmission.state == ZELK_TX_TIMED_OUT)
		p->transmission.state = ZELK_TX_IDLE;
	if (!open_state(p))
		return;
	if (p->conf.tx_hold > 0)
		hold_locked(p);
	else
		close_locked(p, ZELK_STOP_UNKEY);
}

/* An open transmission to IDLE with its connection: no TalkerStop, which
 * the dead connection cannot carry. A dashboard that saw the Start sees
 * its Stop, before the link's Down, and the next Start opens a new one.
 * The caller holds tcp_lock. */
static void lost_locked(zelk_pvt *p)
{
	if (!open_state(p))
		return;
	ast_log(LOG_NOTICE, "ZELK/%s: TX transmission ended with the link tg=%u\n", p->label, p->link.tg.load());
	zelk_event_talker_ended(p, ZELK_TALK_TX, p->link.tg.load(), p->conf.callsign, "link");
	p->transmission.state = ZELK_TX_IDLE;
}

/* A start the loop guard refuses is logged the first time of a run of
 * refusals; zelk show counts them all. The caller holds tcp_lock. */
static int refuse_locked(zelk_pvt *p)
{
	p->stats.tx_loop_refusals++;
	if (p->transmission.loop_refused)
		return 0;
	p->transmission.loop_refused = 1;
	return 1;
}

void zelk_transmission_key(zelk_pvt *p, unsigned source)
{
	char peer[sizeof(p->chan_name)] = "";
	int loop = zelk_loop_guard(p, peer, sizeof(peer));
	int refused = 0;
	uint32_t tg;

	ast_mutex_lock(&p->link.tcp_lock);
	p->transmission.keyed |= (uint8_t)source;
	if (source & ZELK_KEY_VOX)
		p->transmission.vox_until_ms = zelk_mono_ms() + p->conf.vox_hang;
	tg = p->link.tg.load();
	if (p->transmission.state == ZELK_TX_HOLD) {
		resume_locked(p);
	} else if (p->transmission.state == ZELK_TX_IDLE) {
		if (loop)
			refused = refuse_locked(p);
		else if (p->link.connected.load())
			open_locked(p);
	}
	if (!loop)
		p->transmission.loop_refused = 0;
	ast_mutex_unlock(&p->link.tcp_lock);
	if (refused)
		ast_log(LOG_WARNING,
				"ZELK/%s: TX refused: bridged to %s, linked to the same reflector and tg=%u, which would "
				"send every transmission back (loop guard)\n",
				p->label, peer, (unsigned)tg);
	zelk_events_flush();
}

/* source no longer holds the key; once nothing does, the release. The
 * caller holds tcp_lock. */
static void unkey_locked(zelk_pvt *p, unsigned source)
{
	p->transmission.keyed &= (uint8_t)~source;
	if (!p->transmission.keyed.load())
		release_locked(p);
}

void zelk_transmission_unkey(zelk_pvt *p, unsigned source)
{
	ast_mutex_lock(&p->link.tcp_lock);
	unkey_locked(p, source);
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_events_flush();
}

int zelk_transmission_vox_frame(zelk_pvt *p, int voice)
{
	ast_mutex_lock(&p->link.tcp_lock);
	int held = (p->transmission.keyed.load() & ZELK_KEY_VOX) != 0;
	if (held && voice)
		p->transmission.vox_until_ms = zelk_mono_ms() + p->conf.vox_hang;
	ast_mutex_unlock(&p->link.tcp_lock);
	return held;
}

/* The caller holds tcp_lock; only the worker replaces udp, and it does so
 * under that lock. */
static int sending_locked(const zelk_pvt *p)
{
	return p->transmission.state == ZELK_TX_KEYED && p->link.udp >= 0;
}

int zelk_transmission_sending(zelk_pvt *p)
{
	ast_mutex_lock(&p->link.tcp_lock);
	int sending = sending_locked(p);
	ast_mutex_unlock(&p->link.tcp_lock);
	return sending;
}

int zelk_transmission_send_audio(zelk_pvt *p, const uint8_t *packet, size_t size)
{
	zelk_buf *b = &p->transmission.datagram;
	int sent = 0;

	ast_mutex_lock(&p->link.tcp_lock);
	if (sending_locked(p)) {
		/* The datagram is built in the channel's own buffer, which keeps
		 * its room from frame to frame: no frame allocates. */
		zelk_build_udp_audio(b, p->link.client_id.load(), p->link.udp_seq.fetch_add(1), packet, size);
		if (b->len) {
			send(p->link.udp, b->data, b->len, MSG_DONTWAIT | MSG_NOSIGNAL);
			sent = 1;
		}
	}
	ast_mutex_unlock(&p->link.tcp_lock);
	return sent;
}

void zelk_transmission_link_up(zelk_pvt *p)
{
	ast_mutex_lock(&p->link.tcp_lock);
	p->link.connected = 1;
	/* The key's last verdict of the loop guard stands until it is taken
	 * again: the worker looks at no bridge. */
	if (p->transmission.keyed.load() && p->transmission.state == ZELK_TX_IDLE && !p->transmission.loop_refused)
		open_locked(p);
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_events_flush();
}

void zelk_transmission_link_down(zelk_pvt *p)
{
	ast_mutex_lock(&p->link.tcp_lock);
	p->link.connected = 0;
	lost_locked(p);
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_events_flush();
}

/* The write path looks at every frame and the worker at every turn, so the
 * stop comes even when the PBX stops writing (as a caller that sends no
 * packets in its pauses makes it do); whichever takes tcp_lock first makes
 * it. */
void zelk_transmission_expire_hold(zelk_pvt *p, enum zelk_stop_cause cause)
{
	int changed = 0;

	ast_mutex_lock(&p->link.tcp_lock);
	int64_t now_ms = zelk_mono_ms();
	if ((p->transmission.keyed.load() & ZELK_KEY_VOX) && now_ms >= p->transmission.vox_until_ms) {
		unkey_locked(p, ZELK_KEY_VOX);
		changed = 1;
	}
	if (p->transmission.state == ZELK_TX_HOLD && now_ms >= p->transmission.hold_until_ms) {
		close_locked(p, cause);
		changed = 1;
	}
	if (p->transmission.state == ZELK_TX_KEYED && p->conf.tx_timeout > 0 &&
			now_ms - p->transmission.started_ms >= (int64_t)p->conf.tx_timeout * 1000) {
		close_locked(p, ZELK_STOP_TIMEOUT);
		p->stats.tx_timeouts++;
		changed = 1;
	}
	ast_mutex_unlock(&p->link.tcp_lock);
	/* Runs at every write: only a change has events to send. */
	if (changed)
		zelk_events_flush();
}

void zelk_transmission_end(zelk_pvt *p)
{
	ast_mutex_lock(&p->link.tcp_lock);
	/* No hold outlives the transmission: the worker, still running until
	 * the record is destroyed, must not find one to stop. */
	if (open_state(p)) {
		zelk_buf stop = {};
		zelk_build_talker_stop(&stop, p->link.tg, p->conf.callsign);
		zelk_tcp_send(p, ZELK_MSG_TALKER_STOP, stop.data, stop.len);
		zelk_buf_free(&stop);
		p->transmission.state = ZELK_TX_IDLE;
		zelk_event_talker(p, ZELK_TALK_TX, 0, p->link.tg, p->conf.callsign);
	}
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_events_flush();
}

enum zelk_tx_state zelk_transmission_state(zelk_pvt *p)
{
	ast_mutex_lock(&p->link.tcp_lock);
	enum zelk_tx_state state = (enum zelk_tx_state)p->transmission.state;
	ast_mutex_unlock(&p->link.tcp_lock);
	return state;
}
