/* zelkmixer: a terminal mixing desk that tunes one section's receive and
 * transmit audio live through the driver's override command. */
#include "screen.h"

#include <curses.h>
#include <stdio.h>

/* Keys are read with a time-out so that the push in flight is looked at
 * and the next one sent when due; the screen never waits for the PBX. */
static int run_desk(struct mix_setup *setup)
{
	static struct mix_pusher pusher;
	int colours = mix_screen_open();
	struct mix_state st = { setup, &pusher.outcome, MIX_TX, 0, 0 };
	pusher.wanted = 1;

	enum mix_action action = MIX_REDRAW;
	int key = 0;
	do {
		if (mix_pusher_tick(&pusher, setup) || key != ERR)
			mix_draw(&st, colours);
		timeout(mix_pusher_wait_ms(&pusher));
		key = getch();
		action = mix_apply_keypress(&st, key);
		if (action == MIX_PUSH)
			pusher.wanted = 1;
		else if (action == MIX_HELP)
			mix_show_help(colours);
	} while (action != MIX_QUIT && action != MIX_WRITE);

	/* A set still on its way would otherwise land after the clear. */
	mix_pusher_settle(&pusher, setup);
	struct mix_outcome cleared;
	mix_clear(setup, &cleared);
	endwin();
	if (action == MIX_WRITE || st.changed)
		mix_print_block(setup);
	return mix_print_leaving(setup, &cleared) < 0 ? 1 : 0;
}

int main(int argc, char **argv)
{
	static struct mix_setup setup;
	if (mix_discover(argc, argv, &setup) < 0)
		return 1;
	return run_desk(&setup);
}
