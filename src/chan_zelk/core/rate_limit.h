/* What something outside can cause again and again (a reflector failing
 * every retry, a reflector sending a flood of talker messages): log lines
 * and manager events. Each kind on each link has an allowance that goes
 * out at once and then refills at a steady rate; what comes beyond it is
 * held back and counted, and the count goes out with the next one that
 * passes, so that no peer can flood the PBX's log, its manager sessions or
 * its memory, while a normal stream passes whole. */
#ifndef ZELK_RATE_LIMIT_H
#define ZELK_RATE_LIMIT_H

#include <stdint.h>

/* How much of one kind passes: burst at once, then one per interval_ms. */
typedef struct zelk_rate_rule {
	unsigned burst;
	int64_t interval_ms;
} zelk_rate_rule;

/* A failure that repeats the one before: the first, then one a minute. */
extern const zelk_rate_rule zelk_rate_repeat;
/* What the reflector's talker messages cause: 20 at once, then one a
 * second, so a talk every second or two (its start and its end) passes
 * whole for ever and a flood is cut to about one a second. */
extern const zelk_rate_rule zelk_rate_peer;

/* One kind on one link; zero-filled is a valid start. Owned by whoever
 * writes the kind, under whatever lock guards its cause. */
typedef struct zelk_rate_limit {
	int64_t full_ms;   /* monotonic time from which the whole burst is allowed again */
	int64_t passed_ms; /* monotonic time of the last one that passed */
	unsigned held;     /* held back since it */
	int passed;        /* one has passed */
} zelk_rate_limit;

/* Asks for one at now_ms (monotonic) under rule: 1 when it may go out,
 * with *held set to those held back before it and *span_s to the seconds
 * since the last one that passed (0 for the first); 0 when it is held
 * back, and counted. */
int zelk_rate_pass(zelk_rate_limit *l, const zelk_rate_rule *rule, int64_t now_ms, unsigned *held, int *span_s);

/* A new kind begins: its first passes at once, with a whole burst. */
void zelk_rate_reset(zelk_rate_limit *l);

#endif
