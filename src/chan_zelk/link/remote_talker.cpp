/* Remote talkers: the link worker reads the reflector's talker messages,
 * an operator command's talk-group change and the worker's link-down end
 * the current talk, and zelk show reads the state; all under tcp_lock.
 * Callsigns come from other nodes through the reflector, so they are stored
 * printable and cut to the record's field: every log line, zelk show line
 * and event that names one is then safe. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/text.h"
#include "link/events.h"
#include "link/link_wait.h"
#include "protocol.h"
#include "link/remote_talker.h"

/* How long a remote talker may go without audio beyond rx_hold before its
 * talk is taken as ended: the reflector relays a node's audio as it comes,
 * so a talk this quiet has lost its TalkerStop. */
#define SILENT_TALK_MS 5000

int zelk_read_talker(const uint8_t *payload, size_t size, uint32_t *tg, char *callsign, size_t capacity)
{
	size_t n;
	const uint8_t *name;

	if (!zelk_peek_talker_callsign(payload, size, &n, &name))
		return 0;
	/* A nameless talker could be told from nobody by no dashboard. */
	if (n == 0 || n > size - (size_t)(name - payload) || capacity == 0)
		return 0;
	zelk_parse_talker_msg(payload, size, tg, NULL, 0);
	zelk_text_clean((const char *)name, n, callsign, capacity, ZELK_TEXT_ASCII);
	return 1;
}

/* The lines about remote talkers come as fast as the reflector sends
 * talker messages: limited, and the held-back ones counted in the next.
 * The caller holds tcp_lock, which guards the limit. */
static void __attribute__((format(printf, 2, 3))) talker_log_locked(zelk_pvt *p, const char *fmt, ...)
{
	char line[160];
	unsigned held = 0;
	int span_s = 0;
	va_list ap;

	if (!zelk_rate_pass(&p->remote.log, &zelk_rate_peer, zelk_mono_ms(), &held, &span_s))
		return;
	va_start(ap, fmt);
	vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (held)
		ast_log(LOG_NOTICE, "ZELK/%s: %s (%u more remote talker line%s held back in the last %d s)\n", p->label,
				line, held, held == 1 ? "" : "s", span_s);
	else
		ast_log(LOG_NOTICE, "ZELK/%s: %s\n", p->label, line);
}

/* The RX talker events, under the same rule as the lines, each link's
 * apart: a dashboard connected over HTTP keeps every event until it reads
 * it, so a flood unbounded here would fill the PBX's memory. The one that
 * passes says how many were held back before it. The caller holds
 * tcp_lock. */
static void talker_event_locked(zelk_pvt *p, int start, const zelk_heard *t, const char *cause)
{
	unsigned held = 0;
	int span_s = 0;

	if (zelk_rate_pass(&p->remote.events, &zelk_rate_peer, zelk_mono_ms(), &held, &span_s))
		zelk_event_remote_talker(p, start, t->tg, t->callsign, cause, held);
}

/* Ends the current remote talk; cause names what ended it other than its
 * TalkerStop, for the RX Stop event. The caller holds tcp_lock. */
static void end_locked(zelk_pvt *p, const char *cause)
{
	zelk_heard *t = &p->remote.talker;

	if (!t->callsign[0])
		return;
	if (cause)
		talker_log_locked(p, "RX talker %s ended on tg=%u without TalkerStop: no audio for %d ms", t->callsign,
				(unsigned)t->tg, p->conf.rx_hold + SILENT_TALK_MS);
	else
		talker_log_locked(p, "RX talker %s ended on tg=%u", t->callsign, (unsigned)t->tg);
	talker_event_locked(p, 0, t, cause);
	p->remote.last = *t;
	p->remote.last.at_ms = zelk_mono_ms();
	zelk_talk *talk = &p->remote.heard[p->remote.heard_next];
	memcpy(talk->callsign, t->callsign, sizeof(talk->callsign));
	talk->tg = t->tg;
	talk->started_ms = t->at_ms;
	talk->lasted_ms = p->remote.last.at_ms - t->at_ms;
	p->remote.heard_next = (p->remote.heard_next + 1) % ZELK_HEARD_LOG;
	if (p->remote.heard_count < ZELK_HEARD_LOG)
		p->remote.heard_count++;
	memset(t, 0, sizeof(*t));
}

void zelk_remote_talker_end_locked(zelk_pvt *p)
{
	end_locked(p, NULL);
}

/* Once a flood is over, what it held back is said, without waiting for
 * the next talk: the lines in a line of their own when the allowance has
 * room again. The events' count goes with the next event. The caller
 * holds tcp_lock. */
static void held_summary_locked(zelk_pvt *p)
{
	unsigned held = 0;
	int span_s = 0;

	if (p->remote.log.held && zelk_rate_pass(&p->remote.log, &zelk_rate_peer, zelk_mono_ms(), &held, &span_s))
		ast_log(LOG_NOTICE, "ZELK/%s: %u remote talker line%s held back in the last %d s\n", p->label, held,
				held == 1 ? "" : "s", span_s);
}

void zelk_remote_talker_check_silence(zelk_pvt *p)
{
	int ended = 0;

	ast_mutex_lock(&p->link.tcp_lock);
	held_summary_locked(p);
	if (p->remote.talker.callsign[0]) {
		int64_t since = p->remote.talker.at_ms;
		if (p->link.rx_audio_ms > since)
			since = p->link.rx_audio_ms;
		if (zelk_mono_ms() - since >= (int64_t)p->conf.rx_hold + SILENT_TALK_MS) {
			end_locked(p, "silence");
			p->remote.silent_ends++;
			ended = 1;
		}
	}
	ast_mutex_unlock(&p->link.tcp_lock);
	if (ended)
		zelk_events_flush();
}

/* The reflector lets one node talk on a group at a time: a start by another
 * node ends the talk it has not sent the stop of. */
static void remote_start_locked(zelk_pvt *p, uint32_t tg, const char *callsign)
{
	zelk_heard *t = &p->remote.talker;

	if (!strcmp(t->callsign, callsign))
		return;
	zelk_remote_talker_end_locked(p);
	memcpy(t->callsign, callsign, sizeof(t->callsign));
	t->tg = tg;
	t->at_ms = zelk_mono_ms();
	talker_log_locked(p, "RX talker %s on tg=%u", t->callsign, (unsigned)tg);
	talker_event_locked(p, 1, t, NULL);
}

/* Counts a message about another group than the selected one: the first
 * entry of a monitored group counts it, as the list may repeat a group. */
static void count_other_locked(zelk_pvt *p, uint32_t tg)
{
	for (int i = 0; i < p->conf.monitor_count; i++) {
		if (p->conf.monitor_tgs[i] == tg) {
			p->remote.monitor_msgs[i]++;
			return;
		}
	}
	p->remote.other_msgs++;
}

void zelk_remote_talker_msg(zelk_pvt *p, uint16_t type, const uint8_t *payload, size_t size)
{
	char callsign[sizeof(p->remote.talker.callsign)];
	uint64_t malformed = 0;
	uint32_t tg = 0;
	int ok;

	if (type != ZELK_MSG_TALKER_START && type != ZELK_MSG_TALKER_STOP)
		return;
	ok = zelk_read_talker(payload, size, &tg, callsign, sizeof(callsign));
	ast_mutex_lock(&p->link.tcp_lock);
	if (!ok) {
		malformed = ++p->remote.malformed;
	} else if (tg != p->link.tg) {
		count_other_locked(p, tg);
	} else {
		p->remote.talker_msgs++;
		if (type == ZELK_MSG_TALKER_START)
			remote_start_locked(p, tg, callsign);
		else if (!strcmp(p->remote.talker.callsign, callsign))
			zelk_remote_talker_end_locked(p);
	}
	ast_mutex_unlock(&p->link.tcp_lock);
	/* Once per record: zelk show counts the rest. */
	if (malformed == 1)
		ast_log(LOG_WARNING, "ZELK/%s: malformed talker message from the reflector dropped\n", p->label);
	zelk_events_flush();
}

/* Whole seconds from then_ms to now_ms. */
static long age_s(int64_t then_ms, int64_t now_ms)
{
	return now_ms > then_ms ? (long)((now_ms - then_ms) / 1000) : 0;
}

void zelk_remote_talker_show(int fd, zelk_pvt *p)
{
	uint64_t monitor_msgs[ZELK_MAX_MONITOR];
	uint64_t selected, monitored = 0, other, malformed, silent;
	unsigned held, held_events;
	zelk_heard talker, last;
	int64_t now_ms;
	char groups[ZELK_MAX_MONITOR * 40] = "";
	size_t used = 0;

	ast_mutex_lock(&p->link.tcp_lock);
	talker = p->remote.talker;
	last = p->remote.last;
	selected = p->remote.talker_msgs;
	memcpy(monitor_msgs, p->remote.monitor_msgs, sizeof(monitor_msgs));
	other = p->remote.other_msgs;
	malformed = p->remote.malformed;
	silent = p->remote.silent_ends;
	held = p->remote.log.held;
	held_events = p->remote.events.held;
	ast_mutex_unlock(&p->link.tcp_lock);
	now_ms = zelk_mono_ms();

	if (talker.callsign[0])
		ast_cli(fd, "    talker: %s (%ld s)", talker.callsign, age_s(talker.at_ms, now_ms));
	else
		ast_cli(fd, "    talker: none");
	if (last.callsign[0])
		ast_cli(fd, "  last talker: %s (%ld s ago)\n", last.callsign, age_s(last.at_ms, now_ms));
	else
		ast_cli(fd, "  last talker: none\n");

	/* A group listed twice counts at its first entry only. */
	for (int i = 0; i < p->conf.monitor_count; i++) {
		bool repeated = false;
		for (int j = 0; j < i; j++)
			repeated = repeated || p->conf.monitor_tgs[j] == p->conf.monitor_tgs[i];
		if (repeated)
			continue;
		monitored += monitor_msgs[i];
		int n = snprintf(groups + used, sizeof(groups) - used, "%s%u:%lu", used ? " " : " (",
				(unsigned)p->conf.monitor_tgs[i], (unsigned long)monitor_msgs[i]);
		if (n > 0 && (size_t)n < sizeof(groups) - used)
			used += (size_t)n;
	}
	ast_cli(fd, "    talker msgs: selected=%lu monitored=%lu%s%s other=%lu malformed=%lu\n",
			(unsigned long)selected, (unsigned long)monitored, groups, used ? ")" : "",
			(unsigned long)other, (unsigned long)malformed);
	ast_cli(fd, "    talker ends: without_stop=%lu  log lines held back: talker=%u  events held back: talker=%u\n",
			(unsigned long)silent, held, held_events);
}
