/* The link worker's waits. Each one also watches the record's kick
 * descriptor, so that a hang-up, an operator's down or up and a talk-group
 * change reach the worker at once, without any other thread touching the
 * worker's sockets. Deadlines run on the monotonic clock. */
#ifndef ZELK_LINK_WAIT_H
#define ZELK_LINK_WAIT_H

#include <stdint.h>

#include "core/mono_clock.h"
#include "core/zelk_pvt.h"

/* Makes the record's kick descriptor; -1 when it cannot be made. */
int zelk_kick_open(zelk_pvt *p);

/* Wakes the record's worker from whatever wait it is in. Any thread, no
 * lock; harmless without a descriptor. */
void zelk_kick(zelk_pvt *p);

/* Clears pending kicks; the worker calls it before it looks at the state a
 * kick announces, so a kick after the look still wakes the next wait. */
void zelk_kick_drain(zelk_pvt *p);

/* The operator parks the link, or parked it since the worker last
 * acted on a down: a down and an up in quick succession still cycle the
 * link. Worker only. */
bool zelk_parked(const zelk_pvt *p);

enum zelk_wait {
	ZELK_WAIT_READY,   /* fd shows one of the events (or an error) */
	ZELK_WAIT_TIMEOUT, /* the deadline passed */
	ZELK_WAIT_STOP,    /* the worker is to end, or the operator holds the link down */
};

/* Waits until fd (-1: none) shows events or the monotonic clock reaches
 * deadline_ms. Worker only. */
enum zelk_wait zelk_link_wait(zelk_pvt *p, int fd, short events, int64_t deadline_ms);

/* The wait between two attempts: ZELK_WAIT_TIMEOUT once the monotonic
 * clock reaches deadline_ms, or ZELK_WAIT_READY as soon as the operator
 * asks for a retry (retry_now, which it clears). Worker only. */
enum zelk_wait zelk_link_nap(zelk_pvt *p, int64_t deadline_ms);

#endif
