/* The level meter of the desk: what the driver measures of the direction on
 * screen, read through the PBX's command line ("<driver> levels <section>")
 * at most four times a second, one run at a time, without the screen ever
 * waiting for it. */
#ifndef ZELKMIXER_METER_H
#define ZELKMIXER_METER_H

#include "mixer.h"

/* How often the levels are asked for, and the level the meter's foot
 * stands for, in dBFS. */
enum { MIX_METER_PERIOD_MS = 250, MIX_METER_FLOOR_DB = -60 };

/* The levels of both directions as the driver printed them last: what the
 * receive chain delivers and what the transmit chain sends. */
struct mix_levels {
	int known; /* 0 until a run of the command gave them */
	double rx_rms, rx_peak;
	double tx_rms, tx_peak;
};

struct mix_meter {
	struct mix_run run;
	int in_flight;
	double last_start;
	struct mix_levels levels;
};

/* Reads the first channel's levels from the command's answer: 1 with out
 * filled, 0 when the answer holds none (no open channel, another answer). */
int mix_levels_parse(const char *answer, struct mix_levels *out);

/* Looks at the run in flight and, when wanted (the meter is on screen and
 * the driver takes the pushes) and due, starts the next; 1 when the levels
 * changed. */
int mix_meter_tick(struct mix_meter *m, const struct mix_setup *setup, int wanted);

/* How long the desk may wait for a key before the meter needs a tick. */
int mix_meter_wait_ms(const struct mix_meter *m, int wanted);

/* Ends a run still in flight, at the desk's end. */
void mix_meter_stop(struct mix_meter *m);

#endif
