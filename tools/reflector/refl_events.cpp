/* The event log: appended by the server thread and by injections, read by
 * tests through copies, counts and waits. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "copy_text.h"
#include "refl_internal.h"

// Keeps events in a deque under absolute indexes: event_base is the index of the front, so an
// index keeps its meaning after older events are dropped. refl_log appends with the server's lock
// already held and wakes the waiters; the mark, copy, count and wait functions take the lock
// themselves and must be called without it. A test can take a mark, cause something, and pass the
// mark as from to see only what came after. Formatting works on a single event and needs no lock.
int64_t refl_clock_us(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int64_t refl_elapsed_us(const refl_server *r)
{
	return refl_clock_us() - r->start_us;
}

void refl_log(refl_server *r, const refl_conn *c, int dir, int transport, uint16_t type, uint32_t tg, uint16_t seq,
		size_t size, const char *text)
{
	refl_event ev;
	memset(&ev, 0, sizeof ev);
	ev.index = r->event_base + r->events.size();
	ev.time_us = refl_elapsed_us(r);
	if (c) {
		ev.conn = c->id;
		ev.client_id = c->client_id;
		zelk_copy_text(ev.login, sizeof ev.login, c->login);
	}
	ev.dir = dir;
	ev.transport = transport;
	ev.type = type;
	ev.tg = tg;
	ev.seq = seq;
	ev.size = size;
	zelk_copy_text(ev.text, sizeof ev.text, text);
	r->events.push_back(ev);
	// A limit of 0 keeps everything. One event came in, so dropping one is enough, and event_base
	// rises with it: with a limit of 3, the fourth event removes index 0 and leaves 1 to 3.
	if (r->event_limit && r->events.size() > r->event_limit) {
		r->events.pop_front();
		r->event_base++;
	}
	// Runs under the lock, so a callback that calls refl_count or another function taking it would
	// deadlock.
	if (r->on_event)
		r->on_event(&ev, r->on_event_arg);
	pthread_cond_broadcast(&r->changed);
}

// Zero or NULL fields of the pattern match anything, so it cannot ask for conn 0, which events
// logged without a connection carry.
static int matches(const refl_match *m, const refl_event *ev)
{
	if (!m)
		return 1;
	if (m->login && strcmp(m->login, ev->login) != 0)
		return 0;
	if (m->conn && m->conn != ev->conn)
		return 0;
	if (m->dir && m->dir != ev->dir)
		return 0;
	if (m->transport && m->transport != ev->transport)
		return 0;
	if (m->type && m->type != ev->type)
		return 0;
	return 1;
}

/* Position in the deque of the first event with index >= from. */
static size_t start_pos(const refl_server *r, uint64_t from)
{
	// With event_base 10, from 12 gives position 2 and from 4 gives 0: events already dropped are
	// passed over without notice.
	return from <= r->event_base ? 0 : (size_t)(from - r->event_base);
}

uint64_t refl_event_mark(refl_server *r)
{
	pthread_mutex_lock(&r->lock);
	// The index that the next event will get.
	uint64_t mark = r->event_base + r->events.size();
	pthread_mutex_unlock(&r->lock);
	return mark;
}

size_t refl_events(refl_server *r, const refl_match *m, uint64_t from, refl_event *out, size_t max)
{
	size_t copied = 0;
	pthread_mutex_lock(&r->lock);
	for (size_t i = start_pos(r, from); i < r->events.size() && copied < max; i++)
		if (matches(m, &r->events[i]))
			out[copied++] = r->events[i];
	pthread_mutex_unlock(&r->lock);
	return copied;
}

size_t refl_count(refl_server *r, const refl_match *m, uint64_t from)
{
	size_t count = 0;
	pthread_mutex_lock(&r->lock);
	for (size_t i = start_pos(r, from); i < r->events.size(); i++)
		count += matches(m, &r->events[i]);
	pthread_mutex_unlock(&r->lock);
	return count;
}

struct timespec refl_deadline_after(int timeout_ms)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	ts.tv_sec += timeout_ms / 1000;
	ts.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
	// Both parts are below one second, so one carry is enough: 700 ms plus the 500 ms of a 2500 ms
	// timeout make 1200 ms, hence one more second and 200 ms left.
	if (ts.tv_nsec >= 1000000000L) {
		ts.tv_sec++;
		ts.tv_nsec -= 1000000000L;
	}
	return ts;
}

int refl_wait_event(refl_server *r, const refl_match *m, uint64_t from, int timeout_ms, refl_event *out)
{
	// An absolute time, so wake-ups for events that do not match cannot lengthen the wait.
	struct timespec deadline = refl_deadline_after(timeout_ms);
	int found = -1;
	pthread_mutex_lock(&r->lock);
	uint64_t next = from;
	for (;;) {
		for (size_t i = start_pos(r, next); i < r->events.size(); i++) {
			if (matches(m, &r->events[i])) {
				if (out)
					*out = r->events[i];
				found = 0;
				break;
			}
		}
		if (found == 0)
			break;
		// All events before this index have been examined. The wait gives up the lock atomically,
		// so one logged after the scan is found from here on.
		next = r->event_base + r->events.size();
		if (pthread_cond_timedwait(&r->changed, &r->lock, &deadline) == ETIMEDOUT)
			break;
	}
	pthread_mutex_unlock(&r->lock);
	return found;
}

static const char *tcp_name(uint16_t type)
{
	switch (type) {
	case ZELK_MSG_HEARTBEAT:
		return "Heartbeat";
	case ZELK_MSG_PROTO_VER:
		return "ProtoVer";
	case ZELK_MSG_AUTH_CHALLENGE:
		return "AuthChallenge";
	case ZELK_MSG_AUTH_RESPONSE:
		return "AuthResponse";
	case ZELK_MSG_AUTH_OK:
		return "AuthOk";
	case ZELK_MSG_ERROR:
		return "Error";
	case ZELK_MSG_SERVER_INFO:
		return "ServerInfo";
	case ZELK_MSG_TALKER_START:
		return "TalkerStart";
	case ZELK_MSG_TALKER_STOP:
		return "TalkerStop";
	case ZELK_MSG_SELECT_TG:
		return "SelectTG";
	case ZELK_MSG_TG_MONITOR:
		return "TgMonitor";
	case ZELK_MSG_NODE_INFO:
		return "NodeInfo";
	default:
		return "unknown";
	}
}

static const char *udp_name(uint16_t type)
{
	switch (type) {
	case ZELK_UDP_HEARTBEAT:
		return "UdpHeartbeat";
	case ZELK_UDP_AUDIO:
		return "UdpAudio";
	case ZELK_UDP_FLUSH:
		return "UdpFlush";
	default:
		return "unknown";
	}
}

static const char *conn_name(uint16_t type)
{
	switch (type) {
	case REFL_EV_ACCEPT:
		return "accept";
	case REFL_EV_AUTH_OK:
		return "login accepted";
	case REFL_EV_AUTH_FAIL:
		return "login refused";
	case REFL_EV_CLOSE:
		return "close";
	case REFL_EV_UDP_LEARNT:
		return "udp address learnt";
	case REFL_EV_UDP_DROP:
		return "datagram dropped";
	case REFL_EV_INJECTED:
		return "injected bytes";
	case REFL_EV_DEAF:
		return "stops reading";
	default:
		return "unknown";
	}
}

/* Notes carry what nodes and tests sent (logins, callsigns, NodeInfo):
 * control bytes are written \xNN, so that a line stays one line and
 * a terminal takes no command from it. */
static std::string printable(const char *text)
{
	std::string out;
	for (const char *p = text; *p; p++) {
		unsigned char ch = (unsigned char)*p;
		// The backslash is escaped too, so that a sent "\x0a" cannot be mistaken for an escaped
		// newline. The unsigned type matters: bytes from 0x80 up, as in UTF-8, would be negative
		// as signed char and fall under the first test.
		if (ch < 0x20 || ch == 0x7f || ch == '\\') {
			char hex[8];
			snprintf(hex, sizeof hex, "\\x%02x", ch);
			out += hex;
		} else {
			out += (char)ch;
		}
	}
	return out;
}

void refl_event_format(const refl_event *ev, char *line, size_t capacity)
{
	const char *name = ev->transport == REFL_TCP ? tcp_name(ev->type)
			: ev->transport == REFL_UDP  ? udp_name(ev->type)
						     : conn_name(ev->type);
	const char *dir = ev->transport == REFL_CONN ? "--" : ev->dir == REFL_RX ? "<-" : "->";
	snprintf(line, capacity, "%9.3f #%d %s %s %s(%u) tg=%u seq=%u size=%zu%s%s", ev->time_us / 1e6, ev->conn,
			ev->login[0] ? printable(ev->login).c_str() : "-", dir, name, (unsigned)ev->type,
			(unsigned)ev->tg, (unsigned)ev->seq, ev->size, ev->text[0] ? " " : "",
			printable(ev->text).c_str());
}
