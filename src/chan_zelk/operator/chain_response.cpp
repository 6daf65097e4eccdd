/* The settings are copied under zelk_channels_lock, with the override's
 * under its own lock inside it; the response is computed after both are let
 * go, so a plug-in that is slow to load holds up nobody. */
#include <math.h>
#include <stdio.h>

#include "core/zelk_host.h"

#include "audio.h"
#include "chain/override.h"
#include "core/channel_table.h"
#include "core/config.h"
#include "operator/chain_response.h"

#define LOW_HZ 100.0
#define HIGH_HZ 3800.0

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
		int rx = zelk_audio_response(&cfg[0], out->hz, ZELK_RESPONSE_POINTS, out->rx_db, &rx_measured);
		int tx = zelk_audio_response(&cfg[1], out->hz, ZELK_RESPONSE_POINTS, out->tx_db, &tx_measured);
		out->measured = rx_measured || tx_measured;
		out->complete = rx == 0 && tx == 0;
	}
	ast_free(cfg);
	return found ? 0 : -1;
}
