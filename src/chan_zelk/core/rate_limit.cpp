/* The allowance of what is caused from outside, kept as the time from
 * which it is whole again: each one that passes moves that time on by an
 * interval, and one passes while that time lies less than the burst's
 * intervals ahead. One number per kind, whatever the burst. */
#include <string.h>

#include "core/rate_limit.h"

const zelk_rate_rule zelk_rate_repeat = { 1, 60000 };
const zelk_rate_rule zelk_rate_peer = { 20, 1000 };

int zelk_rate_pass(zelk_rate_limit *l, const zelk_rate_rule *rule, int64_t now_ms, unsigned *held, int *span_s)
{
	int64_t ahead = (int64_t)(rule->burst - 1) * rule->interval_ms;

	if (l->passed && l->full_ms - now_ms > ahead) {
		l->held++;
		return 0;
	}
	*held = l->held;
	*span_s = l->passed ? (int)((now_ms - l->passed_ms) / 1000) : 0;
	l->full_ms = (l->passed && l->full_ms > now_ms ? l->full_ms : now_ms) + rule->interval_ms;
	l->passed_ms = now_ms;
	l->held = 0;
	l->passed = 1;
	return 1;
}

void zelk_rate_reset(zelk_rate_limit *l)
{
	memset(l, 0, sizeof(*l));
}
