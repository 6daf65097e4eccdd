/* Leaving the desk: the driver falls back to its saved settings, and the
 * operator gets the values in the file's own key syntax to paste. */
#include "mixer.h"

#include <stdio.h>

static void print_direction(const char *prefix, const struct mix_settings *s)
{
	printf("%s_gain = %d\n", prefix, mix_round(s->gain));
	printf("%s_agc = %s\n", prefix, s->agc ? "yes" : "no");
	printf("%s_agc_target = %d\n", prefix, mix_round(s->agc_target));
	printf("%s_lim_ceil_db = %.1f\n", prefix, s->lim_ceil_db);
	printf("%s_eq_on = %s\n", prefix, s->eq_on ? "yes" : "no");
	printf("%s_eq = ", prefix);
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
