/* The meters' arithmetic at chosen times, the history's seconds and ring,
 * and the sampler thread on the stand-in host's held clock. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pbxhost.h"
#include "level.h"
#include "chain/levels.h"
#include "core/channel_table.h"
#include "core/mono_clock.h"
#include "operator/history.h"

namespace {

// Checks level measurement, the held and smoothed meters, the per-second history and its sampler
// thread against audio of known level. Tones have eight samples to a period, so a crest falls on a
// sample and the peak is exact. The meter and ring tests pass in made-up times and seconds and
// need neither host nor thread. The sampler test runs a real thread on the host's held clock, so
// it starts the host first and waits in real time for the thread to act.
std::vector<int16_t> tone(double dbfs)
{
	std::vector<int16_t> pcm(160);
	double amplitude = 32767.0 * pow(10.0, dbfs / 20.0);
	for (int i = 0; i < 160; i++)
		pcm[(size_t)i] = (int16_t)lround(amplitude * sin(2 * M_PI * i / 8.0));
	return pcm;
}

zelk_pvt *new_pvt(const char *section)
{
	zelk_pvt *p = (zelk_pvt *)calloc(1, sizeof(zelk_pvt));
	// Zero is a valid descriptor, so the zeroed fields are set to -1 to mean none open.
	p->link.sock = p->link.udp = p->rx.wake_fd = p->rx.timer_fd = p->link.kick_fd = -1;
	ast_mutex_init(&p->link.tcp_lock);
	snprintf(p->conf.name, sizeof(p->conf.name), "%s", section);
	return p;
}

// Undoes new_pvt alone: it closes no descriptor, and a listed p has to be unlisted first.
void free_pvt(zelk_pvt *p)
{
	ast_mutex_destroy(&p->link.tcp_lock);
	free(p);
}

TEST(Level, OneFrameMeasured)
{
	struct {
		std::vector<int16_t> pcm;
		uint32_t peak;
		double peak_db;
	} cases[] = {
		{ std::vector<int16_t>(160, 0), 0, ZELK_LEVEL_FLOOR_DB },
		{ std::vector<int16_t>(160, 1), 1, -90.3 },
		{ std::vector<int16_t>(160, -32768), 32768, 0.0 },
		{ tone(0.0), 32767, 0.0 },
		{ tone(-20.0), 3277, -20.0 },
	};
	for (const auto &c : cases) {
		zelk_level_frame f;
		zelk_level_measure(c.pcm.data(), 160, &f);
		// Needs 64 bits: 160 samples of -32768 add up to 160 * 2^30 = 171798691840.
		uint64_t sum = 0;
		for (int16_t s : c.pcm)
			sum += (uint64_t)((int64_t)s * s);
		EXPECT_EQ(f.peak, c.peak);
		EXPECT_EQ(f.sum_squares, sum) << "exact";
		EXPECT_NEAR(zelk_level_db(f.peak), c.peak_db, 0.05);
	}
	// Neither NaN nor zero has a usable logarithm, so both must give the floor itself, not merely
	// something near it.
	EXPECT_EQ(zelk_level_db(NAN), ZELK_LEVEL_FLOOR_DB);
	EXPECT_EQ(zelk_level_db_of_mean_square(0), ZELK_LEVEL_FLOOR_DB);
}

TEST(Meter, HoldsThePeakFallsAndSmoothsTheRms)
{
	zelk_levels levels = {};
	std::vector<int16_t> loud = tone(-6.0), quiet = tone(-20.0);
	zelk_level_reading r;
	int64_t t = 1000000;

	/* A steady tone: the RMS settles at a sine's, 3 dB under its crest. */
	for (int i = 0; i < 100; i++)
		zelk_meter_frame(&levels, ZELK_LEVEL_TX_OUT, loud.data(), t + 20 * i);
	// t becomes the time of the last loud frame, from which the hold and the fall below are
	// counted. The 2 s of tone span over six 300 ms time constants, so the meter's start no longer
	// shows within 0.05 dB.
	t += 20 * 99;
	zelk_meter_read(&levels, ZELK_LEVEL_TX_OUT, t + 20, &r);
	EXPECT_NEAR(r.rms_db, -9.0, 0.05);
	EXPECT_NEAR(r.peak_db, -6.0, 0.01);
	zelk_meter_read(&levels, ZELK_LEVEL_RX_IN, t, &r);
	EXPECT_EQ(r.rms_db, ZELK_LEVEL_FLOOR_DB) << "each point its own";

	/* A quieter frame does not lower the held peak. */
	zelk_meter_frame(&levels, ZELK_LEVEL_TX_OUT, quiet.data(), t + 100);
	zelk_meter_read(&levels, ZELK_LEVEL_TX_OUT, t + ZELK_PEAK_HOLD_MS, &r);
	EXPECT_NEAR(r.peak_db, -6.0, 0.01) << "held";
	zelk_meter_read(&levels, ZELK_LEVEL_TX_OUT, t + ZELK_PEAK_HOLD_MS + 500, &r);
	EXPECT_NEAR(r.peak_db, -16.0, 0.01) << "20 dB a second after the hold";
	/* A frame louder than the falling peak takes its place. */
	zelk_meter_frame(&levels, ZELK_LEVEL_TX_OUT, quiet.data(), t + ZELK_PEAK_HOLD_MS + 600);
	zelk_meter_read(&levels, ZELK_LEVEL_TX_OUT, t + ZELK_PEAK_HOLD_MS + 600, &r);
	EXPECT_NEAR(r.peak_db, -18.0, 0.01) << "the fall reached -18 dB, above -20";
	// By now the fall alone would have reached -6 - 0.8 * 20 = -22 dB, under this frame's -20 dB,
	// so the frame sets a new peak and a new hold begins.
	zelk_meter_frame(&levels, ZELK_LEVEL_TX_OUT, quiet.data(), t + ZELK_PEAK_HOLD_MS + 800);
	zelk_meter_read(&levels, ZELK_LEVEL_TX_OUT, t + ZELK_PEAK_HOLD_MS + 900, &r);
	EXPECT_NEAR(r.peak_db, -20.0, 0.01) << "the fall reached the frame's -20 dB, which holds";

	/* Without frames the RMS decays by e^(-t/300 ms) past the frame's own 20 ms. */
	int64_t last = t + ZELK_PEAK_HOLD_MS + 800;
	zelk_level_reading before, after;
	zelk_meter_read(&levels, ZELK_LEVEL_TX_OUT, last + 20, &before);
	zelk_meter_read(&levels, ZELK_LEVEL_TX_OUT, last + 320, &after);
	// The reads are one time constant apart, so the mean square drops by a factor of e, about 4.34
	// dB.
	EXPECT_NEAR(before.rms_db - after.rms_db, 10.0 * log10(M_E), 0.01);
	zelk_meter_read(&levels, ZELK_LEVEL_TX_OUT, last + 60000, &r);
	EXPECT_EQ(r.rms_db, ZELK_LEVEL_FLOOR_DB);
	EXPECT_EQ(r.peak_db, ZELK_LEVEL_FLOOR_DB);
}

TEST(History, EachSampleIsItsSecond)
{
	zelk_pvt *p = new_pvt("a");
	std::vector<int16_t> loud = tone(-6.0), quiet = tone(-26.0);
	int64_t t = 5000000;

	/* Second 100: 25 loud and 25 quiet frames received; nothing sent. */
	for (int i = 0; i < 50; i++)
		zelk_meter_frame(&p->levels, ZELK_LEVEL_RX_OUT, (i < 25 ? loud : quiet).data(), t + 20 * i);
	// A take covers the frames metered since the previous take, so each second's frames go in
	// before its take. The number is only the sample's stamp and need not agree with the frame
	// times.
	zelk_history_take(p, 100);
	/* Second 101: quiet alone; 102: nothing. */
	for (int i = 0; i < 50; i++)
		zelk_meter_frame(&p->levels, ZELK_LEVEL_RX_OUT, quiet.data(), t + 1000 + 20 * i);
	zelk_history_take(p, 101);
	zelk_history_take(p, 102);

	std::vector<zelk_history_sample> s(ZELK_HISTORY_SECONDS);
	ASSERT_EQ(zelk_history_copy(p, s.data(), s.size()), 3u);
	EXPECT_EQ(s[0].second, 100u);
	// History levels are in tenths of a dB: -60 is -6.0 dB, and -960 is the floor.
	EXPECT_EQ(s[0].peak_ddb[ZELK_LEVEL_RX_OUT], -60);
	/* The mean of both halves' power: -9 and -29 dB. */
	double mixed = 10.0 * log10((pow(10.0, -0.9) + pow(10.0, -2.9)) / 2.0);
	// Power is averaged, not decibels: (0.1259 + 0.0013) / 2 is about -12 dB, while averaging -9
	// and -29 would give -19.
	EXPECT_NEAR(s[0].rms_ddb[ZELK_LEVEL_RX_OUT], mixed * 10.0, 1.0);
	EXPECT_EQ(s[0].rms_ddb[ZELK_LEVEL_TX_OUT], -960);
	EXPECT_EQ(s[1].peak_ddb[ZELK_LEVEL_RX_OUT], -260) << "the second's own peak, not the held one";
	EXPECT_NEAR(s[1].rms_ddb[ZELK_LEVEL_RX_OUT], -290, 1);
	EXPECT_EQ(s[2].peak_ddb[ZELK_LEVEL_RX_OUT], -960);
	EXPECT_EQ(s[2].rms_ddb[ZELK_LEVEL_RX_OUT], -960);
	EXPECT_EQ(s[2].flags, 0) << "no link, nobody on the air";

	/* The ring keeps the last ten minutes; a short copy takes the newest. */
	for (uint32_t sec = 103; sec < 103 + ZELK_HISTORY_SECONDS; sec++)
		zelk_history_take(p, sec);
	// Three more samples were taken than the ring holds, so seconds 100 to 102 have been
	// overwritten.
	ASSERT_EQ(zelk_history_copy(p, s.data(), s.size()), (size_t)ZELK_HISTORY_SECONDS);
	EXPECT_EQ(s[0].second, 103u);
	EXPECT_EQ(s[ZELK_HISTORY_SECONDS - 1].second, 102u + ZELK_HISTORY_SECONDS);
	ASSERT_EQ(zelk_history_copy(p, s.data(), 2), 2u);
	EXPECT_EQ(s[0].second, 101u + ZELK_HISTORY_SECONDS);
	EXPECT_EQ(s[1].second, 102u + ZELK_HISTORY_SECONDS);
	free_pvt(p);
}

uint32_t samples_of(zelk_pvt *p)
{
	// The sampler thread may be running while the test looks at the count.
	ast_mutex_lock(&zelk_channels_lock);
	uint32_t n = p->history.count;
	ast_mutex_unlock(&zelk_channels_lock);
	return n;
}

/* Waits up to 5 s of real time for p's history to hold n samples. */
bool wait_samples(zelk_pvt *p, uint32_t n)
{
	for (int i = 0; i < 500 && samples_of(p) < n; i++)
		usleep(10000);
	// Exactly n: a count that has overshot ends the wait early and returns false.
	return samples_of(p) == n;
}

TEST(History, TheSamplerTakesOneSampleASecondOfTheHostsClock)
{
	char dir[] = "/tmp/zelk-meters-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	struct pbxhost_dirs dirs = { dir, dir, dir, NULL };
	ASSERT_EQ(pbxhost_start(&dirs), 0);
	pbxhost_clock_hold();
	zelk_pvt *p = new_pvt("a");
	int cause = 0;
	// The sampler is started without being handed a channel, so p is listed first for it to find.
	ASSERT_EQ(zelk_list(p, &cause), 0);
	/* Just past a second's start, so that "not yet" is far from the next. */
	pbxhost_clock_advance_monotonic_ms(1000 - zelk_mono_ms() % 1000 + 1);
	// Started only after the clock step: from 12345 ms that step is 656 and gives 13001, leaving
	// 999 ms to the next second.
	ASSERT_EQ(zelk_history_start(), 0);

	usleep(600000);
	EXPECT_EQ(samples_of(p), 0u) << "the clock stands still: no second has passed";
	pbxhost_clock_advance_monotonic_ms(1000);
	EXPECT_TRUE(wait_samples(p, 1));
	pbxhost_clock_advance_monotonic_ms(3000);
	EXPECT_TRUE(wait_samples(p, 2)) << "a jump of three seconds is one look, not three made up";
	// The wait above returns as soon as the count is 2; this pause gives a wrong third sample time
	// to appear.
	usleep(600000);
	EXPECT_EQ(samples_of(p), 2u);
	zelk_history_sample s[2];
	ASSERT_EQ(zelk_history_copy(p, s, 2), 2u);
	EXPECT_EQ(s[1].second - s[0].second, 3u);

	// The sampler is stopped before p is unlisted and freed, so that it cannot be using p then.
	zelk_history_stop();
	zelk_unlist(p);
	free_pvt(p);
	zelk_channel_table_free();
	pbxhost_stop();
	// rmdir removes only an empty directory, so the log file goes first.
	unlink((std::string(dir) + "/messages").c_str());
	rmdir(dir);
}

} // namespace
