/* Rows of the listed links. zelk_channels_lock keeps every record alive
 * while it is copied; each record's tcp_lock and the override table's lock
 * are taken inside it, one at a time, for a copy. */
#include <stdio.h>
#include <string.h>

#include "core/channel_table.h"
#include "core/config.h"
#include "core/mono_clock.h"
#include "core/text.h"
#include "link/events.h"
#include "operator/link_rows.h"
#include "chain/override.h"

static void fill_row(zelk_pvt *p, zelk_link_row *r)
{
	int64_t left_ms = 0;
	char keys[ZELK_ROW_OVERRIDE];
	int64_t lapses_ms = 0;

	zelk_text_ascii(r->section, sizeof(r->section), p->conf.name);
	zelk_text_ascii(r->channel, sizeof(r->channel), p->chan_name);
	zelk_reflector_text(p, r->reflector, sizeof(r->reflector));
	r->default_tg = p->conf.default_tg;
	r->tx_key = p->conf.tx_key;
	zelk_link_figures(p, &r->fig);

	ast_mutex_lock(&p->link.tcp_lock);
	r->tg = p->link.tg.load(std::memory_order_relaxed);
	if (r->tg != p->conf.default_tg && p->conf.tg_timeout > 0)
		left_ms = (int64_t)p->conf.tg_timeout * 1000 - (zelk_mono_ms() - p->link.tg_changed_ms);
	zelk_text_ascii(r->talker, sizeof(r->talker), p->remote.talker.callsign);
	zelk_text_ascii(r->last_talker, sizeof(r->last_talker), p->remote.last.callsign);
	r->heard_count = p->remote.heard_count;
	for (uint32_t i = 0; i < r->heard_count; i++)
		r->heard[i] = p->remote.heard[(p->remote.heard_next + ZELK_HEARD_LOG - 1 - i) % ZELK_HEARD_LOG];
	ast_mutex_unlock(&p->link.tcp_lock);
	r->at_ms = zelk_mono_ms();
	/* The worker reverts at its next turn: a group past its time reads 0. */
	if (r->tg == p->conf.default_tg || p->conf.tg_timeout <= 0)
		r->temp_tg_left_s = -1;
	else
		r->temp_tg_left_s = left_ms > 0 ? (left_ms + 999) / 1000 : 0;

	r->override = zelk_override_describe(p->conf.name, keys, sizeof(keys), &lapses_ms);
	zelk_text_ascii(r->override_settings, sizeof(r->override_settings), keys);
	r->override_lapses_s = (lapses_ms + 999) / 1000;
}

int zelk_link_rows(const char *section, zelk_link_row **rows, size_t *count)
{
	size_t n = 0;

	*rows = NULL;
	*count = 0;
	ast_mutex_lock(&zelk_channels_lock);
	if (zelk_channel_count) {
		*rows = (zelk_link_row *)ast_calloc(zelk_channel_count, sizeof(**rows));
		if (!*rows) {
			ast_mutex_unlock(&zelk_channels_lock);
			return -1;
		}
	}
	for (size_t i = 0; i < zelk_channel_count; i++) {
		zelk_pvt *p = zelk_channels[i];
		if (section && !zelk_section_eq(p->conf.name, section))
			continue;
		fill_row(p, &(*rows)[n++]);
	}
	ast_mutex_unlock(&zelk_channels_lock);
	*count = n;
	return 0;
}
