#ifndef ZELKMIXER_SCREEN_H
#define ZELKMIXER_SCREEN_H

#include "audio_settings.h"
#include "meter.h"
#include "response.h"
#include "mixer.h"

/* One bar of the desk: its label, the band name under it, the setting it
 * edits (whose range, the driver's, is the bar's) and its step. */
struct mix_control {
	const char *label;
	const char *below; /* NULL for controls without a band name */
	zelk_audio_field field;
	float step;
};

enum { MIX_CONTROL_COUNT = 10 };
extern const struct mix_control mix_controls[MIX_CONTROL_COUNT];

enum mix_direction { MIX_TX, MIX_RX };

/* What the screen shows and edits; setup holds the values themselves. */
struct mix_state {
	struct mix_setup *setup;
	const struct mix_outcome *pushed; /* of the last push that ended */
	enum mix_direction direction;
	int selected;
	int changed;
	const struct mix_levels *levels; /* the meter's; NULL: no meter */
	const struct mix_curve *curve;   /* the chain's response; NULL: none */
};

/* The narrowest terminal that shows the level meter beside the bars. */
enum { MIX_METER_COLUMNS = 84 };
/* The smallest terminal that also shows the response beside the meter. */
enum { MIX_RESPONSE_COLUMNS = 118, MIX_RESPONSE_LINES = 17 };

/* What the main loop does after a key. */
enum mix_action { MIX_REDRAW, MIX_PUSH, MIX_HELP, MIX_QUIT, MIX_WRITE };

/* The record of the direction on screen. */
struct mix_settings *mix_shown(const struct mix_state *st);

/* The field of record s that control k edits. */
float *mix_control_value(struct mix_settings *s, int k);

/* Changes the state for one key (ERR for a time-out: nothing) and says what
 * follows. */
enum mix_action mix_apply_keypress(struct mix_state *st, int key);

/* Starts curses; returns 1 when colour pairs are in use, 0 without colours. */
int mix_screen_open(void);

/* Draws the whole desk at the terminal's current size. */
void mix_draw(const struct mix_state *st, int colours);

/* Shows the key help until a key is pressed, then restores the desk. */
void mix_show_help(int colours);

#endif
