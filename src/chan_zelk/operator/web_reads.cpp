/* What the watching role reads: the links' rows, as ZelkStatus lists them,
 * and the plug-in catalogue, as ZelkLadspaList gives it. The rows are
 * copied first (link_rows.h), so no lock of the driver is held while the
 * answer is built. */
#include "core/zelk_host.h"

extern "C" {
#include "asterisk/json.h"
}

#include "operator/ladspa_list.h"
#include "operator/link_rows.h"
#include "operator/web_api.h"

/* The meters in dBFS: {"rx_in": {"rms": .., "peak": ..}, "rx": .., "tx": ..}. */
static struct ast_json *levels_json(const zelk_level_reading *l)
{
	return ast_json_pack("{s: {s: f, s: f}, s: {s: f, s: f}, s: {s: f, s: f}}", "rx_in", "rms",
			l[ZELK_LEVEL_RX_IN].rms_db, "peak", l[ZELK_LEVEL_RX_IN].peak_db, "rx", "rms",
			l[ZELK_LEVEL_RX_OUT].rms_db, "peak", l[ZELK_LEVEL_RX_OUT].peak_db, "tx", "rms",
			l[ZELK_LEVEL_TX_OUT].rms_db, "peak", l[ZELK_LEVEL_TX_OUT].peak_db);
}

/* The last talks heard, newest first: who, on which group, how long ago
 * it ended and how long it lasted, in seconds. */
static struct ast_json *heard_json(const zelk_link_row *r)
{
	struct ast_json *list = ast_json_array_create();

	for (uint32_t i = 0; list && i < r->heard_count; i++) {
		const zelk_talk *t = &r->heard[i];
		int64_t ago_ms = r->at_ms - t->started_ms - t->lasted_ms;
		if (ast_json_array_append(list,
				    ast_json_pack("{s: s, s: I, s: I, s: I}", "callsign", t->callsign, "tg",
						    (long long)t->tg, "ended_s_ago",
						    (long long)(ago_ms > 0 ? ago_ms / 1000 : 0), "seconds",
						    (long long)((t->lasted_ms + 500) / 1000)))) {
			ast_json_unref(list);
			list = NULL;
		}
	}
	return list;
}

/* A field the manager leaves empty is null on the page. */
static struct ast_json *text_or_null(const char *text)
{
	return text[0] ? ast_json_string_create(text) : ast_json_null();
}

static struct ast_json *row_json(const zelk_link_row *r)
{
	const struct zelk_link_figures *f = &r->fig;

	return ast_json_pack(
			"{s: o, s: o, s: s, s: s, s: s, s: s, s: I, s: I, s: o, s: o, s: o, s: s, s: s, s: I, s: I,"
			" s: f, s: f, s: f, s: f, s: I, s: I, s: I, s: o, s: o}",
			"levels", levels_json(f->levels), "heard", heard_json(r), "section", r->section, "channel",
			r->channel, "state", f->connected ? "Connected" : "Down", "reflector", r->reflector, "tg",
			(long long)r->tg, "default_tg", (long long)r->default_tg, "temp_tg_expires_s",
			r->temp_tg_left_s >= 0 ? ast_json_integer_create(r->temp_tg_left_s) : ast_json_null(), "talker",
			text_or_null(r->talker), "last_talker", text_or_null(r->last_talker), "tx_state",
			zelk_tx_state_name(f->tx_state), "tx_key", zelk_keying_name(r->tx_key), "rx_frames",
			(long long)f->rx_frames, "tx_frames", (long long)f->tx_frames, "loss_percent",
			zelk_figures_percent(f->lost, f->rx_due), "late_percent",
			zelk_figures_percent(f->late, f->rx_due), "fec_percent",
			zelk_figures_percent(f->fec, f->rx_due), "concealed_percent",
			zelk_figures_percent(f->concealed, f->rx_due), "jitter_ms", (long long)f->jitter_ms, "delay_ms",
			(long long)f->delay_ms, "reconnects", (long long)f->reconnects, "override",
			r->override ? ast_json_string_create(r->override_settings) : ast_json_null(),
			"override_lapses_s",
			r->override ? ast_json_integer_create(r->override_lapses_s) : ast_json_null());
}

struct ast_json *zelk_web_api_status(zelk_web_call *call)
{
	zelk_link_row *rows;
	size_t count;

	(void)call;
	if (zelk_link_rows(NULL, &rows, &count))
		return NULL;
	struct ast_json *links = ast_json_array_create();
	for (size_t i = 0; links && i < count; i++)
		if (ast_json_array_append(links, row_json(&rows[i]))) {
			ast_json_unref(links);
			links = NULL;
		}
	ast_free(rows);
	return links ? ast_json_pack("{s: o}", "links", links) : NULL;
}

struct ast_json *zelk_web_api_ladspa(zelk_web_call *call)
{
	struct ast_json *plugins = zelk_ladspa_list();

	(void)call;
	return plugins ? ast_json_pack("{s: o}", "plugins", plugins) : NULL;
}
