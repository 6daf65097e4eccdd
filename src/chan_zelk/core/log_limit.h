/* Log lines that something outside can cause again and again (a reflector
 * failing every retry, a reflector sending a flood of talker messages): the
 * first goes out at once, then at most one a minute, which says how many
 * were held back, so that no peer can flood the PBX's log. */
#ifndef ZELK_LOG_LIMIT_H
#define ZELK_LOG_LIMIT_H

#include <stdint.h>

/* One kind of limited line; zero-filled is a valid start. Owned by whoever
 * writes the lines, under whatever lock guards their cause. */
typedef struct zelk_log_limit {
	int64_t logged_ms; /* monotonic time of the last line written */
	unsigned held;     /* lines held back since it */
	int written;       /* a line has been written */
} zelk_log_limit;

/* Asks for one line at now_ms (monotonic): 1 when it may be written, with
 * *held set to the lines held back before it and *span_s to the seconds
 * since the last one written; 0 when it is held back, and counted. */
int zelk_log_limit_pass(zelk_log_limit *l, int64_t now_ms, unsigned *held, int *span_s);

/* A new kind of line begins: its first is written at once. */
void zelk_log_limit_reset(zelk_log_limit *l);

#endif
