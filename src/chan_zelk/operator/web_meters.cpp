/* What the page draws: every link's last ten minutes, and the frequency
 * response of a section's chains as they are in force. The history is
 * copied under zelk_channels_lock and turned into JSON after it; the
 * response is computed on the web server's thread (chain_response.h). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/zelk_host.h"

extern "C" {
#include "asterisk/json.h"
}

#include "audio.h"
#include "core/channel_table.h"
#include "core/mono_clock.h"
#include "core/text.h"
#include "operator/chain_response.h"
#include "operator/history.h"
#include "operator/web_api.h"

// Gives the value of the first parameter whose name matches exactly, case included, or null when
// none does. The text still belongs to call->params, so callers must not free it.
static const char *param(const zelk_web_call *call, const char *name)
{
	for (struct ast_variable *v = call->params; v; v = v->next)
		if (!strcmp(v->name, name))
			return v->value;
	return NULL;
}

/* One link's copied history. */
typedef struct link_history {
	char section[ZELK_SECTION_SIZE];
	char channel[ZELK_CHAN_NAME_SIZE];
	size_t count;
	// Room for a full history; only the first count samples are filled.
	zelk_history_sample samples[ZELK_HISTORY_SECONDS];
} link_history;

// The order here must match the "fields" list in zelk_web_api_history, since a sample goes out as
// a bare array of 14 values. Levels are kept in tenths: -235 goes out as -23.5.
static struct ast_json *sample_json(const zelk_history_sample *s)
{
	return ast_json_pack("[I, i, i, i, i, i, i, f, f, f, f, f, f, i]", (long long)s->second, s->played, s->lost,
			s->late, s->concealed, s->jitter_ms, s->delay_ms, s->rms_ddb[ZELK_LEVEL_RX_IN] / 10.0,
			s->peak_ddb[ZELK_LEVEL_RX_IN] / 10.0, s->rms_ddb[ZELK_LEVEL_RX_OUT] / 10.0,
			s->peak_ddb[ZELK_LEVEL_RX_OUT] / 10.0, s->rms_ddb[ZELK_LEVEL_TX_OUT] / 10.0,
			s->peak_ddb[ZELK_LEVEL_TX_OUT] / 10.0, s->flags);
}

// The comparison with since is strict: since=100 starts at second 101. A link with nothing newer
// still appears, with an empty array.
static struct ast_json *link_json(const link_history *h, uint32_t since)
{
	struct ast_json *samples = ast_json_array_create();

	for (size_t i = 0; samples && i < h->count; i++)
		if (h->samples[i].second > since && ast_json_array_append(samples, sample_json(&h->samples[i]))) {
			// A sample that could not be built arrives as null and fails the append, so a partial
			// list is never returned.
			ast_json_unref(samples);
			samples = NULL;
		}
	return samples ? ast_json_pack("{s: s, s: s, s: o}", "section", h->section, "channel", h->channel, "samples",
					 samples)
		       : NULL;
}

struct ast_json *zelk_web_api_history(zelk_web_call *call)
{
	const char *since_text = param(call, "since");
	// Text that does not start with a number parses as 0, as does a missing parameter.
	uint32_t since = since_text ? (uint32_t)strtoul(since_text, NULL, 10) : 0;
	link_history *copies = NULL;
	size_t count = 0;

	ast_mutex_lock(&zelk_channels_lock);
	if (zelk_channel_count)
		copies = (link_history *)ast_malloc(zelk_channel_count * sizeof(*copies));
	// count follows i and stays 0 without copies, so the loop below reads only entries that were
	// filled.
	for (size_t i = 0; copies && i < zelk_channel_count; i++, count++) {
		const zelk_pvt *p = zelk_channels[i];
		zelk_text_ascii(copies[i].section, sizeof(copies[i].section), p->conf.name);
		zelk_text_ascii(copies[i].channel, sizeof(copies[i].channel), p->chan_name);
		copies[i].count = zelk_history_copy(p, copies[i].samples, ZELK_HISTORY_SECONDS);
	}
	// Tells a failed allocation from having no links, which answers an empty list. Worked out
	// before unlocking because it reads zelk_channel_count.
	int short_of_memory = zelk_channel_count && !copies;
	ast_mutex_unlock(&zelk_channels_lock);
	if (short_of_memory)
		return NULL;

	struct ast_json *links = ast_json_array_create();
	for (size_t i = 0; links && i < count; i++)
		if (ast_json_array_append(links, link_json(&copies[i], since))) {
			ast_json_unref(links);
			links = NULL;
		}
	ast_free(copies);
	if (!links)
		return NULL;
	return ast_json_pack("{s: I, s: [s, s, s, s, s, s, s, s, s, s, s, s, s, s], s: o}", "now_s",
			(long long)(zelk_mono_ms() / 1000), "fields", "second", "played", "lost", "late", "concealed",
			"jitter_ms", "delay_ms", "rx_in_rms", "rx_in_peak", "rx_rms", "rx_peak", "tx_rms", "tx_peak",
			"flags", "links", links);
}

// Rounds to hundredths: -3.14159 becomes -314 and then -3.14. A value that is not finite has no
// JSON number, so the whole array comes back null.
static struct ast_json *floats_json(const float *v, int n)
{
	struct ast_json *a = ast_json_array_create();

	for (int i = 0; a && i < n; i++)
		if (ast_json_array_append(a, ast_json_real_create(round(v[i] * 100.0) / 100.0))) {
			ast_json_unref(a);
			return NULL;
		}
	return a;
}

// Both directions share the source and the two flags of r; only db differs. A null array makes the
// pack fail, and the null passes up to the handler's answer.
static struct ast_json *direction_json(const zelk_chain_response *r, const float *db)
{
	return ast_json_pack("{s: s, s: o, s: b, s: b}", "source", r->override ? "override" : "configured", "db",
			floats_json(db, ZELK_RESPONSE_POINTS), "measured", r->measured, "complete", r->complete);
}

struct ast_json *zelk_web_api_response(zelk_web_call *call)
{
	const char *section = param(call, "section");
	zelk_chain_response *r = (zelk_chain_response *)ast_calloc(1, sizeof(*r));

	if (!r)
		return NULL;
	// The null test comes first so that the lookup gets a name; the same test then picks the
	// message.
	if (!section || zelk_chain_response_get(section, r)) {
		ast_free(r);
		return zelk_web_refuse(call, 404, section ? "No open channel of that section" : "Name a section");
	}
	struct ast_json *answer = ast_json_pack("{s: s, s: o, s: o, s: o, s: o}", "section", r->section, "bands_hz",
			floats_json(zelk_audio_band_freqs(), ZELK_EQ_BANDS), "hz",
			floats_json(r->hz, ZELK_RESPONSE_POINTS), "rx", direction_json(r, r->rx_db), "tx",
			direction_json(r, r->tx_db));
	// The answer holds its own copies of the name and the numbers, so r can go.
	ast_free(r);
	return answer;
}
