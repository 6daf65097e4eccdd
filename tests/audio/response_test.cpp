// The chain's frequency response against what the chain itself does to a
// tone: computed for gain and equaliser, measured for installed plug-ins.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "audio.h"

namespace {

// The level change in dB that a processor built from cfg gives a tone of
// hz, after it settles.
double tone_through(const zelk_audio_cfg &cfg, double hz)
{
	// A new processor for each tone keeps filter and limiter state from leaking between probes.
	zelk_audio a = {};
	zelk_audio_init_cfg(&a, &cfg);
	double in = 0, out = 0;
	// Twenty frames of 160 samples at 8000 Hz last 400 ms. The first ten only settle the filters;
	// the last 200 ms hold whole periods of each probe, for example 24 at 120 Hz.
	for (int f = 0; f < 20; f++) {
		int16_t s[160];
		// Counting samples across frames keeps the phase continuous. Amplitude 1000 stays clear of
		// the default limiter ceiling of 30000: even 15 dB of gain peaks near 5620.
		for (int i = 0; i < 160; i++)
			s[i] = (int16_t)lrint(1000.0 * sin(2 * M_PI * hz * (f * 160 + i) / 8000.0));
		// The input energy is summed first because processing overwrites s in place.
		double e = 0;
		for (int16_t v : s)
			e += (double)v * v;
		zelk_audio_process(&a, s, 160);
		if (f < 10)
			continue;
		in += e;
		for (int16_t v : s)
			out += (double)v * v;
	}
	zelk_audio_free(&a);
	return 10 * log10(out / in);
}

// The outer two probes lie beyond the equaliser's lowest and highest band centres; the others sit
// on the centres.
const std::vector<float> probes = { 120, 250, 500, 900, 1400, 2000, 2800, 3300, 3800 };

TEST(Response, GainAndEqualiserAreWhatTheChainDoes)
{
	struct {
		const char *what;
		float gain;
		int eq_on;
		float eq[ZELK_EQ_BANDS];
	} cases[] = {
		{ "unity", 0, 0, {} },
		{ "gain alone", -6, 0, {} },
		{ "bands set but the equaliser off", 0, 0, { 12, 0, 0, 0, 0, 0, -12 } },
		{ "a peak at 900 Hz", 3, 1, { 0, 0, 12, 0, 0, 0, 0 } },
		{ "both shelves and a dip", 0, 1, { 6, 0, 0, -9, 0, 0, 6 } },
	};
	for (const auto &c : cases) {
		zelk_audio_cfg cfg = {};
		cfg.gain = c.gain;
		cfg.eq_on = c.eq_on;
		for (int b = 0; b < ZELK_EQ_BANDS; b++)
			cfg.eq[b] = c.eq[b];
		std::vector<float> db(probes.size());
		// Starting at -1 shows that the call itself stored the 0.
		int measured = -1;
		ASSERT_EQ(zelk_audio_response(&cfg, probes.data(), (int)probes.size(), db.data(), &measured), 0);
		EXPECT_EQ(measured, 0) << "nothing to measure without plug-ins";
		for (size_t i = 0; i < probes.size(); i++)
			EXPECT_NEAR(db[i], tone_through(cfg, probes[i]), 0.2) << c.what << " at " << probes[i] << " Hz";
	}
}

TEST(Response, InstalledPluginsAreMeasured)
{
	// Clearing the variable keeps the plug-in search independent of the caller's environment.
	unsetenv("LADSPA_PATH");
	zelk_audio_cfg cfg = {};
	ASSERT_EQ(zelk_audio_parse_ladspa("lpf:600", cfg.ladspa, ZELK_LADSPA_MAX), 1);
	cfg.ladspa_count = 1;
	cfg.gain = 6;
	std::vector<float> db(probes.size());
	int measured = 0;
	ASSERT_EQ(zelk_audio_response(&cfg, probes.data(), (int)probes.size(), db.data(), &measured), 0);
	EXPECT_EQ(measured, 1);
	for (size_t i = 0; i < probes.size(); i++)
		EXPECT_NEAR(db[i], tone_through(cfg, probes[i]), 0.5) << "lpf at " << probes[i] << " Hz";
	EXPECT_NEAR(db[0], 6.0, 1.0) << "the low-pass passes 120 Hz";
	EXPECT_LT(db[probes.size() - 1], db[0] - 10) << "and cuts 3.8 kHz";

	// Parsing accepts an unknown name, so the failure appears only when the response is computed.
	// ladspa_count is still 1 from above.
	ASSERT_EQ(zelk_audio_parse_ladspa("no_such_plugin", cfg.ladspa, ZELK_LADSPA_MAX), 1);
	EXPECT_EQ(zelk_audio_response(&cfg, probes.data(), (int)probes.size(), db.data(), &measured), -1);
	EXPECT_EQ(measured, 0);
	EXPECT_NEAR(db[0], 6.0, 0.01) << "the gain is still given";

	float out_of_range[] = { 0, 4000 };
	EXPECT_EQ(zelk_audio_response(&cfg, out_of_range, 2, db.data(), &measured), -1);
}

} // namespace
