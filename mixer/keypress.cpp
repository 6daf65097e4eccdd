/* What each key does to the values and the selection. */
#include "screen.h"

#include <curses.h>

// Turns one key into an edit of the shown direction's settings or a move of the selection, and
// returns an action that tells the caller's loop whether to redraw, push, show help or leave. The
// selection indexes this table for step and range and mix_control_value for the storage, so the
// row order here and the index tests there must change together.
const struct mix_control mix_controls[MIX_CONTROL_COUNT] = {
	{ "Gain", NULL, ZELK_AUDIO_GAIN, 1.0f },
	{ "Bass", "250", ZELK_AUDIO_EQ, 1.0f },
	{ "500", "500", ZELK_AUDIO_EQ, 1.0f },
	{ "900", "900", ZELK_AUDIO_EQ, 1.0f },
	{ "1.4k", "1.4k", ZELK_AUDIO_EQ, 1.0f },
	{ "2k", "2k", ZELK_AUDIO_EQ, 1.0f },
	{ "2.8k", "2.8k", ZELK_AUDIO_EQ, 1.0f },
	{ "Treb", "3.3k", ZELK_AUDIO_EQ, 1.0f },
	{ "AGCtg", NULL, ZELK_AUDIO_AGC_TARGET, 500.0f },
	{ "LimdB", NULL, ZELK_AUDIO_LIM_CEIL, 1.0f },
};

struct mix_settings *mix_shown(const struct mix_state *st)
{
	return st->direction == MIX_TX ? &st->setup->tx : &st->setup->rx;
}

// Row 0 is the gain and rows 1 to 7 are the bands, so k = 3 ("900") gives eq[2]; an index above 8
// falls through to the limiter ceiling.
float *mix_control_value(struct mix_settings *s, int k)
{
	if (k == 0)
		return &s->gain;
	if (k <= 7)
		return &s->eq[k - 1];
	return k == 8 ? &s->agc_target : &s->lim_ceil_db;
}

/* File values lie in the range, as the file's reader refuses the others as
 * the driver does, and may carry a fraction, which a press keeps. */
static void adjust(const struct mix_state *st, float direction)
{
	const struct mix_control *c = &mix_controls[st->selected];
	const zelk_audio_range *r = zelk_audio_setting_range(c->field);
	float *value = mix_control_value(mix_shown(st), st->selected);
	float v = *value + direction * c->step;
	if (v < r->minimum)
		v = r->minimum;
	if (v > r->maximum)
		v = r->maximum;
	*value = v;
}

static void reset_shown(const struct mix_state *st)
{
	struct mix_settings *s = mix_shown(st);
	// The defaults overwrite the whole set, so the gain is saved first to survive a reset.
	float gain = s->gain;
	mix_settings_default(s);
	s->gain = gain;
}

enum mix_action mix_apply_keypress(struct mix_state *st, int key)
{
	switch (key) {
	case '\t':
		st->direction = st->direction == MIX_TX ? MIX_RX : MIX_TX;
		return MIX_REDRAW;
	case KEY_LEFT:
		// Adding the count less one keeps the remainder from going negative: with ten controls, 0
		// wraps to 9.
		st->selected = (st->selected + MIX_CONTROL_COUNT - 1) % MIX_CONTROL_COUNT;
		return MIX_REDRAW;
	case KEY_RIGHT:
		st->selected = (st->selected + 1) % MIX_CONTROL_COUNT;
		return MIX_REDRAW;
	case KEY_UP:
		adjust(st, 1.0f);
		break;
	case KEY_DOWN:
		adjust(st, -1.0f);
		break;
	case 'a':
	case 'A':
		mix_shown(st)->agc = !mix_shown(st)->agc;
		break;
	case 'e':
	case 'E':
		mix_shown(st)->eq_on = !mix_shown(st)->eq_on;
		break;
	case 'r':
	case 'R':
		reset_shown(st);
		break;
	case 'h':
	case 'H':
		return MIX_HELP;
	case 'q':
	case 'Q':
		return MIX_QUIT;
	case 'w':
	case 'W':
		return MIX_WRITE;
	// A getch time-out (ERR) also lands here, leaving the values and the changed flag alone.
	default:
		return MIX_REDRAW;
	}
	// Reached by the editing keys even when clamping left the value as it was.
	st->changed = 1;
	return MIX_PUSH;
}
