/* The sampler and the rings. A sample's counts are the differences of the
 * link's totals since the sample before, so a second counts what happened
 * in it whatever the rate of looks; its levels come from the meters: the
 * RMS of every sample metered in the second, and the highest frame peak.
 *
 * The sampler waits on its own stop descriptor with a poll timeout, which
 * keeps real time, and reads the second from the monotonic clock, so that
 * a test that moves the clock gets a sample per second it moves it by. */
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "codec.h"
#include "level.h"
#include "core/channel_table.h"
#include "core/mono_clock.h"
#include "operator/history.h"
#include "operator/link_figures.h"

#define LOOK_MS 200

/* The sampler's thread and the descriptor that stops it; module-loading
 * thread only. */
static pthread_t sampler = AST_PTHREADT_NULL;
static int sampler_stop = -1;

static uint16_t clamp16(uint64_t v)
{
	return v > UINT16_MAX ? UINT16_MAX : (uint16_t)v;
}

static int16_t tenths(double db)
{
	return (int16_t)lround(db * 10.0);
}

/* The levels of one point over the second now ending. */
static void second_levels(zelk_pvt *p, int point, uint32_t epoch, zelk_history_sample *s)
{
	zelk_history *h = &p->history;
	const zelk_meter *m = &p->levels.point[point];
	/* Frames first: the writer adds a frame's squares before counting it. */
	uint64_t frames = m->frames.load(std::memory_order_acquire);
	uint64_t sum = m->sum_squares.load(std::memory_order_relaxed);
	uint64_t new_frames = frames - h->frames[point];
	double mean_square = new_frames
			? (double)(sum - h->sum_squares[point]) / (double)(new_frames * ZELK_FRAME_SAMPLES)
			: 0.0;

	s->rms_ddb[point] = tenths(zelk_level_db_of_mean_square(mean_square));
	s->peak_ddb[point] = tenths(zelk_level_db(zelk_meter_epoch_peak(&p->levels, point, epoch)));
	h->frames[point] = frames;
	h->sum_squares[point] = sum;
}

void zelk_history_take(zelk_pvt *p, uint32_t second)
{
	zelk_history *h = &p->history;
	zelk_history_sample *s = &h->ring[h->next];
	struct zelk_link_figures f;
	uint32_t epoch = p->levels.epoch.load(std::memory_order_relaxed);

	zelk_link_figures(p, &f);
	memset(s, 0, sizeof(*s));
	s->second = second;
	s->played = clamp16(f.rx_due - h->played);
	s->lost = clamp16(f.lost - h->lost);
	s->late = clamp16(f.late - h->late);
	s->concealed = clamp16(f.concealed - h->concealed);
	h->played = f.rx_due;
	h->lost = f.lost;
	h->late = f.late;
	h->concealed = f.concealed;
	s->jitter_ms = clamp16(f.jitter_ms);
	s->delay_ms = clamp16(f.delay_ms);
	for (int i = 0; i < ZELK_LEVEL_POINTS; i++)
		second_levels(p, i, epoch, s);
	zelk_levels_next_epoch(&p->levels, epoch + 1);
	s->flags = (uint8_t)((f.rx_talking ? ZELK_ON_AIR_RX : 0) | (f.tx_open ? ZELK_ON_AIR_TX : 0) |
			(f.connected ? ZELK_LINK_UP : 0));

	h->next = (h->next + 1) % ZELK_HISTORY_SECONDS;
	if (h->count < ZELK_HISTORY_SECONDS)
		h->count++;
}

size_t zelk_history_copy(const zelk_pvt *p, zelk_history_sample *out, size_t capacity)
{
	const zelk_history *h = &p->history;
	size_t n = h->count < capacity ? h->count : capacity;
	/* The oldest of the n newest. */
	size_t first = (h->next + ZELK_HISTORY_SECONDS - n) % ZELK_HISTORY_SECONDS;

	for (size_t i = 0; i < n; i++)
		out[i] = h->ring[(first + i) % ZELK_HISTORY_SECONDS];
	return n;
}

static void sample_all(uint32_t second)
{
	ast_mutex_lock(&zelk_channels_lock);
	for (size_t i = 0; i < zelk_channel_count; i++)
		zelk_history_take(zelk_channels[i], second);
	ast_mutex_unlock(&zelk_channels_lock);
}

static void *sample_loop(void *unused)
{
	struct pollfd stop = { sampler_stop, POLLIN, 0 };
	int64_t last = zelk_mono_ms() / 1000;

	(void)unused;
	while (poll(&stop, 1, LOOK_MS) <= 0 || !(stop.revents & POLLIN)) {
		int64_t second = zelk_mono_ms() / 1000;
		if (second == last)
			continue;
		last = second;
		sample_all((uint32_t)second);
	}
	return NULL;
}

int zelk_history_start(void)
{
	sampler_stop = eventfd(0, EFD_CLOEXEC);
	if (sampler_stop < 0 || ast_pthread_create_background(&sampler, NULL, sample_loop, NULL)) {
		ast_log(LOG_ERROR, "ZELK: cannot start the links' history sampler\n");
		if (sampler_stop >= 0)
			close(sampler_stop);
		sampler_stop = -1;
		sampler = AST_PTHREADT_NULL;
		return -1;
	}
	return 0;
}

void zelk_history_stop(void)
{
	uint64_t one = 1;

	if (sampler == AST_PTHREADT_NULL)
		return;
	if (write(sampler_stop, &one, sizeof(one)) < 0) {
		/* a full counter still wakes it */
	}
	pthread_join(sampler, NULL);
	sampler = AST_PTHREADT_NULL;
	close(sampler_stop);
	sampler_stop = -1;
}
