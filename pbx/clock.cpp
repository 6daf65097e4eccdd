/* The host's clocks as modules read them. A module reads the wall clock
 * through the inline ast_tvnow, which calls gettimeofday, and elapsed time
 * through clock_gettime on a monotonic clock. Defining both here interposes
 * the C library's for the whole process, so tests can move either clock
 * forward while a module keeps the undefined symbols of a real build, or
 * hold both still so that only those advances move them. The host's own
 * timers read the C library's clocks and keep real time, held or not. */
#include <atomic>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "host_api.h"
#include "host_internal.h"

static std::atomic<int64_t> clock_offset_us{ 0 };
/* Only ever grows: a monotonic clock never goes back, not even across
 * hosts started one after the other in one process. */
static std::atomic<int64_t> monotonic_offset_ns{ 0 };
/* The C library's CLOCK_MONOTONIC when the clocks were held, in ns; 0
 * while they run. Every clock a module reads gives back the real time that
 * has passed since, so each keeps its own base and all of them stand. */
static std::atomic<int64_t> held_at_ns{ 0 };

typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);

static int clock_gettime_syscall(clockid_t id, struct timespec *ts)
{
	return (int)syscall(SYS_clock_gettime, id, ts);
}

/* The definition this one hides: the C library's, or a sanitizer's
 * interceptor in front of it. */
static int real_clock_gettime(clockid_t id, struct timespec *ts)
{
	static clock_gettime_fn next = [] {
		clock_gettime_fn fn = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
		return fn ? fn : clock_gettime_syscall;
	}();
	return next(id, ts);
}

static int64_t real_mono_ns(void)
{
	struct timespec ts;
	real_clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* How far the clocks modules read stand behind real time: nothing while
 * they run. */
static int64_t held_for_ns(void)
{
	int64_t at = held_at_ns.load();
	return at ? real_mono_ns() - at : 0;
}

static bool is_monotonic(clockid_t id)
{
	return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
			id == CLOCK_BOOTTIME;
}

extern "C" int clock_gettime(clockid_t id, struct timespec *ts) noexcept
{
	int rc = real_clock_gettime(id, ts);
	if (rc != 0 || !is_monotonic(id))
		return rc;
	int64_t offset = monotonic_offset_ns.load() - held_for_ns();
	if (offset) {
		int64_t ns = (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec + offset;
		ts->tv_sec = (time_t)(ns / 1000000000);
		ts->tv_nsec = (long)(ns % 1000000000);
	}
	return rc;
}

extern "C" int gettimeofday(struct timeval *tv, void *tz) noexcept
{
	(void)tz;
	struct timespec ts;
	real_clock_gettime(CLOCK_REALTIME, &ts);
	int64_t us = (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000 + clock_offset_us.load() - held_for_ns() / 1000;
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

void host_clock_advance_monotonic_ns(int64_t ns)
{
	if (ns > 0)
		monotonic_offset_ns.fetch_add(ns);
}

void host_clock_hold(bool held)
{
	/* Released, the clocks catch up with real time at once: a jump forward,
	 * never back. */
	held_at_ns.store(held ? real_mono_ns() : 0);
}

int64_t host_mono_us(void)
{
	struct timespec ts;
	real_clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int64_t host_mono_ms(void)
{
	return host_mono_us() / 1000;
}

void host_deadline_ms(struct timespec *until, int timeout_ms)
{
	real_clock_gettime(CLOCK_REALTIME, until);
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
