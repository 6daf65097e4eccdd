// Several channels load and run chains at the same time, and the catalogue
// is read meanwhile: the search keeps all its state in the call.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "ladspa_test_util.h"

// Four threads each build, run and rebuild their own chain five times while the main thread
// gathers catalogue labels through note_label. Every worker counts wrong samples in its own slot
// of faults, which is read only after the joins. LADSPA_PATH is set before the threads start and
// cleared after they end, because changing the environment while others read it is a race.
static void note_label(const zelk_ladspa_plugin_info *plugin, void *ctx)
{
	((std::vector<std::string> *)ctx)->push_back(plugin->label);
}

TEST(LadspaThreads, ChainsLoadInParallel)
{
	use_test_dirs();
	const char *chains[] = { "zt_gain:2", "zt_stereo", "zt_dup | nosuch", "zt_gain:1,0.25 | zt_gain:2" };
	// For the last chain 0.25 of full scale is 8192, which the second gain doubles: 2x + 16384.
	const int expected_scale_offset[][2] = { { 2, 0 }, { 2, 0 }, { 2, 0 }, { 2, 16384 } };
	std::vector<int> faults(4, 0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&, t] {
			zelk_audio audio = {};
			zelk_audio_cfg cfg = chain_cfg(chains[t]);
			const std::vector<int16_t> in = test_frame(160);
			for (int round = 0; round < 5; round++) {
				zelk_audio_init_cfg(&audio, &cfg);
				std::vector<int16_t> s = in;
				zelk_audio_process(&audio, s.data(), 160);
				for (int i = 0; i < 160; i++) {
					if (s[i] != in[i] * expected_scale_offset[t][0] + expected_scale_offset[t][1])
						faults[t]++;
				}
			}
			zelk_audio_free(&audio);
		});
	}
	std::vector<std::string> labels;
	zelk_audio_ladspa_catalogue(note_label, &labels);
	for (std::thread &t : threads)
		t.join();
	EXPECT_NE(std::find(labels.begin(), labels.end(), "zt_gain"), labels.end());
	for (int t = 0; t < 4; t++)
		EXPECT_EQ(0, faults[t]) << "chain " << chains[t];
	unsetenv("LADSPA_PATH");
}
