/* What each key does to the values and the selection. */
#include "screen.h"

#include <curses.h>

const struct mix_control mix_controls[MIX_CONTROL_COUNT] = {
	{ "Gain", NULL, -30.0f, 30.0f, 1.0f },
	{ "Bass", "250", -12.0f, 12.0f, 1.0f },
	{ "500", "500", -12.0f, 12.0f, 1.0f },
	{ "900", "900", -12.0f, 12.0f, 1.0f },
	{ "1.4k", "1.4k", -12.0f, 12.0f, 1.0f },
	{ "2k", "2k", -12.0f, 12.0f, 1.0f },
	{ "2.8k", "2.8k", -12.0f, 12.0f, 1.0f },
	{ "Treb", "3.3k", -12.0f, 12.0f, 1.0f },
	{ "AGCtg", NULL, 1000.0f, 20000.0f, 500.0f },
	{ "LimdB", NULL, -30.0f, 0.0f, 1.0f },
};

struct mix_settings *mix_shown(const struct mix_state *st)
{
	return st->direction == MIX_TX ? &st->setup->tx : &st->setup->rx;
}

float *mix_control_value(struct mix_settings *s, int k)
{
	if (k == 0)
		return &s->gain;
	if (k <= 7)
		return &s->eq[k - 1];
	return k == 8 ? &s->agc_target : &s->lim_ceil_db;
}

/* File values may lie outside the range or carry a fraction: the first press
 * brings them into range and keeps the fraction. They are always finite:
 * the file's reader refuses infinities and nan, as the driver does. */
static void adjust(const struct mix_state *st, float direction)
{
	const struct mix_control *c = &mix_controls[st->selected];
	float *value = mix_control_value(mix_shown(st), st->selected);
	float v = *value + direction * c->step;
	if (v < c->minimum)
		v = c->minimum;
	if (v > c->maximum)
		v = c->maximum;
	*value = v;
}

static void reset_shown(const struct mix_state *st)
{
	struct mix_settings *s = mix_shown(st);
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
	default:
		return MIX_REDRAW;
	}
	st->changed = 1;
	return MIX_PUSH;
}
