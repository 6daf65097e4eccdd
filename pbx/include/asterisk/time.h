/* Wall-clock helpers over struct timeval. ast_tvnow reads gettimeofday, so
 * the module's only undefined time symbol is that C library call. */
#ifndef ASTERISK_TIME_H
#define ASTERISK_TIME_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

typedef typeof(((struct timeval *)0)->tv_sec) ast_time_t;
typedef typeof(((struct timeval *)0)->tv_usec) ast_suseconds_t;

static inline struct timeval ast_tvnow(void)
{
	struct timeval t;
	gettimeofday(&t, NULL);
	return t;
}

static inline struct timeval ast_tv(ast_time_t sec, ast_suseconds_t usec)
{
	struct timeval t;
	t.tv_sec = sec;
	t.tv_usec = usec;
	return t;
}

static inline int ast_tvzero(const struct timeval t)
{
	return t.tv_sec == 0 && t.tv_usec == 0;
}

/* -1, 0 or 1 as a is before, equal to or after b. */
static inline int ast_tvcmp(struct timeval a, struct timeval b)
{
	if (a.tv_sec != b.tv_sec)
		return a.tv_sec < b.tv_sec ? -1 : 1;
	if (a.tv_usec != b.tv_usec)
		return a.tv_usec < b.tv_usec ? -1 : 1;
	return 0;
}

/* Milliseconds from start to end, rounded towards minus infinity. */
static inline int64_t ast_tvdiff_ms(struct timeval end, struct timeval start)
{
	return ((int64_t)(end.tv_sec - start.tv_sec) * 1000) +
			(((1000000 + end.tv_usec - start.tv_usec) / 1000) - 1000);
}

static inline int64_t ast_tvdiff_us(struct timeval end, struct timeval start)
{
	return ((int64_t)(end.tv_sec - start.tv_sec) * 1000000) + (end.tv_usec - start.tv_usec);
}

/* The time that nsamp samples take at the given rate. */
static inline struct timeval ast_samp2tv(unsigned int nsamp, unsigned int rate)
{
	return ast_tv(nsamp / rate, (ast_suseconds_t)((nsamp % rate) * (1000000.0 / rate)));
}

struct timeval ast_tvadd(struct timeval a, struct timeval b);
struct timeval ast_tvsub(struct timeval a, struct timeval b);

#endif
