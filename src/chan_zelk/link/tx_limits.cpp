/* The real-time cap and the loop guard.
 *
 * Two ZELK channels on one talk group bridged together hear each other's
 * transmissions through the reflector and send them straight back: the cap
 * keeps such a loop at real time, the guard refuses it. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/channel_table.h"
#include "link/tx_limits.h"

int zelk_tx_cap_take(int64_t *next_ms, int64_t now_ms)
{
	/* The due time of the next frame may run ahead of now by the burst:
	 * over any span T no more than T / 20 ms + the burst go out. */
	if (now_ms < *next_ms - (ZELK_TX_BURST_FRAMES - 1) * ZELK_FRAME_MS)
		return 0;
	*next_ms = (*next_ms > now_ms ? *next_ms : now_ms) + ZELK_FRAME_MS;
	return 1;
}

static int same_link(const zelk_pvt *a, const zelk_pvt *b)
{
	return !strcasecmp(a->conf.host, b->conf.host) && a->conf.port == b->conf.port &&
			a->link.tg.load() == b->link.tg.load();
}

int zelk_loop_guard(zelk_pvt *p, char *peer, size_t size)
{
	struct ast_channel *other;
	int loop = 0;

	if (!p->owner || !(other = ast_channel_bridge_peer(p->owner)))
		return 0;
	/* The table, not the peer's private data, tells whether it is one of
	 * ours and keeps it alive while it is looked at. */
	ast_mutex_lock(&zelk_channels_lock);
	for (size_t i = 0; i < zelk_channel_count && !loop; i++) {
		zelk_pvt *q = zelk_channels[i];
		if (q != p && q->owner == other && same_link(p, q)) {
			snprintf(peer, size, "%s", q->chan_name);
			loop = 1;
		}
	}
	ast_mutex_unlock(&zelk_channels_lock);
	ast_channel_unref(other);
	return loop;
}
