/* ZelkStatus, answered as the PBX answers its own list actions: Success
 * with "EventList: start", the items, then the completion event with the
 * count. The rows are copied first (link_rows.h), so no lock of the driver
 * is held while the answer is written to the client. */
#include <inttypes.h>
#include <stdio.h>

#include "core/zelk_host.h"

#include "operator/link_rows.h"
#include "operator/status.h"

#define ZELK_STATUS_ACTION "ZelkStatus"

/* id: the request's ActionID, repeated on every item, or "". */
static void append_row(struct mansession *s, const char *id, const zelk_link_row *r)
{
	const struct zelk_link_figures *f = &r->fig;
	char expires[24] = "";
	char lapses[24] = "";

	if (r->temp_tg_left_s >= 0)
		snprintf(expires, sizeof(expires), "%" PRId64, r->temp_tg_left_s);
	if (r->override)
		snprintf(lapses, sizeof(lapses), "%" PRId64, r->override_lapses_s);
	astman_append(s,
			"Event: ZelkLinkStatus\r\n%s%s%s"
			"Section: %s\r\nChannel: %s\r\nState: %s\r\nReflector: %s\r\n"
			"TG: %u\r\nDefaultTG: %u\r\nTempTGExpires: %s\r\n"
			"Talker: %s\r\nLastTalker: %s\r\nTxState: %s\r\nTxKey: %s\r\n"
			"RxFrames: %" PRIu64 "\r\nTxFrames: %" PRIu64 "\r\n"
			"LossPercent: %.1f\r\nLatePercent: %.1f\r\nFecPercent: %.1f\r\nConcealedPercent: %.1f\r\n"
			"JitterMs: %u\r\nDelayMs: %u\r\nReconnects: %" PRIu64 "\r\n"
			"Override: %s\r\nOverrideLapses: %s\r\n"
			"RxInRmsDbfs: %.1f\r\nRxInPeakDbfs: %.1f\r\nRxRmsDbfs: %.1f\r\nRxPeakDbfs: %.1f\r\n"
			"TxRmsDbfs: %.1f\r\nTxPeakDbfs: %.1f\r\n\r\n",
			id[0] ? "ActionID: " : "", id, id[0] ? "\r\n" : "", r->section, r->channel,
			f->connected ? "Connected" : "Down", r->reflector, (unsigned)r->tg, (unsigned)r->default_tg,
			expires, r->talker, r->last_talker, zelk_tx_state_name(f->tx_state),
			zelk_keying_name(r->tx_key), f->rx_frames, f->tx_frames,
			zelk_figures_percent(f->lost, f->rx_due), zelk_figures_percent(f->late, f->rx_due),
			zelk_figures_percent(f->fec, f->rx_due), zelk_figures_percent(f->concealed, f->rx_due),
			(unsigned)f->jitter_ms, (unsigned)f->delay_ms, f->reconnects,
			r->override ? (r->override_settings[0] ? r->override_settings : "(no keys)") : "none", lapses,
			f->levels[ZELK_LEVEL_RX_IN].rms_db, f->levels[ZELK_LEVEL_RX_IN].peak_db,
			f->levels[ZELK_LEVEL_RX_OUT].rms_db, f->levels[ZELK_LEVEL_RX_OUT].peak_db,
			f->levels[ZELK_LEVEL_TX_OUT].rms_db, f->levels[ZELK_LEVEL_TX_OUT].peak_db);
}

static int manager_zelk_status(struct mansession *s, const struct message *m)
{
	const char *section = astman_get_header(m, (char *)"Section");
	const char *id = astman_get_header(m, (char *)"ActionID");
	zelk_link_row *rows;
	size_t count;

	if (zelk_link_rows(ast_strlen_zero(section) ? NULL : section, &rows, &count)) {
		astman_send_error(s, m, (char *)"Out of memory");
		return 0;
	}
	astman_send_listack(s, m, (char *)"Link status will follow", (char *)"start");
	for (size_t i = 0; i < count; i++)
		append_row(s, id, &rows[i]);
	astman_send_list_complete_start(s, m, "ZelkStatusComplete", (int)count);
	astman_send_list_complete_end(s);
	ast_free(rows);
	return 0;
}

/* What "manager show command ZelkStatus" prints. The PBX's XML
 * documentation covers only the modules built in its own tree; for any
 * other it would log that it has none and show "Not available". */
static const char status_synopsis[] = "List the ZELK channels' reflector links and their figures.";
static const char status_description[] =
		"Description: Answers with one ZelkLinkStatus event per ZELK channel: its section, channel,\n"
		"link state, reflector, talk groups, talkers, transmission, receive quality and counters,\n"
		"then ZelkStatusComplete with ListItems.\n"
		"Variables:\n"
		"	Section: <name>  List only the channels of this section (any letter case).\n"
		"	ActionID: <id>  Repeated in the answer, every event and the completion.\n";

int zelk_status_register(void)
{
	if (ast_manager_register2(ZELK_STATUS_ACTION, ZELK_STATUS_CLASS, manager_zelk_status, AST_MODULE_SELF,
			    status_synopsis, status_description)) {
		ast_log(LOG_ERROR, "ZELK: unable to register the manager action %s\n", ZELK_STATUS_ACTION);
		return -1;
	}
	return 0;
}

void zelk_status_unregister(void)
{
	ast_manager_unregister(ZELK_STATUS_ACTION);
}
