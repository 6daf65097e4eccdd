/* The meters. A point's figures are each packed with their time into one
 * word that P alone stores, so P reads its own last value back without an
 * atomic read-modify-write and readers take each word whole.
 *
 * The smoothed mean square moves toward each frame's mean square by the
 * share a 20 ms frame has of the 300 ms time constant, and decays by
 * exp(-t / 300 ms) for the time t that passes without a frame; a reader
 * applies the same decay, which is how a meter falls when the audio stops. A frame's peak replaces the held peak when it reaches what the
 * held peak reads at that moment. */
#include <math.h>
#include <string.h>

#include "audio.h"
#include "codec.h"
#include "level.h"
#include "chain/levels.h"
#include "chain/live_audio.h"
#include "core/mono_clock.h"

static uint64_t pack_power(float mean_square, int64_t now_ms)
{
	uint32_t bits;

	memcpy(&bits, &mean_square, sizeof(bits));
	return (uint64_t)(uint32_t)now_ms << 32 | bits;
}

/* The smoothed mean square of word as it reads at now_ms. A frame's value
 * stands for the 20 ms it lasts; only the time past that decays it, so a
 * steady stream reads steady between its frames. */
static double power_at(uint64_t word, int64_t now_ms)
{
	uint32_t bits = (uint32_t)word;
	float mean_square;
	/* A reader's clock may be read just before the frame it then sees. */
	int32_t past = (int32_t)((uint32_t)now_ms - (uint32_t)(word >> 32)) - (int32_t)(ZELK_FRAME_US / 1000);

	memcpy(&mean_square, &bits, sizeof(mean_square));
	if (past <= 0)
		return mean_square;
	return mean_square * exp(-past / ZELK_RMS_MS);
}

/* The magnitude the held peak of word reads as at now_ms. */
static double peak_at(uint64_t word, int64_t now_ms)
{
	double magnitude = (double)(word & 0xffff);
	int64_t falling_ms = now_ms - (int64_t)(word >> 16) - ZELK_PEAK_HOLD_MS;

	if (falling_ms <= 0 || magnitude == 0)
		return magnitude;
	return magnitude * pow(10.0, -ZELK_PEAK_FALL_DB_PER_S * (double)falling_ms / 20000.0);
}

void zelk_meter_frame(zelk_levels *levels, int point, const int16_t *pcm, int64_t now_ms)
{
	static const double share = 1.0 - exp(-(ZELK_FRAME_US / 1000.0) / ZELK_RMS_MS);
	zelk_meter *m = &levels->point[point];
	zelk_level_frame f;

	zelk_level_measure(pcm, ZELK_FRAME_SAMPLES, &f);

	double before = power_at(m->power.load(std::memory_order_relaxed), now_ms);
	double mean_square = (double)f.sum_squares / ZELK_FRAME_SAMPLES;
	m->power.store(pack_power((float)(before + share * (mean_square - before)), now_ms), std::memory_order_relaxed);

	if (f.peak > 0 && f.peak >= peak_at(m->peak.load(std::memory_order_relaxed), now_ms))
		m->peak.store((uint64_t)now_ms << 16 | f.peak, std::memory_order_relaxed);

	uint64_t epoch = levels->epoch.load(std::memory_order_relaxed);
	uint64_t held = m->epoch_peak.load(std::memory_order_relaxed);
	if (held >> 32 != epoch || (uint32_t)held < f.peak)
		m->epoch_peak.store(epoch << 32 | f.peak, std::memory_order_relaxed);

	m->sum_squares.store(m->sum_squares.load(std::memory_order_relaxed) + f.sum_squares, std::memory_order_relaxed);
	m->frames.store(m->frames.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void zelk_levels_chain(zelk_pvt *p, int tx, int16_t *pcm)
{
	int64_t now_ms = zelk_mono_ms();

	if (!tx)
		zelk_meter_frame(&p->levels, ZELK_LEVEL_RX_IN, pcm, now_ms);
	zelk_audio_process(zelk_proc_frame(p, tx), pcm, ZELK_FRAME_SAMPLES);
	zelk_meter_frame(&p->levels, tx ? ZELK_LEVEL_TX_OUT : ZELK_LEVEL_RX_OUT, pcm, now_ms);
}

void zelk_meter_read(const zelk_levels *levels, int point, int64_t now_ms, zelk_level_reading *out)
{
	const zelk_meter *m = &levels->point[point];

	out->rms_db = zelk_level_db_of_mean_square(power_at(m->power.load(std::memory_order_relaxed), now_ms));
	out->peak_db = zelk_level_db(peak_at(m->peak.load(std::memory_order_relaxed), now_ms));
}

uint32_t zelk_meter_epoch_peak(const zelk_levels *levels, int point, uint32_t epoch)
{
	uint64_t held = levels->point[point].epoch_peak.load(std::memory_order_relaxed);

	return (uint32_t)(held >> 32) == epoch ? (uint32_t)held : 0;
}

void zelk_levels_next_epoch(zelk_levels *levels, uint32_t epoch)
{
	levels->epoch.store(epoch, std::memory_order_relaxed);
}
