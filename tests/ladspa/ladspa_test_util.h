// Helpers shared by the plug-in tests: the test plug-in directories and a
// processor run over one frame.
#ifndef ZELK_LADSPA_TEST_UTIL_H
#define ZELK_LADSPA_TEST_UTIL_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "audio.h"

// Points the search at the test directories, in the given order.
inline void use_test_dirs(bool a_first = true)
{
	std::string path = a_first ? std::string(ZT_DIR_A) + ":" + ZT_DIR_B : std::string(ZT_DIR_B) + ":" + ZT_DIR_A;
	setenv("LADSPA_PATH", path.c_str(), 1);
}

// A level-varying test frame well inside the range, so every tested gain
// and offset stays below the limiter's ceiling.
inline std::vector<int16_t> test_frame(int n)
{
	std::vector<int16_t> s(n);
	for (int i = 0; i < n; i++)
		s[i] = (int16_t)((i * 37) % 4001 - 2000);
	return s;
}

inline zelk_audio_cfg chain_cfg(const char *chain)
{
	zelk_audio_cfg cfg = {};
	cfg.ladspa_count = zelk_audio_parse_ladspa(chain, cfg.ladspa, ZELK_LADSPA_MAX);
	return cfg;
}

#endif
