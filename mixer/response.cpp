/* The response's runs. Only an answer that starts with the driver's header
 * counts, so that another answer (no call up, a PBX without the driver) is
 * never drawn as a curve. */
#include "response.h"

#include <stdio.h>
#include <string.h>

int mix_curve_parse(const char *answer, struct mix_curve *out)
{
	out->count = 0;
	if (strncmp(answer, "response of ", 12) != 0)
		return 0;
	const char *line = strchr(answer, '\n');
	while (line && out->count < MIX_RESPONSE_MAX) {
		line++;
		float hz, rx, tx;
		if (sscanf(line, "%f %f %f", &hz, &rx, &tx) != 3)
			break;
		out->hz[out->count] = hz;
		out->rx_db[out->count] = rx;
		out->tx_db[out->count] = tx;
		out->count++;
		line = strchr(line, '\n');
	}
	return out->count;
}

int mix_response_tick(struct mix_response *r, const struct mix_setup *setup, int wanted)
{
	int changed = 0;
	if (r->in_flight && mix_run_step(&r->run)) {
		r->in_flight = 0;
		struct mix_curve c = {};
		if (r->run.status != 0 || !mix_curve_parse(r->run.answer, &c))
			c.count = 0;
		changed = c.count != r->curve.count || memcmp(&c, &r->curve, sizeof c) != 0;
		r->curve = c;
	}
	if (wanted && r->stale && !r->in_flight) {
		char text[160];
		snprintf(text, sizeof text, "%s response %s", setup->cmd_word, setup->section);
		r->stale = 0;
		mix_run_start(&r->run, text);
		r->in_flight = 1;
	}
	return changed;
}

void mix_response_stop(struct mix_response *r)
{
	if (r->in_flight)
		mix_run_abandon(&r->run);
	r->in_flight = 0;
}
