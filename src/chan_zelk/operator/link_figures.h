/* A link's quality and transmit figures, as operators read them in zelk
 * show, the ZelkStatus manager action and the metrics page: one adapter
 * reads them from wherever the receive and transmit paths keep them, so
 * that those three never reach into the paths themselves. */
#ifndef ZELK_LINK_FIGURES_H
#define ZELK_LINK_FIGURES_H

#include <stddef.h>
#include <stdint.h>

#include "chain/levels.h"
#include "link/transmission.h"
#include "core/zelk_pvt.h"

/* One look at a link. Counters run since the channel opened. */
struct zelk_link_figures {
	int connected;
	uint64_t rx_frames; /* 20 ms frames played out to the PBX */
	uint64_t tx_frames; /* 20 ms frames sent to the reflector */
	uint64_t rx_due;    /* frames the percentages are of: the slots played */
	uint64_t lost;      /* received frames that never arrived */
	uint64_t late;      /* arrived after their playout step */
	uint64_t fec;       /* rebuilt from forward error correction */
	uint64_t concealed; /* concealed by the decoder */
	uint32_t jitter_ms; /* arrival jitter, now (current or last talk spurt) */
	uint32_t delay_ms;  /* from arrival to playout, now */
	int tx_state;       /* enum zelk_tx_state */
	int tx_open;        /* a transmission is open on the link, sending or in its hold */
	int rx_talking;     /* a remote node talks on the link's talk group */
	uint64_t reconnects;
	zelk_level_reading levels[ZELK_LEVEL_POINTS]; /* the meters, now */
};

/* Fills out from the record; any thread that keeps p alive (a holder of
 * zelk_channels_lock). Takes the record's tcp_lock and the jitter buffer's
 * lock, each for a moment. */
void zelk_link_figures(const zelk_pvt *p, struct zelk_link_figures *out);

/* The meters as "rx_in_rms=-23.4 rx_in_peak=-12.0 rx_rms=.. rx_peak=..
 * tx_rms=.. tx_peak=..", in dBFS with one decimal, cut to size. */
#define ZELK_LEVELS_TEXT 160
void zelk_levels_text(const zelk_level_reading levels[ZELK_LEVEL_POINTS], char *out, size_t size);

/* part as a percentage of whole, 0 for an empty whole. */
double zelk_figures_percent(uint64_t part, uint64_t whole);

/* "idle", "keyed", "hold", "timed out". */
const char *zelk_tx_state_name(int state);
/* "radio", "vox", "dtmf": what keys the link besides the PBX's radio key. */
const char *zelk_keying_name(int32_t tx_key);

#endif
