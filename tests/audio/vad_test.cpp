// The voice activity detector on whole streams: talk is found within its
// first frames whatever the level above the threshold and the noise under
// it; silence, quiet talk, steady noise and DTMF digits never give two voice
// frames in a row, which is what it takes to key.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "speech_signal.h"
#include "vad.h"

namespace {

const int FRAME = ZELK_FRAME_SAMPLES;

struct stream {
	std::vector<int16_t> samples;
	/* First sample of each burst of talk in it. */
	std::vector<size_t> bursts;
};

/* Silence, then bursts of talk of one second, each starting on a syllable,
 * with 1.5 s between them. */
stream talk(double peak, int bursts)
{
	stream s;
	s.samples.assign((size_t)(2400 + bursts * 20000), 0);
	std::vector<int16_t> voice(9000);
	speech_signal(voice.data(), voice.size(), peak);
	for (int b = 0; b < bursts; b++) {
		size_t at = 2400 + (size_t)b * 20000 + (size_t)(b * 53);
		/* A syllable peaks 1000 samples into the signal. */
		std::copy(voice.begin() + 1000, voice.end(), s.samples.begin() + (long)at);
		s.bursts.push_back(at);
	}
	return s;
}

void add_noise(stream *s, double dbfs)
{
	std::vector<int16_t> n(s->samples.size());
	noise_signal(n.data(), n.size(), dbfs, 7);
	for (size_t i = 0; i < n.size(); i++)
		s->samples[i] = (int16_t)std::max(-32768, std::min(32767, s->samples[i] + n[i]));
}

/* DTMF digits of on ms with gaps of off ms, starting 110 ms in, off the
 * frames' boundaries. */
stream digits(const char *keys, int on_ms, int off_ms, double dbfs, double detune)
{
	stream s;
	size_t at = 880;
	s.samples.assign(880 + strlen(keys) * (size_t)(on_ms + off_ms) * 8 + 1600, 0);
	for (const char *k = keys; *k; k++) {
		dtmf_signal(&s.samples[at], (size_t)on_ms * 8, *k, dbfs, detune);
		at += (size_t)(on_ms + off_ms) * 8;
	}
	return s;
}

/* Voice decisions, one per whole frame. */
std::vector<int> decide(const stream &s, float threshold_dbfs = -40)
{
	zelk_vad v;
	zelk_vad_init(&v, threshold_dbfs);
	std::vector<int> out;
	for (size_t f = 0; f + FRAME <= s.samples.size(); f += FRAME)
		out.push_back(zelk_vad_frame(&v, &s.samples[f]));
	return out;
}

int longest_run(const std::vector<int> &voice)
{
	int best = 0, run = 0;
	for (int v : voice) {
		run = v ? run + 1 : 0;
		best = std::max(best, run);
	}
	return best;
}

struct talk_case {
	const char *name;
	double peak;
	double noise_dbfs; /* 0: none */
};

void PrintTo(const talk_case &c, std::ostream *os)
{
	*os << c.name;
}

class VadTalk : public ::testing::TestWithParam<talk_case> {};

TEST_P(VadTalk, EveryBurstIsVoiceFromItsFirstFrames)
{
	stream s = talk(GetParam().peak, 3);
	if (GetParam().noise_dbfs < 0)
		add_noise(&s, GetParam().noise_dbfs);
	std::vector<int> voice = decide(s);
	for (size_t b = 0; b < s.bursts.size(); b++) {
		size_t first = s.bursts[b] / FRAME;
		/* The frame holding the burst's start may be mostly silence. */
		EXPECT_TRUE(voice[first + 1] && voice[first + 2])
				<< "burst " << b << " is voice in its second and third frames";
	}
	for (size_t f = 0; f < s.bursts[0] / FRAME; f++)
		EXPECT_EQ(voice[f], 0) << "frame " << f << " before the talk";
}

INSTANTIATE_TEST_SUITE_P(Levels, VadTalk,
		::testing::Values(talk_case{ "Loud", 16000, 0 }, talk_case{ "NearTheThreshold", 1000, 0 },
				talk_case{ "OverASteadyNoise", 12000, -45 },
				talk_case{ "OverANoiseAboveTheThreshold", 12000, -36 }),
		[](const ::testing::TestParamInfo<talk_case> &i) { return std::string(i.param.name); });

struct quiet_case {
	const char *name;
	stream s;
};

void PrintTo(const quiet_case &c, std::ostream *os)
{
	*os << c.name;
}

class VadQuiet : public ::testing::TestWithParam<quiet_case> {};

TEST_P(VadQuiet, NeverTwoVoiceFramesInARow)
{
	EXPECT_LE(longest_run(decide(GetParam().s)), 1);
}

stream noise_only(double dbfs)
{
	stream s;
	s.samples.assign(8000 * 10, 0);
	noise_signal(s.samples.data(), s.samples.size(), dbfs, 3);
	return s;
}

INSTANTIATE_TEST_SUITE_P(Signals, VadQuiet,
		::testing::Values(quiet_case{ "Silence", stream{ std::vector<int16_t>(8000 * 3, 0), {} } },
				quiet_case{ "TalkBelowTheThreshold", talk(250, 3) },
				quiet_case{ "NoiseBelowTheThreshold", noise_only(-50) },
				quiet_case{ "NoiseAboveTheThreshold", noise_only(-30) },
				quiet_case{ "LoudNoise", noise_only(-12) },
				quiet_case{ "EveryDigit", digits("123A456B789C*0#D", 70, 60, -12, 0) },
				quiet_case{ "DigitsBackToBack", digits("*99#*99#", 50, 5, -10, 0) },
				quiet_case{ "DigitsWithShortGaps", digits("*99#*99#", 70, 25, -10, 0) },
				quiet_case{ "DigitsDetunedUp", digits("1590*#AD", 90, 30, -8, 0.015) },
				quiet_case{ "DigitsDetunedDown", digits("2680*#BC", 90, 30, -20, -0.015) },
				quiet_case{ "LongDigit", digits("5", 2000, 0, -10, 0) }),
		[](const ::testing::TestParamInfo<quiet_case> &i) { return std::string(i.param.name); });

TEST(Vad, DigitsOverNoiseAreNoVoice)
{
	stream s = digits("*99#", 80, 60, -14, 0.01);
	add_noise(&s, -40);
	EXPECT_LE(longest_run(decide(s)), 1);
}

TEST(Vad, TheThresholdIsTheFramesLevel)
{
	/* A steady tone 2 dB above a threshold, after silence, is voice once it
	 * stands above the floor; 2 dB below it never is. */
	stream s;
	s.samples.assign(8000, 0);
	for (size_t i = 1600; i < s.samples.size(); i++)
		s.samples[i] = (int16_t)lrint(
				32767.0 * sqrt(2.0) * pow(10.0, -28.0 / 20.0) * sin(2 * M_PI * 300 * i / 8000.0));
	EXPECT_GE(longest_run(decide(s, -30)), 2);
	EXPECT_EQ(longest_run(decide(s, -26)), 0);
}

} // namespace
