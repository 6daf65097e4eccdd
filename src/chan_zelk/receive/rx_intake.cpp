#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "core/zelk_host.h"

#include "core/mono_clock.h"
#include "receive/rx_intake.h"

int zelk_rx_open(zelk_rx *rx, const char *label, int floor_ms, int ceiling_ms)
{
	int fds[2];

	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) {
		ast_log(LOG_ERROR, "ZELK/%s: pipe() failed\n", label);
		return -1;
	}
	rx->wake_rd = fds[0];
	rx->wake_wr = fds[1];
	/* Disarmed until there is audio to play; the kernel's, for the count of
	 * expiries a read gives (rx_playout.cpp). */
	rx->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
	if (rx->timer_fd < 0) {
		ast_log(LOG_ERROR, "ZELK/%s: timerfd_create() failed\n", label);
		return -1;
	}
	rx->jitter_buf = zelk_jitter_new(floor_ms, ceiling_ms);
	if (!rx->jitter_buf) {
		ast_log(LOG_ERROR, "ZELK/%s: jitter buffer allocation failed\n", label);
		return -1;
	}
	return 0;
}

void zelk_rx_close(zelk_rx *rx)
{
	zelk_jitter_free(rx->jitter_buf);
	rx->jitter_buf = NULL;
	if (rx->wake_rd >= 0)
		close(rx->wake_rd);
	if (rx->wake_wr >= 0)
		close(rx->wake_wr);
	if (rx->timer_fd >= 0)
		close(rx->timer_fd);
	rx->wake_rd = rx->wake_wr = rx->timer_fd = -1;
}

int zelk_rx_take(zelk_rx *rx, uint16_t seq, const uint8_t *packet, size_t size)
{
	if (zelk_jitter_push(rx->jitter_buf, seq, packet, (int)size, zelk_mono_us()) < 0)
		return -1;
	/* A late or repeated packet wakes the playout all the same: one byte
	 * per packet the buffer took, stored or not. */
	if (rx->wake_wr >= 0) {
		char zero = 0;
		if (write(rx->wake_wr, &zero, 1) < 0) {
			/* a full pipe already wakes the reader; the byte is not needed */
		}
	}
	return 0;
}

void zelk_rx_restart(zelk_rx *rx)
{
	zelk_jitter_clear(rx->jitter_buf);
}
