/* The figures adapter: the receive path's counts (the jitter buffer and
 * the playout), the transmit path's and the talker's state. */
#include <stdio.h>

#include "core/mono_clock.h"
#include "operator/link_figures.h"

void zelk_link_figures(const zelk_pvt *p, struct zelk_link_figures *out)
{
	zelk_jitter_counts c;
	/* The talker's state is guarded by tcp_lock, which reading it does not
	 * change; the record itself stays as it is. */
	ast_mutex_t *tcp_lock = const_cast<ast_mutex_t *>(&p->link.tcp_lock);

	zelk_jitter_counts_get(p->rx.jitter_buf, &c);
	*out = {};
	out->connected = p->link.connected.load(std::memory_order_relaxed);
	out->rx_frames = p->stats.rxframes.load(std::memory_order_relaxed);
	out->tx_frames = p->stats.txframes.load(std::memory_order_relaxed);
	out->lost = c.total.lost;
	out->late = c.total.late;
	out->fec = c.total.fec;
	out->concealed = c.total.concealed;
	/* Shares are of the slots played, whatever filled them. */
	out->rx_due = c.total.played;
	/* Jitter and delay as they are now (the current or last talk spurt),
	 * which is what a dashboard polling every second wants to see. */
	out->jitter_ms = c.spurt.jitter_ms > 0 ? (uint32_t)c.spurt.jitter_ms : 0;
	out->delay_ms = c.spurt.delay_ms > 0 ? (uint32_t)c.spurt.delay_ms : 0;
	uint64_t ups = p->stats.link_ups.load(std::memory_order_relaxed);
	out->reconnects = ups > 1 ? ups - 1 : 0;
	int64_t now_ms = zelk_mono_ms();
	for (int i = 0; i < ZELK_LEVEL_POINTS; i++)
		zelk_meter_read(&p->levels, i, now_ms, &out->levels[i]);

	ast_mutex_lock(tcp_lock);
	out->rx_talking = p->remote.talker.callsign[0] != '\0';
	ast_mutex_unlock(tcp_lock);
	out->tx_state = zelk_transmission_state(const_cast<zelk_pvt *>(p));
	out->tx_open = out->tx_state == ZELK_TX_KEYED || out->tx_state == ZELK_TX_HOLD;
}

void zelk_levels_text(const zelk_level_reading levels[ZELK_LEVEL_POINTS], char *out, size_t size)
{
	snprintf(out, size, "rx_in_rms=%.1f rx_in_peak=%.1f rx_rms=%.1f rx_peak=%.1f tx_rms=%.1f tx_peak=%.1f",
			levels[ZELK_LEVEL_RX_IN].rms_db, levels[ZELK_LEVEL_RX_IN].peak_db,
			levels[ZELK_LEVEL_RX_OUT].rms_db, levels[ZELK_LEVEL_RX_OUT].peak_db,
			levels[ZELK_LEVEL_TX_OUT].rms_db, levels[ZELK_LEVEL_TX_OUT].peak_db);
}

double zelk_figures_percent(uint64_t part, uint64_t whole)
{
	return whole ? 100.0 * (double)part / (double)whole : 0.0;
}

const char *zelk_tx_state_name(int state)
{
	switch (state) {
	case ZELK_TX_KEYED:
		return "keyed";
	case ZELK_TX_HOLD:
		return "hold";
	case ZELK_TX_TIMED_OUT:
		return "timed out";
	default:
		return "idle";
	}
}

const char *zelk_keying_name(int32_t tx_key)
{
	switch (tx_key) {
	case ZELK_KEYING_VOX:
		return "vox";
	case ZELK_KEYING_DTMF:
		return "dtmf";
	default:
		return "radio";
	}
}
