#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "core/zelk_host.h"

#include "core/mono_clock.h"
#include "receive/rx_intake.h"

int zelk_rx_open(zelk_rx *rx, const char *label, int floor_ms, int ceiling_ms)
{
	rx->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (rx->wake_fd < 0) {
		ast_log(LOG_ERROR, "ZELK/%s: eventfd() failed\n", label);
		return -1;
	}
	rx->timer_state = ZELK_RX_TIMER_OFF;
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
	if (rx->wake_fd >= 0)
		close(rx->wake_fd);
	if (rx->timer_fd >= 0)
		close(rx->timer_fd);
	rx->wake_fd = rx->timer_fd = -1;
}

int zelk_rx_take(zelk_rx *rx, uint16_t seq, const uint8_t *packet, size_t size)
{
	if (zelk_jitter_push(rx->jitter_buf, seq, packet, (int)size, zelk_mono_us()) < 0)
		return -1;
	/* While the timer runs, its next step looks at the buffer anyway, and a
	 * wake would only cost the PBX a second wake-up in the frame. The
	 * playout looks at the buffer once more after it stops the timer
	 * (rx_playout.cpp), so a packet taken as it stops is either seen there
	 * or finds the timer off here: the buffer's lock, taken by both, orders
	 * the two. */
	if (rx->timer_state.load() == ZELK_RX_TIMER_OFF && rx->wake_fd >= 0) {
		uint64_t one = 1;
		if (write(rx->wake_fd, &one, sizeof(one)) < 0) {
			/* only at a counter's bound, which still reads as a wake */
		}
	}
	return 0;
}

void zelk_rx_restart(zelk_rx *rx)
{
	zelk_jitter_clear(rx->jitter_buf);
}
