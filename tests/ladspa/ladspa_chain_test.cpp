// The plug-in stage run through a real processor, with the test plug-ins and
// with the Debian ones.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "audio.h"
#include "ladspa_test_util.h"

namespace {

class LadspaChain : public ::testing::Test {
      protected:
	void SetUp() override
	{
		use_test_dirs();
	}
	void TearDown() override
	{
		zelk_audio_free(&audio);
		unsetenv("LADSPA_PATH");
	}

	// Builds the processor from chain and runs one frame of n samples.
	std::vector<int16_t> run(const char *chain, int n)
	{
		zelk_audio_cfg cfg = chain_cfg(chain);
		zelk_audio_init_cfg(&audio, &cfg);
		std::vector<int16_t> s = test_frame(n);
		zelk_audio_process(&audio, s.data(), n);
		return s;
	}

	zelk_audio audio = {};
};

struct chain_case {
	const char *chain;
	int nplugins;
	float scale;
	int offset;
};

TEST_F(LadspaChain, RunsPluginsInChainOrder)
{
	const chain_case cases[] = {
		// The second control, given no value, stays 0.
		{ "zt_gain:2", 1, 2.0f, 0 },
		// The output control before the offset takes no value.
		{ "zt_gain:2,0.25", 1, 2.0f, 8192 },
		{ "zt_gain:1,0.25 | zt_gain:2", 2, 2.0f, 16384 },
		{ "zt_gain:2 | zt_gain:1,0.25", 2, 2.0f, 8192 },
		// Both inputs hear the frame; both outputs share one buffer.
		{ "zt_stereo", 1, 2.0f, 0 },
		{ "zt_dup", 1, 2.0f, 0 },
		// Unknown labels, a generator, a descriptor without instantiate and a
		// disabled element are dropped; the rest still runs.
		{ "nosuch | zt_gen | zt_noinst | !zt_gain:5 | zt_gain:3", 1, 3.0f, 0 },
		{ "nosuch", 0, 1.0f, 0 },
	};
	const std::vector<int16_t> in = test_frame(160);
	for (const chain_case &c : cases) {
		SCOPED_TRACE(c.chain);
		std::vector<int16_t> out = run(c.chain, 160);
		ASSERT_EQ(c.nplugins, audio.nplugins);
		for (int i = 0; i < 160; i++)
			ASSERT_EQ((int)lrintf(in[i] * c.scale) + c.offset, out[i]) << "sample " << i;
	}
}

TEST_F(LadspaChain, FirstDirectoryInPathWins)
{
	use_test_dirs(false);
	std::vector<int16_t> out = run("zt_dup", 160);
	std::vector<int16_t> in = test_frame(160);
	ASSERT_EQ(1, audio.nplugins);
	EXPECT_EQ(in[10] * 3, out[10]) << "the copy in the first directory of the path runs";
}

TEST_F(LadspaChain, LongFramesBypassPlugins)
{
	std::vector<int16_t> at_limit = run("zt_gain:2", ZELK_AUDIO_MAX_FRAME);
	EXPECT_EQ(test_frame(ZELK_AUDIO_MAX_FRAME)[7] * 2, at_limit[7]) << "2048 samples still run";
	std::vector<int16_t> longer = run("zt_gain:2", ZELK_AUDIO_MAX_FRAME + 1);
	EXPECT_EQ(test_frame(ZELK_AUDIO_MAX_FRAME + 1), longer) << "longer frames skip the plug-ins";
}

// Re-initialising releases the old instances (the leak checker sees any
// that is not cleaned up) and loads the new chain; freeing leaves none.
TEST_F(LadspaChain, ReinitialisingReplacesTheChain)
{
	run("zt_gain:2 | zt_stereo", 160);
	ASSERT_EQ(2, audio.nplugins);
	std::vector<int16_t> out = run("zt_gain:3", 160);
	ASSERT_EQ(1, audio.nplugins);
	EXPECT_EQ(test_frame(160)[5] * 3, out[5]);
	zelk_audio_free(&audio);
	EXPECT_EQ(0, audio.nplugins);
	for (zelk_ladspa_plugin *p : audio.plugins)
		EXPECT_EQ(nullptr, p);
}

TEST_F(LadspaChain, HoldsAtMostEightPlugins)
{
	zelk_audio_cfg cfg = {};
	for (int i = 0; i < ZELK_LADSPA_MAX; i++)
		cfg.ladspa[i] = chain_cfg("zt_stereo").ladspa[0];
	cfg.ladspa_count = 100;
	zelk_audio_init_cfg(&audio, &cfg);
	EXPECT_EQ(ZELK_LADSPA_MAX, audio.nplugins) << "a count past the array is not read beyond it";
	std::vector<int16_t> s(160, 10);
	zelk_audio_process(&audio, s.data(), 160);
	EXPECT_EQ(10 * 256, s[0]) << "eight doublings";
}

// The installed plug-ins: swh's amplifier in dB, then the linear mono
// amplifier, together three times the input.
TEST_F(LadspaChain, RunsInstalledAmplifiers)
{
	unsetenv("LADSPA_PATH");
	std::vector<int16_t> out = run("amp:6.0206 | amp_mono:1.5", 160);
	ASSERT_EQ(2, audio.nplugins) << "both Debian plug-ins load";
	std::vector<int16_t> in = test_frame(160);
	for (int i = 0; i < 160; i++)
		ASSERT_NEAR(in[i] * 3.0, out[i], 1.0 + fabs(in[i]) * 3e-4) << "sample " << i;
}

void copy_file(const std::string &from, const std::string &to)
{
	FILE *in = fopen(from.c_str(), "rb");
	FILE *out = fopen(to.c_str(), "wb");
	ASSERT_TRUE(in && out) << from << " -> " << to;
	char buf[8192];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), in)) > 0)
		ASSERT_EQ(n, fwrite(buf, 1, n, out));
	fclose(in);
	fclose(out);
}

// Adding and removing plug-in files is seen at the next build.
TEST_F(LadspaChain, SearchFollowsDirectoryChanges)
{
	char tmpl[] = "/tmp/zelk_ladspa_XXXXXX";
	ASSERT_NE(nullptr, mkdtemp(tmpl));
	const std::string t = tmpl, t_then_a = t + ":" + ZT_DIR_A, added = t + "/zt_dup.so";
	struct step {
		const std::string *path;
		int nplugins;
		int scale;
	};
	auto check = [&](const std::vector<step> &steps, const char *when) {
		for (const step &s : steps) {
			setenv("LADSPA_PATH", s.path->c_str(), 1);
			std::vector<int16_t> out = run("zt_dup", 160);
			ASSERT_EQ(s.nplugins, audio.nplugins) << when << ", path " << *s.path;
			EXPECT_EQ(test_frame(160)[3] * s.scale, out[3]) << when << ", path " << *s.path;
		}
	};
	check({ { &t_then_a, 1, 2 }, { &t, 0, 1 }, { &t_then_a, 1, 2 }, { &t, 0, 1 } }, "before");
	copy_file(std::string(ZT_DIR_B) + "/zt_dup.so", added);
	check({ { &t, 1, 3 }, { &t_then_a, 1, 3 }, { &t, 1, 3 } }, "added");
	unlink(added.c_str());
	check({ { &t_then_a, 1, 2 }, { &t, 0, 1 }, { &t_then_a, 1, 2 } }, "removed");
	rmdir(t.c_str());
}

} // namespace
