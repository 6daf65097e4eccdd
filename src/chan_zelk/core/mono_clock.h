/* The driver's one clock for intervals: the monotonic clock, in the unit
 * each user counts in. Inline, as the audio paths read it every frame. */
#ifndef ZELK_MONO_CLOCK_H
#define ZELK_MONO_CLOCK_H

#include <stdint.h>
#include <time.h>

static inline int64_t zelk_mono_ns(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static inline int64_t zelk_mono_us(void)
{
	return zelk_mono_ns() / 1000;
}

static inline int64_t zelk_mono_ms(void)
{
	return zelk_mono_ns() / 1000000;
}

#endif
