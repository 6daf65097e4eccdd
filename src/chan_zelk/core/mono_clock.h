/* The driver's one clock for intervals and deadlines: the monotonic clock
 * in milliseconds. The receive path alone counts in microseconds, the
 * resolution at which its jitter buffer weighs arrivals. Inline, as the
 * audio paths read it every frame. */
#ifndef ZELK_MONO_CLOCK_H
#define ZELK_MONO_CLOCK_H

#include <stdint.h>
#include <time.h>

static inline int64_t zelk_mono_us(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

static inline int64_t zelk_mono_ms(void)
{
	return zelk_mono_us() / 1000;
}

#endif
