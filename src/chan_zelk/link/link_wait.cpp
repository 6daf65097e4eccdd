/* The worker's waits. Long waits look at the clock every quarter second,
 * so a deadline follows the monotonic clock even when it jumps. */
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "link/link_wait.h"

#define SLICE_MS 250

int zelk_kick_open(zelk_pvt *p)
{
	p->link.kick_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	return p->link.kick_fd < 0 ? -1 : 0;
}

void zelk_kick(zelk_pvt *p)
{
	uint64_t one = 1;

	if (p->link.kick_fd >= 0 && write(p->link.kick_fd, &one, sizeof(one)) < 0) {
		/* a full counter still leaves the descriptor readable */
	}
}

void zelk_kick_drain(zelk_pvt *p)
{
	uint64_t count;

	if (p->link.kick_fd >= 0 && read(p->link.kick_fd, &count, sizeof(count)) < 0) {
		/* nothing was pending */
	}
}

bool zelk_parked(const zelk_pvt *p)
{
	return p->link.parked || p->link.downs != p->link.downs_seen;
}

/* With napping set, a retry asked for ends the wait as if fd were ready. */
static enum zelk_wait wait_until(zelk_pvt *p, int fd, short events, int64_t deadline_ms, bool napping)
{
	for (;;) {
		if (!p->link.running || zelk_parked(p))
			return ZELK_WAIT_STOP;
		if (napping && p->link.retry_now.exchange(0))
			return ZELK_WAIT_READY;
		int64_t left = deadline_ms - zelk_mono_ms();
		if (left <= 0)
			return ZELK_WAIT_TIMEOUT;
		struct pollfd pfd[2] = { { p->link.kick_fd, POLLIN, 0 }, { fd, events, 0 } };
		int n = poll(pfd, fd >= 0 ? 2 : 1, left < SLICE_MS ? (int)left : SLICE_MS);
		if (n < 0 && errno != EINTR)
			return ZELK_WAIT_READY;
		if (n <= 0)
			continue;
		if (pfd[0].revents)
			zelk_kick_drain(p);
		if (fd >= 0 && pfd[1].revents)
			return ZELK_WAIT_READY;
	}
}

enum zelk_wait zelk_link_wait(zelk_pvt *p, int fd, short events, int64_t deadline_ms)
{
	return wait_until(p, fd, events, deadline_ms, false);
}

enum zelk_wait zelk_link_nap(zelk_pvt *p, int64_t deadline_ms)
{
	return wait_until(p, -1, 0, deadline_ms, true);
}
