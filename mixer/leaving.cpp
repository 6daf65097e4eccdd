/* Leaving the desk: the driver falls back to its saved settings, and the
 * operator gets the values in the file's own key syntax to paste. */
#include "mixer.h"

#include <stdio.h>

#include "audio_keys.h"

/* The file's own spelling of a key, from the driver's table. */
static const char *file_key(zelk_audio_field field)
{
	return zelk_audio_key_written(field, ZELK_AUDIO_WRITTEN_FILE);
}

static void print_direction(const char *prefix, const struct mix_settings *s)
{
	printf("%s_%s = %d\n", prefix, file_key(ZELK_AUDIO_GAIN), mix_round(s->gain));
	printf("%s_%s = %s\n", prefix, file_key(ZELK_AUDIO_AGC), s->agc ? "yes" : "no");
	printf("%s_%s = %d\n", prefix, file_key(ZELK_AUDIO_AGC_TARGET), mix_round(s->agc_target));
	printf("%s_%s = %.1f\n", prefix, file_key(ZELK_AUDIO_LIM_CEIL), s->lim_ceil_db);
	printf("%s_%s = %s\n", prefix, file_key(ZELK_AUDIO_EQ_ON), s->eq_on ? "yes" : "no");
	printf("%s_%s = ", prefix, file_key(ZELK_AUDIO_EQ));
	for (int band = 0; band < 7; band++)
		printf("%s%d", band ? "," : "", mix_round(s->eq[band]));
	printf("\n");
}

void mix_print_block(const struct mix_setup *setup)
{
	printf("\n; --- paste into [%s] in %s, then restart/reload the driver ---\n", setup->section, setup->conf_path);
	printf("[%s]\n", setup->section);
	print_direction("rx", &setup->rx);
	print_direction("tx", &setup->tx);
	printf("; ---------------------------------------------------------------\n");
}
