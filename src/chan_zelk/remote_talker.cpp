/* Remote talkers: the link worker reads the reflector's talker messages,
 * an operator command's talk-group change and the worker's link-down end
 * the current talk, and zelk show reads the state; all under tcp_lock.
 * Callsigns come from other nodes through the reflector, so they are stored
 * printable and cut to the record's field: every log line, zelk show line
 * and event that names one is then safe. */
#include <string.h>
#include <time.h>

#include "events.h"
#include "protocol.h"
#include "remote_talker.h"

int zelk_read_talker(const uint8_t *payload, size_t size, uint32_t *tg, char *callsign, size_t capacity)
{
	size_t n;

	if (size < 6)
		return 0;
	n = (size_t)payload[4] << 8 | payload[5];
	/* A nameless talker could be told from nobody by no dashboard. */
	if (n == 0 || n > size - 6 || capacity == 0)
		return 0;
	zelk_parse_talker_msg(payload, size, tg, NULL, 0);
	zelk_printable(callsign, capacity, payload + 6, n);
	return 1;
}

static void now_mono(struct timespec *at)
{
	clock_gettime(CLOCK_MONOTONIC, at);
}

void zelk_remote_talker_end_locked(zelk_pvt *p)
{
	zelk_heard *t = &p->rx_talker;

	if (!t->callsign[0])
		return;
	ast_log(LOG_NOTICE, "ZELK/%s: RX talker %s ended on tg=%u\n", p->label, t->callsign, (unsigned)t->tg);
	zelk_event_talker(p, ZELK_TALK_RX, 0, t->tg, t->callsign);
	p->rx_last = *t;
	now_mono(&p->rx_last.at);
	memset(t, 0, sizeof(*t));
}

/* The reflector lets one node talk on a group at a time: a start by another
 * node ends the talk it has not sent the stop of. */
static void start_locked(zelk_pvt *p, uint32_t tg, const char *callsign)
{
	zelk_heard *t = &p->rx_talker;

	if (!strcmp(t->callsign, callsign))
		return;
	zelk_remote_talker_end_locked(p);
	memcpy(t->callsign, callsign, sizeof(t->callsign));
	t->tg = tg;
	now_mono(&t->at);
	ast_log(LOG_NOTICE, "ZELK/%s: RX talker %s on tg=%u\n", p->label, t->callsign, (unsigned)tg);
	zelk_event_talker(p, ZELK_TALK_RX, 1, tg, t->callsign);
}

/* Counts a message about another group than the selected one: the first
 * entry of a monitored group counts it, as the list may repeat a group. */
static void count_other_locked(zelk_pvt *p, uint32_t tg)
{
	for (int i = 0; i < p->monitor_count; i++) {
		if (p->monitor_tgs[i] == tg) {
			p->rx_monitor_msgs[i]++;
			return;
		}
	}
	p->rx_other_msgs++;
}

void zelk_remote_talker_msg(zelk_pvt *p, uint16_t type, const uint8_t *payload, size_t size)
{
	char callsign[sizeof(p->rx_talker.callsign)];
	uint64_t malformed = 0;
	uint32_t tg = 0;
	int ok;

	if (type != ZELK_MSG_TALKER_START && type != ZELK_MSG_TALKER_STOP)
		return;
	ok = zelk_read_talker(payload, size, &tg, callsign, sizeof(callsign));
	ast_mutex_lock(&p->tcp_lock);
	if (!ok) {
		malformed = ++p->rx_malformed;
	} else if (tg != p->tg) {
		count_other_locked(p, tg);
	} else {
		p->rx_talker_msgs++;
		if (type == ZELK_MSG_TALKER_START)
			start_locked(p, tg, callsign);
		else if (!strcmp(p->rx_talker.callsign, callsign))
			zelk_remote_talker_end_locked(p);
	}
	ast_mutex_unlock(&p->tcp_lock);
	/* Once per record: zelk show counts the rest. */
	if (malformed == 1)
		ast_log(LOG_WARNING, "ZELK/%s: malformed talker message from the reflector dropped\n", p->label);
	zelk_events_flush();
}

/* Whole seconds from then to now, on the monotonic clock. */
static long age_s(const struct timespec *then, const struct timespec *now)
{
	long s = (long)(now->tv_sec - then->tv_sec) - (now->tv_nsec < then->tv_nsec);
	return s < 0 ? 0 : s;
}

void zelk_remote_talker_show(int fd, zelk_pvt *p)
{
	uint64_t monitor_msgs[ZELK_MAX_MONITOR];
	uint64_t selected, monitored = 0, other, malformed;
	zelk_heard talker, last;
	struct timespec now;
	char groups[ZELK_MAX_MONITOR * 40] = "";
	size_t used = 0;

	ast_mutex_lock(&p->tcp_lock);
	talker = p->rx_talker;
	last = p->rx_last;
	selected = p->rx_talker_msgs;
	memcpy(monitor_msgs, p->rx_monitor_msgs, sizeof(monitor_msgs));
	other = p->rx_other_msgs;
	malformed = p->rx_malformed;
	ast_mutex_unlock(&p->tcp_lock);
	now_mono(&now);

	if (talker.callsign[0])
		ast_cli(fd, "    talker: %s (%ld s)", talker.callsign, age_s(&talker.at, &now));
	else
		ast_cli(fd, "    talker: none");
	if (last.callsign[0])
		ast_cli(fd, "  last talker: %s (%ld s ago)\n", last.callsign, age_s(&last.at, &now));
	else
		ast_cli(fd, "  last talker: none\n");

	/* A group listed twice counts at its first entry only. */
	for (int i = 0; i < p->monitor_count; i++) {
		bool repeated = false;
		for (int j = 0; j < i; j++)
			repeated = repeated || p->monitor_tgs[j] == p->monitor_tgs[i];
		if (repeated)
			continue;
		monitored += monitor_msgs[i];
		int n = snprintf(groups + used, sizeof(groups) - used, "%s%u:%lu", used ? " " : " (",
				(unsigned)p->monitor_tgs[i], (unsigned long)monitor_msgs[i]);
		if (n > 0 && (size_t)n < sizeof(groups) - used)
			used += (size_t)n;
	}
	ast_cli(fd, "    talker msgs: selected=%lu monitored=%lu%s%s other=%lu malformed=%lu\n",
			(unsigned long)selected, (unsigned long)monitored, groups, used ? ")" : "",
			(unsigned long)other, (unsigned long)malformed);
}
