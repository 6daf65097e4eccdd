/* The desk: ten bars for one direction, drawn afresh on every turn at the
 * terminal's size of the moment, and the help window. */
#include "screen.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

enum { PAIR_GREEN = 1, PAIR_YELLOW = 2, PAIR_RED = 3, PAIR_CYAN = 4 };

int mix_screen_open(void)
{
	setlocale(LC_ALL, "");
	initscr();
	cbreak();
	noecho();
	keypad(stdscr, TRUE);
	curs_set(0);
	int colours = has_colors();
	if (colours) {
		start_color();
		use_default_colors();
		init_pair(PAIR_GREEN, COLOR_GREEN, -1);
		init_pair(PAIR_YELLOW, COLOR_YELLOW, -1);
		init_pair(PAIR_RED, COLOR_RED, -1);
		init_pair(PAIR_CYAN, COLOR_CYAN, -1);
	}
	return colours;
}

/* Text that runs past the right edge would wrap onto the next line and be
 * left there as stray characters under whatever is drawn later, so each text
 * is cut at the column `right` instead (one past its last column). */
static void put_clipped(WINDOW *win, int y, int x, int right, const char *format, ...)
{
	char text[512];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof text, format, args);
	va_end(args);

	wchar_t wide[512];
	size_t count = mbstowcs(wide, text, sizeof wide / sizeof wide[0] - 1);
	if (count == (size_t)-1) {
		/* Not valid in this locale (a file's section name may be any bytes). */
		if (right > x)
			mvwaddnstr(win, y, x, text, right - x);
		return;
	}
	wide[count] = L'\0';
	int column = x;
	size_t fit = 0;
	for (; fit < count; fit++) {
		int width = wcwidth(wide[fit]);
		if (width < 0)
			width = 1;
		if (column + width > right)
			break;
		column += width;
	}
	if (fit > 0)
		mvwaddnwstr(win, y, x, wide, (int)fit);
}

static attr_t pair(int colours, int number)
{
	return colours ? COLOR_PAIR(number) : A_NORMAL;
}

/* The colour belongs to the line's height, not to the value. */
static int height_pair(int line_from_top, int bar_height)
{
	float h = (float)(bar_height - line_from_top) / (float)bar_height;
	if (h < 0.6f)
		return PAIR_GREEN;
	return h < 0.85f ? PAIR_YELLOW : PAIR_RED;
}

/* Lit lines counted from the bottom. */
static int lit_lines(float v, float minimum, float maximum, int bar_height)
{
	float f = (v - minimum) / (maximum - minimum);
	if (!(f > 0.0f))
		f = 0.0f;
	if (f > 1.0f)
		f = 1.0f;
	return (int)(f * (float)bar_height + 0.5f);
}

static void draw_control(const struct mix_state *st, int k, int bar_height, int colours)
{
	const struct mix_control *c = &mix_controls[k];
	float v = *mix_control_value(mix_shown(st), k);
	int x = 7 * k + 4;
	int selected = k == st->selected;

	attrset(selected ? A_BOLD | A_REVERSE : pair(colours, PAIR_CYAN));
	put_clipped(stdscr, 2, x, COLS, "%-5s", c->label);

	const zelk_audio_range *r = zelk_audio_setting_range(c->field);
	int n = lit_lines(v, r->minimum, r->maximum, bar_height);
	for (int i = 0; i < bar_height; i++) {
		if (n >= bar_height - i) {
			attrset(A_BOLD | pair(colours, height_pair(i, bar_height)));
			put_clipped(stdscr, 3 + i, x, COLS, "██");
		} else {
			attrset(A_DIM);
			put_clipped(stdscr, 3 + i, x, COLS, "··");
		}
	}

	attrset(selected ? A_BOLD : A_NORMAL);
	put_clipped(stdscr, bar_height + 3, x, COLS, "%-5d", mix_round(v));
	if (c->below) {
		attrset(A_DIM);
		put_clipped(stdscr, bar_height + 4, x, COLS, "%-5s", c->below);
	}
	attrset(A_NORMAL);
}

/* The level of the direction shown, as a bar beside the controls: lit to
 * the RMS level from the meter's floor to 0 dBFS, the held peak marked
 * above it, the figures under it; dots while the driver gives none. */
static void draw_meter(const struct mix_state *st, int bar_height, int colours)
{
	const struct mix_levels *l = st->levels;
	/* Clear of the widest figure under the limiter's bar. */
	int x = 7 * MIX_CONTROL_COUNT + 8;
	double rms = st->direction == MIX_TX ? l->tx_rms : l->rx_rms;
	double peak = st->direction == MIX_TX ? l->tx_peak : l->rx_peak;
	const float floor_db = MIX_METER_FLOOR_DB;
	int lit = l->known ? lit_lines((float)rms, floor_db, 0.0f, bar_height) : 0;
	int peak_line = l->known && peak > MIX_METER_FLOOR_DB ? lit_lines((float)peak, floor_db, 0.0f, bar_height) : 0;

	attrset(pair(colours, PAIR_CYAN));
	put_clipped(stdscr, 2, x, COLS, "Level");
	for (int i = 0; i < bar_height; i++) {
		int from_bottom = bar_height - i;
		if (lit >= from_bottom) {
			attrset(A_BOLD | pair(colours, height_pair(i, bar_height)));
			put_clipped(stdscr, 3 + i, x, COLS, "██");
		} else if (peak_line == from_bottom) {
			attrset(A_BOLD | pair(colours, height_pair(i, bar_height)));
			put_clipped(stdscr, 3 + i, x, COLS, "▔▔");
		} else {
			attrset(A_DIM);
			put_clipped(stdscr, 3 + i, x, COLS, "··");
		}
	}
	attrset(A_NORMAL);
	if (l->known) {
		put_clipped(stdscr, bar_height + 3, x, COLS, "%-5.0f", rms);
		attrset(A_DIM);
		put_clipped(stdscr, bar_height + 4, x, COLS, "pk%.0f", peak);
	} else {
		put_clipped(stdscr, bar_height + 3, x, COLS, "--");
	}
	attrset(A_NORMAL);
}

/* The response of the direction shown beside the meter: one column per
 * point from 100 Hz to 3.8 kHz, a dot on the row of its gain within
 * -24..+24 dB (an arrow at the edge beyond), the 0 dB line dotted. */
static void draw_response(const struct mix_state *st, int bar_height)
{
	const struct mix_curve *c = st->curve;
	int x = 7 * MIX_CONTROL_COUNT + 16;
	int width = COLS - x - 2 < c->count ? COLS - x - 2 : c->count;
	int zero = 3 + bar_height / 2;

	attrset(A_BOLD);
	put_clipped(stdscr, 2, x, COLS, "Response %s", st->direction == MIX_TX ? "TX" : "RX");
	attrset(A_DIM);
	for (int i = 0; i < width; i++)
		put_clipped(stdscr, zero, x + i, COLS, "·");
	attrset(A_NORMAL);
	if (!c->count) {
		put_clipped(stdscr, zero, x, COLS, "--");
		return;
	}
	for (int i = 0; i < width; i++) {
		/* Spread the points over the columns there are. */
		int k = width > 1 ? i * (c->count - 1) / (width - 1) : 0;
		float db = st->direction == MIX_TX ? c->tx_db[k] : c->rx_db[k];
		int row = zero - (int)lroundf(db * (float)(bar_height / 2) / MIX_RESPONSE_RANGE_DB);
		const char *mark = "•";
		if (row < 3) {
			row = 3;
			mark = "▲";
		} else if (row > 2 + bar_height) {
			row = 2 + bar_height;
			mark = "▼";
		}
		put_clipped(stdscr, row, x + i, COLS, "%s", mark);
	}
	attrset(A_DIM);
	put_clipped(stdscr, bar_height + 3, x, COLS, "100 Hz  ±%d dB", MIX_RESPONSE_RANGE_DB);
	put_clipped(stdscr, bar_height + 4, x + width - 7 > x ? x + width - 7 : x, COLS, "3.8 kHz");
	attrset(A_NORMAL);
}

/* "live" only once the driver has said it applied the last push; what went
 * wrong otherwise goes on the bottom line, which nothing else uses. */
static void draw_push_state(const struct mix_outcome *pushed, int colours)
{
	static const char *const said[] = {
		[MIX_NOT_SENT] = "(sending to the PBX …)",
		[MIX_TAKEN] = "(live — changes are heard on an active call)",
		[MIX_PART_TAKEN] = "(PART LIVE — the PBX ignored a setting; see below)",
		[MIX_NONE_IN_FORCE] = "(live — changes are heard on an active call)",
		[MIX_NOT_TAKEN] = "(NOT LIVE — the PBX did not take it; trying again)",
	};
	int failed = pushed->taken == MIX_NOT_TAKEN || pushed->taken == MIX_PART_TAKEN;
	if (failed)
		attrset(A_BOLD | pair(colours, PAIR_RED));
	put_clipped(stdscr, 1, 28, COLS, "%s", said[pushed->taken]);
	/* The last column of the last line is left alone: writing it would
	 * scroll some terminals. */
	if (failed)
		put_clipped(stdscr, LINES - 1, 2, COLS - 1, "PBX: %s", pushed->detail);
	attrset(A_NORMAL);
}

void mix_draw(const struct mix_state *st, int colours)
{
	const struct mix_settings *shown = mix_shown(st);
	int bar_height = LINES - 9 < 6 ? 6 : LINES - 9;

	erase();
	attrset(A_BOLD);
	put_clipped(stdscr, 0, 2, COLS, "zelkmixer  —  %s [%s]   direction: %s", st->setup->cmd_word,
			st->setup->section,
			st->direction == MIX_TX ? "TX (local->reflector)" : "RX (reflector->local)");
	attrset(A_NORMAL);
	put_clipped(stdscr, 1, 2, COLS, "AGC: %-3s   EQ: %-3s", shown->agc ? "ON" : "off", shown->eq_on ? "ON" : "off");
	draw_push_state(st->pushed, colours);
	for (int k = 0; k < MIX_CONTROL_COUNT; k++)
		draw_control(st, k, bar_height, colours);
	if (st->levels && COLS >= MIX_METER_COLUMNS)
		draw_meter(st, bar_height, colours);
	if (st->curve && COLS >= MIX_RESPONSE_COLUMNS && LINES >= MIX_RESPONSE_LINES)
		draw_response(st, bar_height);
	/* Only where a free line is left between the band names and the keys. */
	if (bar_height == LINES - 9) {
		char note[600];
		mix_file_note(st->setup, note, sizeof note);
		attrset(A_DIM);
		put_clipped(stdscr, LINES - 4, 2, COLS, "%s", note);
		attrset(A_NORMAL);
	}
	/* Drawn last: on a short terminal they cover the bars, not the reverse. */
	put_clipped(stdscr, LINES - 3, 2, COLS,
			"←/→ select   ↑/↓ adjust   Tab RX/TX   a AGC   e EQ   r reset   w conf+quit   h help   q quit");
	put_clipped(stdscr, LINES - 2, 2, COLS,
			"EQ bands are dB (Bass=250Hz … Treb=3.3kHz).  Every change is pushed live.");
	refresh();
}

static const char *const help_lines[] = {
	"<- / ->      select a control (Gain, EQ bands, AGCtg, Limit)",
	"up / down    raise / lower the selected control",
	"Tab          switch RX (reflector->local) / TX (local->reflector)",
	"a            toggle AGC on / off",
	"e            toggle EQ on / off",
	"r            reset EQ flat + AGC/limiter default (keeps gain)",
	"w            print the [section] conf block and quit (paste into .conf)",
	"h            this help",
	"q            quit (reverts the live override)",
};

void mix_show_help(int colours)
{
	int rows = LINES < 17 ? LINES : 17;
	/* Wide enough for the longest key line inside the border. */
	int cols = COLS < 76 ? COLS : 76;
	WINDOW *win = newwin(rows, cols, (LINES - rows) / 2, (COLS - cols) / 2);
	if (!win)
		return;
	keypad(win, TRUE);
	box(win, 0, 0);
	wattrset(win, A_BOLD | pair(colours, PAIR_CYAN));
	/* On a short terminal the text stops above the closing hint rather
     * than running over it and the border. */
	int right = cols - 1;
	int last_text_line = rows - 3;
	put_clipped(win, 1, 2, right, "zelkmixer — keys");
	wattrset(win, A_NORMAL);
	for (int i = 0; i < 9 && 3 + i <= last_text_line; i++)
		put_clipped(win, 3 + i, 2, right, "%s", help_lines[i]);
	if (13 <= last_text_line)
		put_clipped(win, 13, 2, right, "Changes are heard LIVE on an active call.");
	wattrset(win, colours ? A_DIM : A_NORMAL);
	put_clipped(win, rows - 2, 2, right, "press any key to close");
	wattrset(win, A_NORMAL);
	wrefresh(win);
	wtimeout(win, -1);
	wgetch(win);

	wclear(win);
	wrefresh(win);
	delwin(win);
	touchwin(stdscr);
	refresh();
}
