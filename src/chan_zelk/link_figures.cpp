/* The figures adapter: the receive path's counts (the jitter buffer and
 * the playout), the transmit path's and the talker's state. Jitter, delay
 * and loss are not measured by the receive path yet and read 0. */
#include "link_figures.h"

void zelk_link_figures(const zelk_pvt *p, struct zelk_link_figures *out)
{
	zelk_jitter_counts c;
	/* The talker's state is guarded by tcp_lock, which reading it does not
	 * change; the record itself stays as it is. */
	ast_mutex_t *tcp_lock = const_cast<ast_mutex_t *>(&p->tcp_lock);
	int32_t active, hold;

	zelk_jitter_counts_get(p->jitter_buf, &c);
	*out = {};
	out->connected = p->connected.load(std::memory_order_relaxed);
	out->rx_frames = p->rxframes.load(std::memory_order_relaxed);
	out->tx_frames = p->txframes.load(std::memory_order_relaxed);
	out->late = c.late;
	out->fec = c.fec;
	out->concealed = c.plc;
	/* Every playout step that had a frame to give, and every packet that
	 * came too late for its step. */
	out->rx_due = out->rx_frames + c.late;
	uint64_t ups = p->link_ups.load(std::memory_order_relaxed);
	out->reconnects = ups > 1 ? ups - 1 : 0;

	ast_mutex_lock(tcp_lock);
	active = p->talker_active;
	hold = p->hold_pending;
	ast_mutex_unlock(tcp_lock);
	out->tx_open = active != 0;
	if (active && hold)
		out->tx_state = ZELK_TX_HOLD;
	else if (p->tx_keyed.load(std::memory_order_relaxed))
		out->tx_state = ZELK_TX_KEYED;
	else
		out->tx_state = ZELK_TX_IDLE;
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

const char *zelk_tx_key_name(int32_t tx_key)
{
	switch (tx_key) {
	case ZELK_TX_KEY_VOX:
		return "vox";
	case ZELK_TX_KEY_DTMF:
		return "dtmf";
	default:
		return "radio";
	}
}
