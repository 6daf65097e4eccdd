/* The talk group's audio as the reflector captured it. Apart from live.cpp
 * so that only the programs that use it link the reflector's decoder. */
#include "live.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

std::vector<int16_t> live_captured(live_env *e)
{
	std::string path = std::string(e->dir) + "/captured.wav";
	std::vector<int16_t> out;
	if (refl_capture_write_wav(e->refl, path.c_str()) < 0)
		return out;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return out;
	/* RIFF header, then chunks: the samples are the "data" chunk's. */
	uint8_t head[12], chunk[8];
	if (fread(head, 1, sizeof(head), f) == sizeof(head)) {
		while (fread(chunk, 1, sizeof(chunk), f) == sizeof(chunk)) {
			uint32_t size = (uint32_t)chunk[4] | (uint32_t)chunk[5] << 8 | (uint32_t)chunk[6] << 16 |
					(uint32_t)chunk[7] << 24;
			if (memcmp(chunk, "data", 4) != 0) {
				fseek(f, (long)size, SEEK_CUR);
				continue;
			}
			out.resize(size / 2);
			out.resize(fread(out.data(), 2, out.size(), f));
			break;
		}
	}
	fclose(f);
	unlink(path.c_str());
	return out;
}
