/* The frequency response of the section's chains, as the driver computes
 * and measures it ("<driver> response <section>"), for the plot beside the
 * meter on a terminal large enough for it. Asked for again after each push
 * the driver took, one run at a time, so the plot follows every change
 * without the keys waiting for it. */
#ifndef ZELKMIXER_RESPONSE_H
#define ZELKMIXER_RESPONSE_H

#include "mixer.h"

enum { MIX_RESPONSE_MAX = 64, MIX_RESPONSE_RANGE_DB = 24 };

/* Both directions' responses as the driver printed them last. */
struct mix_curve {
	int count; /* points; 0 until a run gave them */
	float hz[MIX_RESPONSE_MAX];
	float rx_db[MIX_RESPONSE_MAX];
	float tx_db[MIX_RESPONSE_MAX];
};

struct mix_response {
	struct mix_run run;
	int in_flight;
	int stale; /* the settings changed since the last run began */
	struct mix_curve curve;
};

/* Reads the points of the command's answer ("<Hz> <rx dB> <tx dB>" lines
 * after its header) into out: their number, 0 when the answer holds none. */
int mix_curve_parse(const char *answer, struct mix_curve *out);

/* Looks at the run in flight and starts the next when wanted and stale; 1
 * when the curve changed. */
int mix_response_tick(struct mix_response *r, const struct mix_setup *setup, int wanted);

/* Ends a run still in flight, at the desk's end. */
void mix_response_stop(struct mix_response *r);

#endif
