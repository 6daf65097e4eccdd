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

#include "core/host_api.h"
#include "core/core.h"

static std::atomic<int64_t> clock_offset_us{ 0 };
/* Only ever grows: a monotonic clock never goes back, not even across
 * hosts started one after the other in one process. */
static std::atomic<int64_t> monotonic_offset_ns{ 0 };
/* The clocks a module reads, and what each read when they were held: held
 * ones give back that reading and their advances, so each keeps its own
 * base and none moves by itself. */
static const clockid_t held_ids[] = { CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME,
	CLOCK_REALTIME };
#define HELD_CLOCKS (sizeof(held_ids) / sizeof(held_ids[0]))
static std::atomic<int64_t> held_ns[HELD_CLOCKS];
static std::atomic<bool> held{ false };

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

/* The clock's time in ns: its reading at the hold while held, else now. */
static int read_ns(clockid_t id, int64_t *ns)
{
	if (held.load()) {
		for (size_t k = 0; k < HELD_CLOCKS; k++) {
			if (held_ids[k] == id) {
				*ns = held_ns[k].load();
				return 0;
			}
		}
	}
	struct timespec ts;
	int rc = real_clock_gettime(id, &ts);
	*ns = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
	return rc;
}

static bool is_monotonic(clockid_t id)
{
	return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
			id == CLOCK_BOOTTIME;
}

extern "C" int clock_gettime(clockid_t id, struct timespec *ts) noexcept
{
	if (!is_monotonic(id))
		return real_clock_gettime(id, ts);
	int64_t ns;
	int rc = read_ns(id, &ns);
	if (rc == 0) {
		ns += monotonic_offset_ns.load();
		ts->tv_sec = (time_t)(ns / 1000000000);
		ts->tv_nsec = (long)(ns % 1000000000);
	}
	return rc;
}

extern "C" int gettimeofday(struct timeval *tv, void *tz) noexcept
{
	(void)tz;
	int64_t ns;
	read_ns(CLOCK_REALTIME, &ns);
	int64_t us = ns / 1000 + clock_offset_us.load();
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

void host_clock_hold(bool hold)
{
	/* Released, the clocks catch up with real time at once: a jump forward,
	 * never back. */
	if (hold) {
		for (size_t k = 0; k < HELD_CLOCKS; k++) {
			struct timespec ts;
			real_clock_gettime(held_ids[k], &ts);
			held_ns[k].store((int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec);
		}
	}
	held.store(hold);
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

extern "C" {

void pbxhost_clock_advance_ms(int64_t ms)
{
	host_clock_advance_us(ms * 1000);
}

int64_t pbxhost_clock_offset_ms(void)
{
	return host_clock_offset_us() / 1000;
}

void pbxhost_clock_advance_monotonic_ms(int64_t ms)
{
	host_clock_advance_monotonic_ns(ms * 1000000);
}

void pbxhost_clock_hold(void)
{
	host_clock_hold(true);
}
}
