// The audio chain on real frames: bypass, limiter, AGC, equaliser response,
// rounding and clamping, long frames.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <complex>
#include <vector>

#include "audio.h"

namespace {

const int FRAME = 160;

// A sine with its phase running on across frames: sample k of the whole
// stream is V sin(2π F k / 8000), truncated like the chain's own test tone.
std::vector<int16_t> sine(int n, double freq, double amplitude, int start = 0)
{
	std::vector<int16_t> s(n);
	for (int i = 0; i < n; i++)
		s[i] = (int16_t)(amplitude * sin(2 * M_PI * freq * (start + i) / 8000.0));
	return s;
}

double rms(const int16_t *s, int n)
{
	double e = 0;
	for (int i = 0; i < n; i++)
		e += (double)s[i] * s[i];
	return sqrt(e / n);
}

int peak(const std::vector<int16_t> &s)
{
	int p = 0;
	for (int16_t v : s)
		p = abs(v) > p ? abs(v) : p;
	return p;
}

// A processor that is zero-filled before its first use and released after.
struct processor {
	zelk_audio a;
	processor()
	{
		memset(&a, 0, sizeof(a));
	}
	~processor()
	{
		zelk_audio_free(&a);
	}
};

zelk_audio_cfg zero_cfg()
{
	zelk_audio_cfg cfg;
	memset(&cfg, 0, sizeof(cfg));
	return cfg;
}

TEST(AudioChain, SelfTestPasses)
{
	EXPECT_EQ(zelk_audio_self_test(), 0);
}

// Settings that change nothing must not touch the audio at all, not even
// through the limiter: full-scale samples would otherwise be pulled down.
TEST(AudioChain, InactiveSettingsLeaveSamplesBitForBit)
{
	struct named_cfg {
		const char *what;
		zelk_audio_cfg cfg;
	};
	std::vector<named_cfg> cases;
	cases.push_back({ "all zero", zero_cfg() });
	cases.push_back({ "low limiter ceiling", zero_cfg() });
	cases.back().cfg.lim_ceil = 1000;
	cases.push_back({ "equaliser on, all bands flat", zero_cfg() });
	cases.back().cfg.eq_on = 1;
	cases.push_back({ "bands set, equaliser off", zero_cfg() });
	for (int i = 0; i < ZELK_EQ_BANDS; i++)
		cases.back().cfg.eq[i] = 9;
	cases.push_back({ "AGC target without AGC", zero_cfg() });
	cases.back().cfg.agc_target = 2000;

	std::vector<int16_t> in(FRAME);
	srand(7);
	for (int i = 0; i < FRAME; i++)
		in[i] = (int16_t)(rand() % 65536 - 32768);
	in[0] = 32767;
	in[1] = -32768;

	for (const named_cfg &c : cases) {
		processor p;
		zelk_audio_init_cfg(&p.a, &c.cfg);
		EXPECT_EQ(p.a.active, 0) << c.what;
		std::vector<int16_t> out = in;
		zelk_audio_process(&p.a, out.data(), FRAME);
		EXPECT_EQ(out, in) << c.what;
	}

	processor by_switches, by_null;
	zelk_audio_init(&by_switches.a, 0, 0.0f);
	zelk_audio_init_cfg(&by_null.a, NULL);
	EXPECT_EQ(by_switches.a.active, 0);
	EXPECT_EQ(by_null.a.active, 0);
	EXPECT_EQ(by_null.a.lim_ceil, 30000.0f);
	EXPECT_EQ(by_null.a.agc_target, 8000.0f);
}

TEST(AudioChain, NullProcessorAndEmptyFramesAreIgnored)
{
	int16_t s[4] = { 100, -100, 200, -200 };
	zelk_audio_init_cfg(NULL, NULL);
	zelk_audio_process(NULL, s, 4);
	zelk_audio_free(NULL);

	processor p;
	zelk_audio_init(&p.a, 1, 12.0f);
	zelk_audio_process(&p.a, s, 0);
	zelk_audio_process(&p.a, s, -4);
	EXPECT_EQ(s[0], 100);
	EXPECT_EQ(s[3], -200);
	EXPECT_EQ(p.a.agc_gain, 1.0f);
}

TEST(AudioChain, LimiterCatchesFirstFrameThenRecoversFivePercentPerFrame)
{
	processor p;
	zelk_audio_init(&p.a, 0, 24.0f);

	std::vector<int16_t> loud = sine(FRAME, 1000, 20000);
	zelk_audio_process(&p.a, loud.data(), FRAME);
	EXPECT_NEAR(peak(loud), 30000, 1) << "first frame must already sit at the ceiling";
	float gain = p.a.lim_gain;
	EXPECT_NEAR(gain, 30000.0 / (20000.0 * pow(10, 24 / 20.0)), 1e-5);

	// +24 dB on amplitude 1000 peaks near 15850, below the ceiling.
	for (int f = 1; f <= 10; f++) {
		std::vector<int16_t> quiet = sine(FRAME, 1000, 1000, f * FRAME);
		zelk_audio_process(&p.a, quiet.data(), FRAME);
		gain += 0.05f * (1.0f - gain);
		EXPECT_NEAR(p.a.lim_gain, gain, 1e-5) << "frame " << f;
		EXPECT_NEAR(peak(quiet), 1000 * pow(10, 24 / 20.0) * gain, 1.0) << "frame " << f;
	}

	zelk_audio_init(&p.a, 0, 24.0f);
	EXPECT_EQ(p.a.lim_gain, 1.0f) << "re-initialising restarts the limiter";
}

TEST(AudioChain, LimiterCeilingDefaultsAndCustomValue)
{
	const struct {
		float lim_ceil;
		int want_peak;
	} cases[] = { { 0, 30000 }, { -3, 30000 }, { 12000, 12000 } };
	for (const auto &c : cases) {
		zelk_audio_cfg cfg = zero_cfg();
		cfg.gain = 24;
		cfg.lim_ceil = c.lim_ceil;
		processor p;
		zelk_audio_init_cfg(&p.a, &cfg);
		std::vector<int16_t> s = sine(FRAME, 1000, 20000);
		zelk_audio_process(&p.a, s.data(), FRAME);
		EXPECT_NEAR(peak(s), c.want_peak, 1) << "ceiling " << c.lim_ceil;
	}
}

// Each case runs a steady tone and follows the AGC gain frame by frame: it
// moves 2 % of the way up, 30 % of the way down, towards target / RMS kept
// within 0.1 to 8, and holds on frames at RMS 200 or below.
TEST(AudioChain, AgcStepsTowardsTargetAndHoldsOnQuietFrames)
{
	const struct {
		const char *what;
		float target;
		double amplitude;
		double start_gain;
	} cases[] = {
		{ "quiet tone rises towards the 8x cap", 0, 1000, 1.0 },
		{ "negative target means 8000", -5, 1000, 1.0 },
		{ "custom target", 4000, 1000, 1.0 },
		{ "loud tone pulls down", 0, 20000, 1.0 },
		{ "gain floor at 0.1", 100, 20000, 1.0 },
		{ "RMS at or below 200 holds", 0, 250, 1.0 },
	};
	for (const auto &c : cases) {
		zelk_audio_cfg cfg = zero_cfg();
		cfg.agc = 1;
		cfg.agc_target = c.target;
		processor p;
		zelk_audio_init_cfg(&p.a, &cfg);
		double target = c.target > 0 ? c.target : 8000;
		double gain = c.start_gain;
		for (int f = 0; f < 8; f++) {
			std::vector<int16_t> in = sine(FRAME, 1000, c.amplitude, f * FRAME);
			std::vector<int16_t> out = in;
			zelk_audio_process(&p.a, out.data(), FRAME);
			double level = rms(in.data(), FRAME);
			if (level > 200) {
				double desired = fmax(fmin(8.0, target / level), 0.1);
				gain += (gain > desired ? 0.3 : 0.02) * (desired - gain);
			}
			ASSERT_NEAR(p.a.agc_gain, gain, 1e-4) << c.what << ", frame " << f;
			for (int i = 0; i < FRAME; i++)
				ASSERT_NEAR(out[i], in[i] * gain, 0.51)
						<< c.what << ", frame " << f << ", sample " << i;
		}
	}
}

TEST(AudioChain, AgcBurstThenPauseKeepsTheLoweredGain)
{
	processor p;
	zelk_audio_init(&p.a, 1, 0.0f);
	for (int f = 0; f < 20; f++) {
		std::vector<int16_t> s = sine(FRAME, 1000, 1000, f * FRAME);
		zelk_audio_process(&p.a, s.data(), FRAME);
	}
	float before = p.a.agc_gain;
	std::vector<int16_t> burst = sine(FRAME, 1000, 20000);
	double desired = 8000 / rms(burst.data(), FRAME);
	zelk_audio_process(&p.a, burst.data(), FRAME);
	EXPECT_NEAR(p.a.agc_gain, before + 0.3 * (desired - before), 1e-4);

	float after_burst = p.a.agc_gain;
	std::vector<int16_t> pause(FRAME, 0);
	zelk_audio_process(&p.a, pause.data(), FRAME);
	EXPECT_EQ(p.a.agc_gain, after_burst);
}

const double band_centres[ZELK_EQ_BANDS] = { 250, 500, 900, 1400, 2000, 2800, 3300 };

// Response in dB at freq of one cookbook band filter, computed afresh in
// double precision: low shelf, peaking (Q 1.1) or high shelf (Q 0.707).
double cookbook_db(int band, double gain_db, double freq)
{
	double A = pow(10, gain_db / 40), w0 = 2 * M_PI * band_centres[band] / 8000;
	double c = cos(w0), sq = sqrt(A);
	double b[3], a[3];
	if (band == 0 || band == ZELK_EQ_BANDS - 1) {
		double alpha = sin(w0) / (2 * 0.707), sign = band == 0 ? 1 : -1;
		b[0] = A * ((A + 1) - sign * (A - 1) * c + 2 * sq * alpha);
		b[1] = sign * 2 * A * ((A - 1) - sign * (A + 1) * c);
		b[2] = A * ((A + 1) - sign * (A - 1) * c - 2 * sq * alpha);
		a[0] = (A + 1) + sign * (A - 1) * c + 2 * sq * alpha;
		a[1] = -sign * 2 * ((A - 1) + sign * (A + 1) * c);
		a[2] = (A + 1) + sign * (A - 1) * c - 2 * sq * alpha;
	} else {
		double alpha = sin(w0) / 2.2;
		b[0] = 1 + alpha * A, b[1] = -2 * c, b[2] = 1 - alpha * A;
		a[0] = 1 + alpha / A, a[1] = -2 * c, a[2] = 1 - alpha / A;
	}
	std::complex<double> z1 = std::polar(1.0, -2 * M_PI * freq / 8000), z2 = z1 * z1;
	return 20 * log10(std::abs(b[0] + b[1] * z1 + b[2] * z2) / std::abs(a[0] + a[1] * z1 + a[2] * z2));
}

// Gain in dB of a long sine at freq through a processor set to one band.
double measured_db(int band, float gain_db, double freq)
{
	zelk_audio_cfg cfg = zero_cfg();
	cfg.eq_on = 1;
	cfg.eq[band] = gain_db;
	processor p;
	zelk_audio_init_cfg(&p.a, &cfg);
	// One second settles the filters; the next whole second holds a whole
	// number of periods of any integral frequency.
	const int settle = 50, measured = 50;
	double in_energy = 0, out_energy = 0;
	for (int f = 0; f < settle + measured; f++) {
		std::vector<int16_t> in = sine(FRAME, freq, 4000, f * FRAME);
		std::vector<int16_t> out = in;
		zelk_audio_process(&p.a, out.data(), FRAME);
		if (f < settle)
			continue;
		double ri = rms(in.data(), FRAME), ro = rms(out.data(), FRAME);
		in_energy += ri * ri;
		out_energy += ro * ro;
	}
	return 10 * log10(out_energy / in_energy);
}

// At its own centre a peaking band reaches its full gain and a shelf half of
// it (in dB); a quarter below the centre the slope shows the filter's Q.
TEST(AudioChain, EqualiserResponseMatchesCookbookFilters)
{
	const float gains[] = { 12.0f, -9.0f, 3.5f };
	for (int band = 0; band < ZELK_EQ_BANDS; band++) {
		double centre = band_centres[band];
		EXPECT_EQ(zelk_audio_band_freqs()[band], centre) << "band " << band;
		double below = round(centre * 0.75);
		bool shelf = band == 0 || band == ZELK_EQ_BANDS - 1;
		for (float g : gains) {
			EXPECT_NEAR(measured_db(band, g, centre), shelf ? g / 2 : g, 0.05)
					<< "band " << band << " at " << centre << " Hz, " << g << " dB";
			EXPECT_NEAR(measured_db(band, g, below), cookbook_db(band, g, below), 0.05)
					<< "band " << band << " at " << below << " Hz, " << g << " dB";
		}
	}
}

TEST(AudioChain, FlatBandsAreExactIdentitySections)
{
	zelk_audio_cfg cfg = zero_cfg();
	cfg.eq_on = 1;
	cfg.eq[3] = 6;
	processor p;
	zelk_audio_init_cfg(&p.a, &cfg);
	EXPECT_EQ(p.a.eq_active, 1);
	for (int i = 0; i < ZELK_EQ_BANDS; i++) {
		const zelk_biquad &q = p.a.eq[i];
		bool identity = q.b0 == 1 && q.b1 == 0 && q.b2 == 0 && q.a1 == 0 && q.a2 == 0 && q.z1 == 0 && q.z2 == 0;
		EXPECT_EQ(identity, i != 3) << "section " << i;
	}
}

// Gains are set directly so that the products land exactly on halves and
// beyond the 16-bit range.
TEST(AudioChain, OutputRoundsHalvesToEvenAndClampsTo16Bits)
{
	const struct {
		float gain;
		int16_t in, want;
	} cases[] = {
		{ 0.5f, 1, 0 },
		{ 0.5f, 3, 2 },
		{ 0.5f, 5, 2 },
		{ 0.5f, -1, 0 },
		{ 0.5f, -3, -2 },
		{ 0.5f, 7, 4 },
		{ 4.0f, 8191, 32764 },
		{ 4.0f, 8192, 32767 },
		{ 4.0f, -8192, -32768 },
		{ 4.0f, -8193, -32768 },
		{ 4.0f, 32767, 32767 },
		{ 4.0f, -32768, -32768 },
	};
	for (const auto &c : cases) {
		zelk_audio_cfg cfg = zero_cfg();
		cfg.gain = 1;
		cfg.lim_ceil = 1e9f;
		processor p;
		zelk_audio_init_cfg(&p.a, &cfg);
		p.a.gain = c.gain;
		int16_t s = c.in;
		zelk_audio_process(&p.a, &s, 1);
		EXPECT_EQ(s, c.want) << c.in << " x " << c.gain;
	}
}

// A gain so large that it overflows to infinity would turn every sample
// into NaN; the frame must come out as silence, not as undefined values.
TEST(AudioChain, OverflowingGainGivesSilence)
{
	processor p;
	zelk_audio_init(&p.a, 0, 1000.0f);
	std::vector<int16_t> s = sine(FRAME, 1000, 1000);
	zelk_audio_process(&p.a, s.data(), FRAME);
	EXPECT_EQ(peak(s), 0);
}

TEST(AudioChain, FramesBeyondWorkBufferSkipEqualiserOnly)
{
	zelk_audio_cfg cfg = zero_cfg();
	cfg.eq_on = 1;
	cfg.eq[2] = 12;
	const struct {
		int n;
		bool equalised;
	} cases[] = { { ZELK_AUDIO_MAX_FRAME, true }, { ZELK_AUDIO_MAX_FRAME + 1, false }, { 5000, false } };
	for (const auto &c : cases) {
		processor p;
		zelk_audio_init_cfg(&p.a, &cfg);
		std::vector<int16_t> in = sine(c.n, 900, 3000);
		std::vector<int16_t> out = in;
		zelk_audio_process(&p.a, out.data(), c.n);
		EXPECT_EQ(out != in, c.equalised) << c.n << " samples";
	}

	// Gain and limiter still act evenly over a frame that spans several
	// passes of the work buffer.
	processor p;
	zelk_audio_init(&p.a, 0, 24.0f);
	std::vector<int16_t> in = sine(5000, 1000, 20000);
	std::vector<int16_t> out = in;
	zelk_audio_process(&p.a, out.data(), 5000);
	EXPECT_NEAR(peak(out), 30000, 1);
	for (int i = 0; i < 5000; i++)
		ASSERT_NEAR(out[i], in[i] * 1.5, 1.0) << "sample " << i;
}

} // namespace
