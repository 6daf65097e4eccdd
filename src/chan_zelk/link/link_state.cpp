/* A link's state: zelk show's reason, the log lines of its failures, and
 * its ZelkLink events. The worker reports; the remote talker state it
 * clears and zelk show's words are shared under tcp_lock, which is held for
 * moments only. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "link/link_state.h"
#include "link/link_wait.h"
#include "link/remote_talker.h"

bool zelk_link_failed(zelk_link *l, enum zelk_link_state why, const char *detail, ...)
{
	va_list ap;

	l->why = why;
	va_start(ap, detail);
	vsnprintf(l->why_detail, sizeof(l->why_detail), detail, ap);
	va_end(ap);
	return false;
}

bool zelk_link_lost(zelk_link *l, int err, const char *before)
{
	const char *sep = before ? " before " : "";

	before = before ? before : "";
	if (err == 0 || err == ECONNRESET || err == EPIPE)
		return zelk_link_failed(l, ZELK_DOWN_LOST, "connection closed by the reflector%s%s", sep, before);
	return zelk_link_failed(l, ZELK_DOWN_LOST, "connection failed%s%s: %s", sep, before, strerror(err));
}

void zelk_link_state_up(zelk_pvt *p)
{
	p->link.down_reason = ZELK_LINK_CONNECTED;
	p->link.reported = ZELK_LINK_CONNECTED;
	p->stats.link_ups++;
	zelk_event_link(p, ZELK_LINK_CONNECTED);
	zelk_events_flush();
}

/* Logs a failure unless it repeats the run's last one within the minute. */
static void log_failure(zelk_pvt *p, zelk_link *l, enum zelk_link_state why, const char *detail)
{
	unsigned held = 0;
	int span_s = 0;

	if (l->run_reason == (int)why && !strcmp(l->run_detail, detail)) {
		if (!zelk_rate_pass(&l->run_log, &zelk_rate_repeat, zelk_mono_ms(), &held, &span_s))
			return;
		/* This failure and the ones held back since the last line. */
		ast_log(LOG_WARNING, "ZELK/%s: %s (%u time%s in the last %d s)\n", p->label, detail, held + 1,
				held == 0 ? "" : "s", span_s);
	} else {
		zelk_rate_reset(&l->run_log);
		zelk_rate_pass(&l->run_log, &zelk_rate_repeat, zelk_mono_ms(), &held, &span_s);
		ast_log(LOG_WARNING, "ZELK/%s: %s\n", p->label, detail);
		l->run_reason = why;
		snprintf(l->run_detail, sizeof(l->run_detail), "%s", detail);
	}
}

void zelk_link_state_down(zelk_pvt *p, zelk_link *l)
{
	enum zelk_link_state why = l->why;
	const char *detail = l->why_detail;

	/* Either ends the attempt or the link from outside: what it met on the
	 * way out is no failure of the reflector's. */
	if (!p->link.running) {
		why = ZELK_DOWN_HANGUP;
		detail = "the channel hung up";
	} else if (zelk_parked(p)) {
		why = ZELK_DOWN_OPERATOR;
		detail = "held by the operator";
	}

	ast_mutex_lock(&p->link.tcp_lock);
	zelk_remote_talker_end_locked(p);
	if (p->link.down_reason != (int32_t)why)
		p->link.down_since_ms = zelk_mono_ms();
	snprintf(p->link.down_detail, sizeof(p->link.down_detail), "%s", detail);
	p->link.down_reason = why;
	if (p->link.reported != why) {
		p->link.reported = why;
		zelk_event_link(p, why);
	}
	ast_mutex_unlock(&p->link.tcp_lock);
	zelk_events_flush();

	if (why != ZELK_DOWN_OPERATOR && why != ZELK_DOWN_HANGUP)
		log_failure(p, l, why, detail);
}

void zelk_link_run_over(zelk_link *l)
{
	l->run_reason = ZELK_LINK_UNREPORTED;
	l->run_detail[0] = '\0';
	zelk_rate_reset(&l->run_log);
}

void zelk_link_down_text(zelk_pvt *p, char *out, size_t size)
{
	int64_t now_ms = zelk_mono_ms();

	out[0] = '\0';
	ast_mutex_lock(&p->link.tcp_lock);
	int32_t why = p->link.down_reason;
	if (why != ZELK_LINK_UNREPORTED && why != ZELK_LINK_CONNECTED) {
		long age = (long)((now_ms - p->link.down_since_ms) / 1000);
		long count = age;
		const char *unit = "s";
		if (age >= 86400) {
			count = age / 86400;
			unit = "d";
		} else if (age >= 3600) {
			count = age / 3600;
			unit = "h";
		} else if (age >= 60) {
			count = age / 60;
			unit = "min";
		}
		snprintf(out, size, "%s since %ld %s", p->link.down_detail, count, unit);
	}
	ast_mutex_unlock(&p->link.tcp_lock);
}
