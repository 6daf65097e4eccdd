/* Receive jitter buffer: Opus packets numbered on a 16-bit sequence, held in
 * sequence order and handed out one 20 ms playout step at a time.
 *
 * Threads: the buffer owns its lock, so a producer may push from one thread
 * while the consumer takes steps on another; every operation is safe from
 * any thread. zelk_jitter_play decodes outside that lock, so the decoder it
 * is given must belong to the consumer alone. Nothing here allocates after
 * zelk_jitter_new. */
#ifndef ZELK_JITTER_H
#define ZELK_JITTER_H

#include <stdint.h>

#include "codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest packet the buffer holds. */
#define ZELK_JITTER_PACKET_MAX 512
/* Largest start mark: 500 ms of frames. */
#define ZELK_JITTER_START_MAX 25
/* Packets the buffer holds beyond its start mark before it counts playout
 * as stalled and drops what it holds. */
#define ZELK_JITTER_HEADROOM 25

/* Jitter buffer; owns its packet storage and its lock. */
typedef struct zelk_jitter zelk_jitter;

/* What the consumer does for one 20 ms playout step. */
typedef enum zelk_jitter_step {
	/* No frame: buffering, stopped after a dry spell, or resynchronising. */
	ZELK_JITTER_NOTHING,
	/* Decode the packet handed out. */
	ZELK_JITTER_DECODE,
	/* The expected packet is missing: rebuild it from the FEC data of the
	 * packet handed out, which stays held for the next step. */
	ZELK_JITTER_FEC,
	/* Conceal one missing frame. */
	ZELK_JITTER_CONCEAL,
} zelk_jitter_step;

/* Counters since the buffer was made; clearing keeps them. */
typedef struct zelk_jitter_counts {
	uint64_t late;      /* arrived after their playout step had passed */
	uint64_t duplicate; /* the same number was already held */
	uint64_t overflow;  /* held when playout stalled and the buffer filled */
	uint64_t fec;       /* frames rebuilt from FEC by zelk_jitter_play */
	uint64_t plc;       /* frames concealed by zelk_jitter_play */
	int held;           /* packets held now */
} zelk_jitter_counts;

/* A buffer that starts playout once start_frames packets are held (0 starts
 * with the first). NULL for start_frames outside 0..ZELK_JITTER_START_MAX or
 * when memory runs out. */
zelk_jitter *zelk_jitter_new(int start_frames);
void zelk_jitter_free(zelk_jitter *jb);

/* Stores a copy of a received packet. 1 when stored; 0 when dropped as late
 * or as a duplicate (and counted); -1 for a null buffer or packet, or a
 * length outside 1..ZELK_JITTER_PACKET_MAX. */
int zelk_jitter_push(zelk_jitter *jb, uint16_t seq, const uint8_t *data, int len);

/* Takes the next playout step. For DECODE and FEC the packet's bytes are
 * copied to packet and their count to *packet_len; otherwise *packet_len is
 * 0. NOTHING for a null buffer. */
zelk_jitter_step zelk_jitter_next(zelk_jitter *jb, uint8_t packet[ZELK_JITTER_PACKET_MAX], int *packet_len);

/* Takes the next step and runs it on dec: 1 with ZELK_FRAME_SAMPLES samples
 * in out, 0 when the step yields no frame. A packet that does not decode to
 * exactly one frame yields none; a failed FEC rebuild is concealed instead.
 * Counts fec and plc. */
int zelk_jitter_play(zelk_jitter *jb, zelk_decoder *dec, int16_t out[ZELK_FRAME_SAMPLES]);

/* Drops every held packet uncounted and forgets the playout position, as for
 * a new sequence numbering (a reconnected link). */
void zelk_jitter_clear(zelk_jitter *jb);

/* A snapshot of the counters; zeros for a null buffer. */
void zelk_jitter_counts_get(zelk_jitter *jb, zelk_jitter_counts *out);

#ifdef __cplusplus
}
#endif

#endif
