/* The metrics callback, kept registered with the PBX's metrics module
 * whenever that module is there (metrics_module.h). */
#include <inttypes.h>
#include <string.h>

#include "core/zelk_host.h"

#include "operator/link_rows.h"
#include "operator/metrics.h"
#include "operator/metrics_module.h"

// Turns copied link rows into Prometheus text. When the PBX builds its metrics page, the callback
// takes a row for each listed link, hands the array to zelk_metrics_text and frees it once the
// text is appended. The writer walks the metrics table, whose entries each read one figure from a
// row, so a new series needs one small function and one table entry. Start and stop pass the same
// callback record to the module watch, which looks after its registration between the two calls.
static void zelk_metrics_callback(struct ast_str **output);

// Static, since the watch keeps the pointer and may register the record again at any time until
// zelk_metrics_stop.
static struct prometheus_callback zelk_metrics = {
	.name = "chan_zelk",
	.callback_fn = zelk_metrics_callback,
};

enum metric_kind { GAUGE, COUNTER };

/* One series: its name, help, kind and the figure of a row it shows, a
 * count or, for a level, a value in dBFS. */
typedef struct metric {
	const char *name;
	const char *help;
	enum metric_kind kind;
	// Called only when level is NULL, so an entry must set one of the two: with neither, the
	// writer would call through a null pointer.
	uint64_t (*value)(const zelk_link_row *r);
	double (*level)(const zelk_link_row *r);
} metric;

static uint64_t link_up(const zelk_link_row *r)
{
	return r->fig.connected ? 1 : 0;
}
static uint64_t rx_frames(const zelk_link_row *r)
{
	return r->fig.rx_frames;
}
static uint64_t tx_frames(const zelk_link_row *r)
{
	return r->fig.tx_frames;
}
static uint64_t rx_lost(const zelk_link_row *r)
{
	return r->fig.lost;
}
static uint64_t rx_late(const zelk_link_row *r)
{
	return r->fig.late;
}
static uint64_t rx_concealed(const zelk_link_row *r)
{
	return r->fig.concealed;
}
static uint64_t rx_fec(const zelk_link_row *r)
{
	return r->fig.fec;
}
static uint64_t rx_jitter(const zelk_link_row *r)
{
	return r->fig.jitter_ms;
}
static uint64_t rx_delay(const zelk_link_row *r)
{
	return r->fig.delay_ms;
}
static uint64_t tx_active(const zelk_link_row *r)
{
	return r->fig.tx_open ? 1 : 0;
}
static uint64_t reconnects(const zelk_link_row *r)
{
	return r->fig.reconnects;
}
static double rx_in_rms(const zelk_link_row *r)
{
	return r->fig.levels[ZELK_LEVEL_RX_IN].rms_db;
}
static double rx_in_peak(const zelk_link_row *r)
{
	return r->fig.levels[ZELK_LEVEL_RX_IN].peak_db;
}
static double rx_rms(const zelk_link_row *r)
{
	return r->fig.levels[ZELK_LEVEL_RX_OUT].rms_db;
}
static double rx_peak(const zelk_link_row *r)
{
	return r->fig.levels[ZELK_LEVEL_RX_OUT].peak_db;
}
static double tx_rms(const zelk_link_row *r)
{
	return r->fig.levels[ZELK_LEVEL_TX_OUT].rms_db;
}
static double tx_peak(const zelk_link_row *r)
{
	return r->fig.levels[ZELK_LEVEL_TX_OUT].peak_db;
}

/* A count's series leaves the level out. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
static const metric metrics[] = {
	{ "asterisk_zelk_link_up", "Whether the link to the reflector is up (1) or down (0).", GAUGE, link_up },
	{ "asterisk_zelk_rx_frames_total", "Received 20 ms frames played out to the PBX.", COUNTER, rx_frames },
	{ "asterisk_zelk_tx_frames_total", "20 ms frames sent to the reflector.", COUNTER, tx_frames },
	{ "asterisk_zelk_rx_lost_frames_total", "Received frames that never arrived.", COUNTER, rx_lost },
	{ "asterisk_zelk_rx_late_frames_total", "Received frames that arrived after their playout time.", COUNTER,
			rx_late },
	{ "asterisk_zelk_rx_concealed_frames_total", "Received frames concealed by the decoder.", COUNTER,
			rx_concealed },
	{ "asterisk_zelk_rx_fec_frames_total", "Received frames rebuilt from forward error correction.", COUNTER,
			rx_fec },
	{ "asterisk_zelk_rx_jitter_ms", "Arrival jitter of received audio, in milliseconds.", GAUGE, rx_jitter },
	{ "asterisk_zelk_rx_delay_ms", "Delay of received audio from arrival to playout, in milliseconds.", GAUGE,
			rx_delay },
	{ "asterisk_zelk_tx_active", "Whether a transmission to the reflector is open (1) or not (0).", GAUGE,
			tx_active },
	{ "asterisk_zelk_reconnects_total", "Times the link came up again after its first connection.", COUNTER,
			reconnects },
	{ "asterisk_zelk_rx_input_rms_dbfs", "RMS level of received audio before the receive chain, in dBFS.", GAUGE,
			NULL, rx_in_rms },
	{ "asterisk_zelk_rx_input_peak_dbfs", "Held peak level of received audio before the receive chain, in dBFS.",
			GAUGE, NULL, rx_in_peak },
	{ "asterisk_zelk_rx_rms_dbfs", "RMS level of received audio delivered to the PBX, in dBFS.", GAUGE, NULL,
			rx_rms },
	{ "asterisk_zelk_rx_peak_dbfs", "Held peak level of received audio delivered to the PBX, in dBFS.", GAUGE, NULL,
			rx_peak },
	{ "asterisk_zelk_tx_rms_dbfs", "RMS level of audio sent to the reflector, in dBFS.", GAUGE, NULL, tx_rms },
	{ "asterisk_zelk_tx_peak_dbfs", "Held peak level of audio sent to the reflector, in dBFS.", GAUGE, NULL,
			tx_peak },
};
#pragma GCC diagnostic pop

/* A label value with its backslashes and quotes escaped; the row's text is
 * printable already, so no line feed is left to escape. The metrics module
 * offers no escaping to lean on: its own metric records write a label's
 * value as they are given it. */
static void label_text(const char *in, char *out, size_t size)
{
	size_t n = 0;

	// Each round may write an escape pair and must still leave room for the terminator. With size
	// 8 the last round starts at n = 5, fills at most bytes 5 and 6, and byte 7 takes the end. A
	// longer text is cut between characters, never inside a pair.
	for (; *in && n + 2 < size; in++) {
		if (*in == '\\' || *in == '"')
			out[n++] = '\\';
		out[n++] = *in;
	}
	out[n] = '\0';
}

void zelk_metrics_text(const zelk_link_row *rows, size_t count, struct ast_str **out)
{
	/* Each label once, not once per series. */
	typedef struct labels {
		// Twice the row's field holds the worst case: 9 characters in a 10-byte field escape to at
		// most 18, and the terminator still fits in 20. sizeof does not evaluate rows, which may
		// be NULL when count is 0.
		char section[2 * sizeof(rows->section)];
		char channel[2 * sizeof(rows->channel)];
	} labels;
	// With no rows nothing is allocated and l stays NULL; the HELP and TYPE lines are written all
	// the same.
	labels *l = count ? (labels *)ast_calloc(count, sizeof(*l)) : NULL;

	// Without the labels nothing at all is appended, rather than series whose links cannot be told
	// apart.
	if (count && !l)
		return;
	for (size_t i = 0; i < count; i++) {
		label_text(rows[i].section, l[i].section, sizeof(l[i].section));
		label_text(rows[i].channel, l[i].channel, sizeof(l[i].channel));
	}
	// Series outside, links inside: the text format wants all lines of one metric together, below
	// its HELP and TYPE.
	for (const metric &m : metrics) {
		ast_str_append(out, 0, "# HELP %s %s\n# TYPE %s %s\n", m.name, m.help, m.name,
				m.kind == COUNTER ? "counter" : "gauge");
		for (size_t i = 0; i < count; i++) {
			ast_str_append(out, 0, "%s{section=\"%s\",channel=\"%s\"} ", m.name, l[i].section,
					l[i].channel);
			// level decides which function is read and how it prints: a level of -23.46 becomes
			// "-23.5", a count stays a whole number.
			if (m.level)
				ast_str_append(out, 0, "%.1f\n", m.level(&rows[i]));
			else
				ast_str_append(out, 0, "%" PRIu64 "\n", m.value(&rows[i]));
		}
	}
	ast_free(l);
}

static void zelk_metrics_callback(struct ast_str **output)
{
	zelk_link_row *rows;
	size_t count;

	// On failure rows is not set, so there is nothing to free, and this page simply goes without
	// the links' series.
	if (zelk_link_rows(NULL, &rows, &count))
		return;
	zelk_metrics_text(rows, count, output);
	ast_free(rows);
}

void zelk_metrics_start(void)
{
	// The result is not needed: a watch that cannot start has logged it, and the driver runs on
	// without it.
	zelk_metrics_module_watch(&zelk_metrics);
}

void zelk_metrics_stop(void)
{
	// The watch thread is joined before the callback is unregistered, so it cannot register the
	// callback again afterwards.
	zelk_metrics_module_unwatch();
}
