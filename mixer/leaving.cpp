/* Leaving the desk: the driver falls back to its saved settings, or the
 * operator learns that it did not, and gets the values in the file's own
 * key syntax to paste. */
#include "mixer.h"

#include <stdio.h>

#include "settings_block.h"

static void block_direction(const struct mix_settings *s, zelk_settings_dir *d)
{
	d->gain = s->gain;
	d->agc_target = s->agc_target;
	d->lim_ceil_db = s->lim_ceil_db;
	d->agc = s->agc;
	d->eq_on = s->eq_on;
	for (int band = 0; band < ZELK_EQ_BANDS; band++)
		d->eq[band] = s->eq[band];
	d->ladspa = NULL;
}

void mix_print_block(const struct mix_setup *setup)
{
	zelk_settings_dir rx, tx;
	char block[2048];

	block_direction(&setup->rx, &rx);
	block_direction(&setup->tx, &tx);
	zelk_settings_block(block, sizeof block, setup->section, setup->conf_path, &rx, &tx);
	printf("\n%s", block);
}

int mix_print_leaving(const struct mix_setup *setup, const struct mix_outcome *clear)
{
	int reverted = clear->taken != MIX_NOT_TAKEN;
	if (clear->taken == MIX_NONE_IN_FORCE)
		printf("zelkmixer: no live preview was in force; nothing to revert.");
	else if (reverted)
		printf("zelkmixer: reverted the live preview.");
	else
		printf("zelkmixer: the live preview was not reverted: %s. The driver drops it by itself 30 s after "
		       "the last push.",
				clear->detail);
	/* A directory that was only assumed may not be the PBX's: the operator
	 * is told before pasting into it. */
	char note[128] = "";
	if (!setup->conf_found || setup->dir_assumed[0])
		snprintf(note, sizeof note, " (%s%s%s%s)", setup->conf_found ? "" : "not found: create it",
				!setup->conf_found && setup->dir_assumed[0] ? "; " : "",
				setup->dir_assumed[0] ? "directory assumed: " : "", setup->dir_assumed);
	printf(" Paste the block above into %s%s and restart to keep it.\n", setup->conf_path, note);
	return reverted ? 0 : -1;
}
