/* zelkmixer: a terminal mixing desk that tunes one section's receive and
 * transmit audio live through the driver's override command. */
#include "screen.h"

#include <curses.h>
#include <stdio.h>

static int run_desk(struct mix_setup *setup)
{
	int colours = mix_screen_open();
	struct mix_state st = { setup, MIX_TX, 0, 0 };
	mix_push(setup);

	enum mix_action action;
	do {
		mix_draw(&st, colours);
		action = mix_apply_keypress(&st, getch());
		if (action == MIX_PUSH)
			mix_push(setup);
		else if (action == MIX_HELP)
			mix_show_help(colours);
	} while (action != MIX_QUIT && action != MIX_WRITE);

	mix_clear(setup);
	endwin();
	if (action == MIX_WRITE || st.changed)
		mix_print_block(setup);
	printf("zelkmixer: reverted the live preview. Paste the block above into %s and restart to keep it.\n",
			setup->conf_path);
	return 0;
}

int main(int argc, char **argv)
{
	static struct mix_setup setup;
	if (mix_discover(argc, argv, &setup) < 0)
		return 1;
	return run_desk(&setup);
}
