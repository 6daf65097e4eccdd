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
	static struct mix_meter meter;
	static struct mix_response response;
	int colours = mix_screen_open();
	struct mix_state st = { setup, &pusher.outcome, MIX_TX, 0, 0, &meter.levels, &response.curve };
	pusher.wanted = 1;
	response.stale = 1;

	enum mix_action action = MIX_REDRAW;
	int key = 0;
	do {
		/* The meter asks only a driver that takes the pushes, and only
		 * while it is on screen. */
		enum mix_taken taken = pusher.outcome.taken;
		int answering = taken == MIX_TAKEN || taken == MIX_PART_TAKEN || taken == MIX_NONE_IN_FORCE;
		int metering = answering && COLS >= MIX_METER_COLUMNS;
		int plotting = answering && COLS >= MIX_RESPONSE_COLUMNS && LINES >= MIX_RESPONSE_LINES;
		int pushed = mix_pusher_tick(&pusher, setup);
		/* Each push that ended may have changed the chain in force. */
		response.stale = response.stale || pushed;
		int redraw = mix_meter_tick(&meter, setup, metering);
		redraw = mix_response_tick(&response, setup, plotting) || redraw;
		if (redraw || pushed || key != ERR)
			mix_draw(&st, colours);
		int wait = mix_pusher_wait_ms(&pusher);
		int meter_wait = mix_meter_wait_ms(&meter, metering);
		if (meter_wait >= 0 && meter_wait < wait)
			wait = meter_wait;
		if (response.in_flight && MIX_RUN_POLL_MS < wait)
			wait = MIX_RUN_POLL_MS;
		timeout(wait);
		key = getch();
		action = mix_apply_keypress(&st, key);
		if (action == MIX_PUSH)
			pusher.wanted = 1;
		else if (action == MIX_HELP)
			mix_show_help(colours);
	} while (action != MIX_QUIT && action != MIX_WRITE);

	/* A set still on its way would otherwise land after the clear. */
	mix_meter_stop(&meter);
	mix_response_stop(&response);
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
