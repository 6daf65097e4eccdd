/* The meter's runs. A reading is the driver's own words, "rx_rms=-23.4" and
 * the like, found by name in the first line that has them; an answer
 * without them (no call up on the section, a PBX without the driver) leaves
 * the meter unknown rather than showing an old level as new. */
#include "meter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The value of " <name>=" in line (up to its end), into *out; 0 without. */
static int word_value(const char *line, const char *end, const char *name, double *out)
{
	char key[32];
	snprintf(key, sizeof key, " %s=", name);
	size_t n = strlen(key);
	for (const char *at = line; at + n <= end; at++)
		if (memcmp(at, key, n) == 0) {
			char *stop;
			*out = strtod(at + n, &stop);
			return stop != at + n;
		}
	return 0;
}

int mix_levels_parse(const char *answer, struct mix_levels *out)
{
	for (const char *line = answer; *line;) {
		const char *end = strchr(line, '\n');
		if (!end)
			end = line + strlen(line);
		struct mix_levels l = { 1, 0, 0, 0, 0 };
		if (word_value(line, end, "rx_rms", &l.rx_rms) && word_value(line, end, "rx_peak", &l.rx_peak) &&
				word_value(line, end, "tx_rms", &l.tx_rms) &&
				word_value(line, end, "tx_peak", &l.tx_peak)) {
			*out = l;
			return 1;
		}
		if (!*end)
			break;
		line = end + 1;
	}
	return 0;
}

int mix_meter_tick(struct mix_meter *m, const struct mix_setup *setup, int wanted)
{
	int changed = 0;
	if (m->in_flight && mix_run_step(&m->run)) {
		m->in_flight = 0;
		struct mix_levels l = { 0, 0, 0, 0, 0 };
		if (m->run.status == 0)
			mix_levels_parse(m->run.answer, &l);
		changed = memcmp(&l, &m->levels, sizeof l) != 0;
		m->levels = l;
	}
	if (!wanted) {
		changed = changed || m->levels.known;
		m->levels.known = 0;
		return changed;
	}
	if (!m->in_flight && (mix_now() - m->last_start) * 1000.0 >= MIX_METER_PERIOD_MS) {
		char text[160];
		snprintf(text, sizeof text, "%s levels %s", setup->cmd_word, setup->section);
		m->last_start = mix_now();
		/* One that cannot start has ended at once; the next tick reads it. */
		mix_run_start(&m->run, text);
		m->in_flight = 1;
	}
	return changed;
}

int mix_meter_wait_ms(const struct mix_meter *m, int wanted)
{
	if (m->in_flight)
		return MIX_RUN_POLL_MS;
	if (!wanted)
		return -1;
	double left = MIX_METER_PERIOD_MS - (mix_now() - m->last_start) * 1000.0;
	return left > 0 ? (int)left + 1 : 0;
}

void mix_meter_stop(struct mix_meter *m)
{
	/* A reading nobody will see is not worth waiting for. */
	if (m->in_flight)
		mix_run_abandon(&m->run);
	m->in_flight = 0;
}
