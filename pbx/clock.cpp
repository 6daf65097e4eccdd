/* The host's wall clock. Modules read it through the inline ast_tvnow,
 * which calls gettimeofday; defining gettimeofday here interposes the C
 * library's for the whole process, so tests can move wall-clock time
 * forward while a module keeps the undefined symbols of a real build.
 * Monotonic clocks stay untouched. */
#include <atomic>
#include <time.h>

#include "host_api.h"
#include "host_internal.h"

static std::atomic<int64_t> clock_offset_us{ 0 };

extern "C" int gettimeofday(struct timeval *tv, void *tz) noexcept
{
	(void)tz;
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	int64_t us = (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000 + clock_offset_us.load();
	tv->tv_sec = (time_t)(us / 1000000);
	tv->tv_usec = (suseconds_t)(us % 1000000);
	return 0;
}

void host_clock_advance_us(int64_t us)
{
	clock_offset_us.fetch_add(us);
}

int64_t host_clock_offset_us(void)
{
	return clock_offset_us.load();
}

int64_t host_mono_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void host_deadline_ms(struct timespec *until, int timeout_ms)
{
	clock_gettime(CLOCK_REALTIME, until);
	until->tv_sec += timeout_ms / 1000;
	until->tv_nsec += (long)(timeout_ms % 1000) * 1000000;
	if (until->tv_nsec >= 1000000000) {
		until->tv_sec++;
		until->tv_nsec -= 1000000000;
	}
}

extern "C" {

struct timeval ast_tvadd(struct timeval a, struct timeval b)
{
	a.tv_sec += b.tv_sec;
	a.tv_usec += b.tv_usec;
	while (a.tv_usec >= 1000000) {
		a.tv_sec++;
		a.tv_usec -= 1000000;
	}
	while (a.tv_usec < 0) {
		a.tv_sec--;
		a.tv_usec += 1000000;
	}
	return a;
}

struct timeval ast_tvsub(struct timeval a, struct timeval b)
{
	b.tv_sec = -b.tv_sec;
	b.tv_usec = -b.tv_usec;
	return ast_tvadd(a, b);
}
}
