/* Manager events: formatting at the change, a module-wide queue, and the
 * sending once the changing thread has let go of the driver's locks.
 *
 * queue_lock guards the queue and the sending flag. It is taken last, after
 * any record lock, held for a copy only, and never held while an event is
 * sent or another lock is taken. */
#include <stdio.h>
#include <string.h>

#include "link/events.h"
#include "link/link_wait.h"
#include "core/rate_limit.h"
#include "core/text.h"

/* Room for the longest event: section, channel name, reflector host and
 * port, callsign and the fixed keys. */
#define BODY_MAX 512
/* Events waiting while one thread sends; a burst from a reflector is sent
 * by the thread that reads it, message by message, so the queue stays short. */
#define QUEUE_SIZE 64

typedef struct queued_event {
	const char *name; /* a literal */
	int category;     /* EVENT_FLAG_ */
	char body[BODY_MAX];
} queued_event;

static queued_event queue[QUEUE_SIZE];
static unsigned queue_first;   /* oldest */
static unsigned queue_count;   /* waiting */
static unsigned queue_dropped; /* lost to a full queue since the last report */
/* The reports of lost events: a flood of reflector messages makes them. */
static zelk_rate_limit drop_log;
static int queue_sending; /* a thread is sending the queue */
AST_MUTEX_DEFINE_STATIC(queue_lock);

static const char *down_reason_text(enum zelk_link_state state)
{
	switch (state) {
	case ZELK_LINK_UNREPORTED:
	case ZELK_LINK_CONNECTED:
		break;
	case ZELK_DOWN_LOGIN_REFUSED:
		return "login refused";
	case ZELK_DOWN_PROTOCOL:
		return "protocol error";
	case ZELK_DOWN_HEARTBEAT:
		return "heartbeat lost";
	case ZELK_DOWN_OPERATOR:
		return "operator";
	case ZELK_DOWN_HANGUP:
		return "hangup";
	case ZELK_DOWN_LOST:
		return "connection lost";
	case ZELK_DOWN_UNREACHABLE:
		return "unreachable";
	}
	return "";
}

static const char *tg_cause_text(enum zelk_tg_cause cause)
{
	switch (cause) {
	case ZELK_TG_OPERATOR:
		return "operator";
	case ZELK_TG_REVERT:
		return "revert";
	case ZELK_TG_TIMEOUT:
		return "timeout";
	case ZELK_TG_UP:
		return "up";
	}
	return "";
}

/* A value ends at its CRLF, so every text from a configuration, a dial
 * string or the reflector goes through here: no line of its own, no byte a
 * client could take for one. */
static void queue_event(const char *name, int category, const zelk_pvt *p, const char *fields)
{
	char section[sizeof(p->conf.name)];
	char channel[sizeof(p->chan_name)];
	queued_event *ev;

	zelk_text_ascii(section, sizeof(section), p->conf.name);
	zelk_text_ascii(channel, sizeof(channel), p->chan_name);
	ast_mutex_lock(&queue_lock);
	if (queue_count == QUEUE_SIZE) {
		queue_first = (queue_first + 1) % QUEUE_SIZE;
		queue_count--;
		queue_dropped++;
	}
	ev = &queue[(queue_first + queue_count) % QUEUE_SIZE];
	queue_count++;
	ev->name = name;
	ev->category = category;
	snprintf(ev->body, sizeof(ev->body), "Section: %s\r\nChannel: %s\r\n%s", section, channel, fields);
	ast_mutex_unlock(&queue_lock);
}

void zelk_reflector_text(const zelk_pvt *p, char *out, size_t capacity)
{
	char host[sizeof(p->conf.host)];

	/* An IPv6 address holds colons of its own. */
	zelk_text_ascii(host, sizeof(host), p->conf.host);
	snprintf(out, capacity, "%s%s%s:%d", strchr(host, ':') ? "[" : "", host, strchr(host, ':') ? "]" : "",
			(int)p->conf.port);
}

void zelk_event_link(const zelk_pvt *p, enum zelk_link_state state)
{
	char reflector[sizeof(p->conf.host) + 16];
	char fields[BODY_MAX];
	char reason[64] = "";

	zelk_reflector_text(p, reflector, sizeof(reflector));
	if (state != ZELK_LINK_CONNECTED)
		snprintf(reason, sizeof(reason), "Reason: %s\r\n", down_reason_text(state));
	snprintf(fields, sizeof(fields), "State: %s\r\n%sReflector: %s\r\n",
			state == ZELK_LINK_CONNECTED ? "Connected" : "Down", reason, reflector);
	queue_event("ZelkLink", EVENT_FLAG_SYSTEM, p, fields);
}

void zelk_event_tg(const zelk_pvt *p, uint32_t tg, uint32_t previous, enum zelk_tg_cause cause)
{
	char fields[128];

	snprintf(fields, sizeof(fields), "TG: %u\r\nPrevious: %u\r\nCause: %s\r\n", (unsigned)tg, (unsigned)previous,
			tg_cause_text(cause));
	queue_event("ZelkTalkGroup", EVENT_FLAG_CALL, p, fields);
}

static void talker_event(const zelk_pvt *p, enum zelk_talk_dir dir, int start, uint32_t tg, const char *callsign,
		const char *cause, unsigned held)
{
	char text[sizeof(p->conf.callsign)];
	char held_field[32] = "";
	char fields[224];

	zelk_text_ascii(text, sizeof(text), callsign);
	if (held)
		snprintf(held_field, sizeof(held_field), "Held: %u\r\n", held);
	snprintf(fields, sizeof(fields), "Direction: %s\r\nState: %s\r\nTG: %u\r\nCallsign: %s\r\n%s%s%s%s",
			dir == ZELK_TALK_RX ? "RX" : "TX", start ? "Start" : "Stop", (unsigned)tg, text,
			cause ? "Cause: " : "", cause ? cause : "", cause ? "\r\n" : "", held_field);
	queue_event("ZelkTalker", EVENT_FLAG_CALL, p, fields);
}

void zelk_event_talker(const zelk_pvt *p, enum zelk_talk_dir dir, int start, uint32_t tg, const char *callsign)
{
	talker_event(p, dir, start, tg, callsign, NULL, 0);
}

void zelk_event_talker_ended(
		const zelk_pvt *p, enum zelk_talk_dir dir, uint32_t tg, const char *callsign, const char *cause)
{
	talker_event(p, dir, 0, tg, callsign, cause, 0);
}

void zelk_event_remote_talker(
		const zelk_pvt *p, int start, uint32_t tg, const char *callsign, const char *cause, unsigned held)
{
	talker_event(p, ZELK_TALK_RX, start, tg, callsign, cause, held);
}

void zelk_events_flush(void)
{
	queued_event ev;
	unsigned dropped;

	ast_mutex_lock(&queue_lock);
	if (queue_sending) {
		ast_mutex_unlock(&queue_lock);
		return;
	}
	queue_sending = 1;
	while (queue_count) {
		ev = queue[queue_first];
		queue_first = (queue_first + 1) % QUEUE_SIZE;
		queue_count--;
		ast_mutex_unlock(&queue_lock);
		manager_event(ev.category, ev.name, "%s", ev.body);
		ast_mutex_lock(&queue_lock);
	}
	queue_sending = 0;
	dropped = 0;
	/* Held back, the losses add up for the next report. */
	unsigned held;
	int span_s;
	if (queue_dropped && zelk_rate_pass(&drop_log, &zelk_rate_repeat, zelk_mono_ms(), &held, &span_s)) {
		dropped = queue_dropped;
		queue_dropped = 0;
	}
	ast_mutex_unlock(&queue_lock);
	if (dropped)
		ast_log(LOG_WARNING, "ZELK: %u manager events dropped: they came faster than they could be sent\n",
				dropped);
}
