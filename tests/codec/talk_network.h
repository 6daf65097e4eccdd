/* A simulated network for the receive path: minutes of talk spurts from a
 * far end, through the jitter buffer and a real decoder on the receiver's
 * own 20 ms clock, heard as a listener hears them. Time is simulated, so a
 * minute of talk costs a fraction of a second.
 *
 * Each spurt comes from an encoder that starts afresh: voice-keyed (speech
 * from its first frame) or radio-keyed (with or without a second of
 * silence first), the numbering going on from spurt to spurt, through
 * bursty loss (Gilbert-Elliott), uniform delay jitter, reordering and a
 * sender clock off by some ppm, and a reconnect in the middle of one
 * spurt: the far end talks on, its packets lost while the link is down and
 * numbered afresh on the new connection. */
#ifndef ZELK_TALK_NETWORK_H
#define ZELK_TALK_NETWORK_H

#include <stdint.h>

#include <vector>

#include "jitter.h"
#include "listen.h"

typedef struct talk_network {
	const char *name;
	double clock_ppm;
	double burst_enter, burst_leave; /* per packet; every packet of a burst is lost */
	int jitter_max_ms;
	double reorder; /* chance of a packet held back 30 ms */
	bool reconnect;
} talk_network;

typedef struct talk_outcome {
	listen_report heard;
	zelk_jitter_counts counts;
	long lost_in_reconnect; /* packets the far end sent while the link was down */
	int spurts;
} talk_outcome;

/* One Opus packet per 20 ms frame of pcm, from an encoder with the
 * driver's settings at bitrate that starts afresh. */
std::vector<std::vector<uint8_t>> talk_encode(const std::vector<int16_t> &pcm, int bitrate);

/* Every impairment alone, then all at once; the first, clean, is the
 * baseline. */
#define TALK_NETWORKS 8
extern const talk_network talk_networks[TALK_NETWORKS];

/* minutes of talk through net, the network's draws from seed. */
talk_outcome talk(const talk_network &net, double minutes, unsigned seed);

#endif
