/* A transmission's start, hold and stop. Runs on the PBX thread (key,
 * un-key, voice keying, the write path's hold check, hang-up) and on the
 * link worker (its own hold check, the link's coming up and going down);
 * tcp_lock makes each transition one step. */
#include <sys/socket.h>

#include "link/control.h"
#include "link/events.h"
#include "protocol.h"
#include "link/transmission.h"
#include "link/tx_limits.h"

/* The caller holds tcp_lock. */
static void transmission_start_locked(zelk_pvt *p)
{
	zelk_buf b = {};
	uint32_t tg = p->link.tg.load();
	unsigned long starts;

	zelk_build_talker_start(&b, tg, p->conf.callsign);
	zelk_tcp_send(p, ZELK_MSG_TALKER_START, b.data, b.len);
	zelk_buf_free(&b);
	p->transmission.active = 1;
	p->transmission.started = ast_tvnow();
	zelk_event_talker(p, ZELK_TALK_TX, 1, tg, p->conf.callsign);
	starts = (unsigned long)(p->stats.starts.fetch_add(1) + 1);
	ast_log(LOG_NOTICE, "ZELK/%s: TX TalkerStart tg=%u (start#%lu)\n", p->label, tg, starts);
}

/* Sends TalkerStop and its UdpFlush, ends the talker, counts and logs the
 * stop. The caller holds tcp_lock, which makes its test and the stop one
 * step. */
static void transmission_stop_locked(zelk_pvt *p, enum zelk_stop_cause cause)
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
	p->transmission.active = 0;
	p->transmission.hold_pending = 0;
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

static struct timeval ms_from_now(int32_t ms)
{
	struct timeval span = { ms / 1000, (ms % 1000) * 1000 };
	return ast_tvadd(ast_tvnow(), span);
}

/* Nothing holds the key any more. A second un-key re-arms the hold. The
 * caller holds tcp_lock. */
static void release_locked(zelk_pvt *p)
{
	/* The release a time-out waits for. */
	p->transmission.timed_out = 0;
	if (!p->transmission.active || !p->link.connected.load())
		return;
	if (p->conf.tx_hold > 0) {
		p->transmission.hold_pending = 1;
		p->transmission.hold_until = ms_from_now(p->conf.tx_hold);
	} else {
		transmission_stop_locked(p, ZELK_STOP_UNKEY);
	}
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
	if (source & ZELK_KEY_VOX) {
		p->transmission.vox_until = ms_from_now(p->conf.vox_hang);
		p->transmission.vox_state = ZELK_VOX_TALKING;
	}
	tg = p->link.tg.load();
	/* A key within the hold resumes the same transmission. */
	if (p->transmission.hold_pending) {
		p->transmission.hold_pending = 0;
	} else if (!p->transmission.active && !p->transmission.timed_out) {
		if (loop)
			refused = refuse_locked(p);
		else if (p->link.connected.load())
			transmission_start_locked(p);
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

void zelk_transmission_unkey(zelk_pvt *p, unsigned source)
{
	ast_mutex_lock(&p->link.tcp_lock);
	p->transmission.keyed &= (uint8_t)~source;
	if (!p->transmission.keyed.load())
		release_locked(p);
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_events_flush();
}

int zelk_transmission_vox_frame(zelk_pvt *p, int voice)
{
	ast_mutex_lock(&p->link.tcp_lock);
	int held = (p->transmission.keyed.load() & ZELK_KEY_VOX) != 0;
	if (held && voice) {
		p->transmission.vox_until = ms_from_now(p->conf.vox_hang);
		p->transmission.vox_state = ZELK_VOX_TALKING;
	} else if (held) {
		p->transmission.vox_state = ZELK_VOX_HANG;
	}
	ast_mutex_unlock(&p->link.tcp_lock);
	return held;
}

/* The caller holds tcp_lock; only the worker replaces udp, and it does so
 * under that lock. */
static int sending_locked(const zelk_pvt *p)
{
	return p->transmission.active && !p->transmission.hold_pending && p->link.udp >= 0;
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
	if (p->transmission.keyed.load() && !p->transmission.active && !p->transmission.timed_out &&
			!p->transmission.loop_refused)
		transmission_start_locked(p);
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_events_flush();
}

void zelk_transmission_link_down(zelk_pvt *p)
{
	ast_mutex_lock(&p->link.tcp_lock);
	p->link.connected = 0;
	if (p->transmission.active) {
		/* A dashboard that saw the Start sees its Stop, before the
		 * link's Down, and the next Start opens a new one. */
		ast_log(LOG_NOTICE, "ZELK/%s: TX transmission ended with the link tg=%u\n", p->label,
				p->link.tg.load());
		zelk_event_talker_ended(p, ZELK_TALK_TX, p->link.tg.load(), p->conf.callsign, "link");
	}
	p->transmission.active = 0;
	p->transmission.hold_pending = 0;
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
	if ((p->transmission.keyed.load() & ZELK_KEY_VOX) &&
			ast_tvdiff_ms(ast_tvnow(), p->transmission.vox_until) >= 0) {
		p->transmission.keyed &= (uint8_t)~ZELK_KEY_VOX;
		p->transmission.vox_state = ZELK_VOX_IDLE;
		if (!p->transmission.keyed.load())
			release_locked(p);
		changed = 1;
	}
	if (p->transmission.hold_pending && ast_tvdiff_ms(ast_tvnow(), p->transmission.hold_until) >= 0) {
		transmission_stop_locked(p, cause);
		changed = 1;
	}
	if (p->transmission.active && !p->transmission.hold_pending && p->conf.tx_timeout > 0 &&
			ast_tvdiff_ms(ast_tvnow(), p->transmission.started) >= (int64_t)p->conf.tx_timeout * 1000) {
		transmission_stop_locked(p, ZELK_STOP_TIMEOUT);
		p->stats.tx_timeouts++;
		p->transmission.timed_out = p->transmission.keyed.load() != 0;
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
	if (p->transmission.active && p->link.connected) {
		zelk_buf stop = {};
		zelk_build_talker_stop(&stop, p->link.tg, p->conf.callsign);
		zelk_tcp_send(p, ZELK_MSG_TALKER_STOP, stop.data, stop.len);
		zelk_buf_free(&stop);
		p->transmission.active = 0;
		zelk_event_talker(p, ZELK_TALK_TX, 0, p->link.tg, p->conf.callsign);
	}
	/* No hold outlives the transmission: the worker, still running until
	 * the record is destroyed, must not find one to stop. */
	p->transmission.hold_pending = 0;
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_events_flush();
}

enum zelk_tx_state zelk_transmission_state(zelk_pvt *p)
{
	enum zelk_tx_state state = ZELK_TX_IDLE;

	ast_mutex_lock(&p->link.tcp_lock);
	if (p->transmission.timed_out)
		state = ZELK_TX_TIMED_OUT;
	else if (p->transmission.active && p->transmission.hold_pending)
		state = ZELK_TX_HOLD;
	else if (p->transmission.active)
		state = ZELK_TX_KEYED;
	ast_mutex_unlock(&p->link.tcp_lock);
	return state;
}
