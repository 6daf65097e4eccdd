/* The settings are copied under zelk_channels_lock, with the override's
 * under its own lock inside it; the response is computed after both are let
 * go, so a plug-in that is slow to load holds up nobody. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/zelk_host.h"

#include "audio.h"
#include "chain/override.h"
#include "core/channel_table.h"
#include "core/config.h"
#include "operator/chain_response.h"

#define LOW_HZ 100.0
#define HIGH_HZ 3800.0

/* Measuring plug-ins loads them and runs tones through them, some
 * milliseconds of a core, while the result changes only with the settings:
 * the last few measured directions are kept, so that a page (or any
 * watching account) asking again and again costs a copy. The frequencies
 * are always the same, so the settings alone are the key. kept_lock is
 * taken with no other lock held. */
#define KEPT_RESPONSES 8

typedef struct kept_response {
	zelk_audio_cfg cfg;
	float db[ZELK_RESPONSE_POINTS];
	int rc;
	int measured;
	unsigned used; /* when it was last asked for, in asks */
} kept_response;

static kept_response kept[KEPT_RESPONSES]; /* under kept_lock */
static int kept_count;                     /* under kept_lock */
static unsigned kept_asks;                 /* under kept_lock */
AST_MUTEX_DEFINE_STATIC(kept_lock);

static int has_plugins(const zelk_audio_cfg *cfg)
{
	for (int i = 0; i < cfg->ladspa_count; i++)
		if (cfg->ladspa[i].enabled)
			return 1;
	return 0;
}

/* 1 with db filled when this direction was measured before. */
static int kept_find(const zelk_audio_cfg *cfg, float *db, int *rc, int *measured)
{
	int found = 0;

	ast_mutex_lock(&kept_lock);
	for (int i = 0; i < kept_count && !found; i++)
		if (!memcmp(&kept[i].cfg, cfg, sizeof(*cfg))) {
			memcpy(db, kept[i].db, sizeof(kept[i].db));
			*rc = kept[i].rc;
			*measured = kept[i].measured;
			kept[i].used = ++kept_asks;
			found = 1;
		}
	ast_mutex_unlock(&kept_lock);
	return found;
}

/* Keeps a measurement in place of the one asked for longest ago. */
static void kept_add(const zelk_audio_cfg *cfg, const float *db, int rc, int measured)
{
	ast_mutex_lock(&kept_lock);
	int slot = kept_count < KEPT_RESPONSES ? kept_count++ : 0;
	for (int i = 0; i < kept_count; i++)
		if (kept[i].used < kept[slot].used)
			slot = i;
	kept[slot].cfg = *cfg;
	memcpy(kept[slot].db, db, sizeof(kept[slot].db));
	kept[slot].rc = rc;
	kept[slot].measured = measured;
	kept[slot].used = ++kept_asks;
	ast_mutex_unlock(&kept_lock);
}

static int direction_response(const zelk_audio_cfg *cfg, const float *hz, float *db, int *measured)
{
	int rc;
	int keep = has_plugins(cfg);

	if (keep && kept_find(cfg, db, &rc, measured))
		return rc;
	rc = zelk_audio_response(cfg, hz, ZELK_RESPONSE_POINTS, db, measured);
	/* A plug-in that did not load may be installed next: that is asked again. */
	if (keep && rc == 0)
		kept_add(cfg, db, rc, *measured);
	return rc;
}

int zelk_chain_response_get(const char *section, zelk_chain_response *out)
{
	zelk_audio_cfg *cfg = (zelk_audio_cfg *)ast_calloc(2, sizeof(*cfg));
	int found = 0;

	if (!cfg)
		return -1;
	ast_mutex_lock(&zelk_channels_lock);
	for (size_t i = 0; i < zelk_channel_count && !found; i++) {
		const zelk_pvt *p = zelk_channels[i];
		if (!zelk_section_eq(p->conf.name, section))
			continue;
		found = 1;
		snprintf(out->section, sizeof(out->section), "%s", p->conf.name);
		cfg[0] = p->conf.rx_cfg;
		cfg[1] = p->conf.tx_cfg;
		out->override = zelk_override_get(p->conf.name, &cfg[0], &cfg[1]);
	}
	ast_mutex_unlock(&zelk_channels_lock);
	if (found) {
		int rx_measured = 0, tx_measured = 0;
		for (int i = 0; i < ZELK_RESPONSE_POINTS; i++)
			out->hz[i] = (float)(LOW_HZ * pow(HIGH_HZ / LOW_HZ, (double)i / (ZELK_RESPONSE_POINTS - 1)));
		int rx = direction_response(&cfg[0], out->hz, out->rx_db, &rx_measured);
		int tx = direction_response(&cfg[1], out->hz, out->tx_db, &tx_measured);
		out->measured = rx_measured || tx_measured;
		out->complete = rx == 0 && tx == 0;
	}
	ast_free(cfg);
	return found ? 0 : -1;
}
