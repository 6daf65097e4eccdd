/* Whole-number forms of the settings, as the driver's live override command
 * takes them and as the screen and the printed block show them. */
#include "mixer.h"

#include <stdio.h>

#include "audio_settings.h"
#include "settings_block.h"

int mix_round(float v)
{
	return zelk_settings_round(v);
}

void mix_settings_text(char *out, size_t size, const char *prefix, const struct mix_settings *s)
{
	char bands[128];
	snprintf(bands, sizeof bands, "%d,%d,%d,%d,%d,%d,%d", mix_round(s->eq[0]), mix_round(s->eq[1]),
			mix_round(s->eq[2]), mix_round(s->eq[3]), mix_round(s->eq[4]), mix_round(s->eq[5]),
			mix_round(s->eq[6]));
	const int c = ZELK_AUDIO_WRITTEN_COMMAND;
	snprintf(out, size, "%s_%s=%d %s_%s=%d %s_%s=%d %s_%s=%d %s_%s=%d %s_%s=%s", prefix,
			zelk_audio_setting_written(ZELK_AUDIO_GAIN, c), mix_round(s->gain), prefix,
			zelk_audio_setting_written(ZELK_AUDIO_AGC, c), s->agc, prefix,
			zelk_audio_setting_written(ZELK_AUDIO_AGC_TARGET, c), mix_round(s->agc_target), prefix,
			zelk_audio_setting_written(ZELK_AUDIO_LIM_CEIL, c), mix_round(s->lim_ceil_db), prefix,
			zelk_audio_setting_written(ZELK_AUDIO_EQ_ON, c), s->eq_on, prefix,
			zelk_audio_setting_written(ZELK_AUDIO_EQ, c), bands);
}
