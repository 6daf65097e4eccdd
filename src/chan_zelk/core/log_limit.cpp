/* The once-a-minute limit on log lines caused from outside. */
#include <string.h>

#include "core/log_limit.h"

/* One line a minute while the same cause repeats. */
#define REPEAT_LOG_MS 60000

int zelk_log_limit_pass(zelk_log_limit *l, int64_t now_ms, unsigned *held, int *span_s)
{
	if (l->written && now_ms - l->logged_ms < REPEAT_LOG_MS) {
		l->held++;
		return 0;
	}
	*held = l->held;
	*span_s = l->written ? (int)((now_ms - l->logged_ms) / 1000) : 0;
	l->logged_ms = now_ms;
	l->held = 0;
	l->written = 1;
	return 1;
}

void zelk_log_limit_reset(zelk_log_limit *l)
{
	memset(l, 0, sizeof(*l));
}
