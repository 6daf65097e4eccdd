/* Receive jitter buffer: Opus packets numbered on a 16-bit sequence, held in
 * sequence order and handed out one 20 ms playout step at a time, with a
 * playout delay that follows the network.
 *
 * Time is the caller's: every push carries the packet's arrival time and
 * every step the time it plays at, both in microseconds on one monotonic
 * clock, so the same code runs on the channel's timer and in a simulation
 * of minutes of traffic.
 *
 * Every step consumes one sequence slot: a frame rebuilt from FEC data or
 * concealed stands for its packet, which is late should it come after. The
 * delay changes only where the buffer chooses: a talk spurt starts once its
 * first packet has waited the target delay, and within a spurt the buffer
 * stretches by one concealed frame or shrinks by one skipped packet, next
 * to a frame of low level, never beside a concealed one. The target is the floor, or twice the running
 * interarrival jitter plus a margin that each late packet raises at once
 * and that ebbs slowly while none come, whichever is larger, never above
 * the ceiling. The mean time the played packets waited tracks the target,
 * so a sender whose clock runs fast or slow keeps the same delay.
 *
 * The decoder follows the stream through all of it (zelk_jitter_play): a
 * packet left out to shorten the delay is still decoded and its frame
 * blended into the next, a hole is concealed or rebuilt from FEC data, and
 * where the stream starts anew (a talk spurt, a new numbering, a cleared or
 * overflowed buffer) the decoder is reset and the first frame faded in,
 * after the old stream's last concealed frame faded out. A decoder whose
 * state no longer matches the stream can play noise far louder than
 * anything sent, or silence, for many frames.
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
/* Largest delay, floor or ceiling, in ms: 500 ms of frames. */
#define ZELK_JITTER_DELAY_MAX_MS 500
#define ZELK_JITTER_START_MAX 25
/* Packets the buffer holds beyond its ceiling before it counts playout as
 * stalled and drops what it holds. */
#define ZELK_JITTER_HEADROOM 25

/* Jitter buffer; owns its packet storage and its lock. */
typedef struct zelk_jitter zelk_jitter;

/* What the consumer does for one 20 ms playout step. */
typedef enum zelk_jitter_step {
	/* No frame: buffering, or stopped after a dry spell. */
	ZELK_JITTER_NOTHING,
	/* Decode the packet handed out. */
	ZELK_JITTER_DECODE,
	/* The expected packet is missing: rebuild it from the FEC data of the
	 * packet handed out, which stays held for the next step. */
	ZELK_JITTER_FEC,
	/* Conceal one frame: a missing packet, a frame that stretches the
	 * delay, or the old stream's last before a new numbering. */
	ZELK_JITTER_CONCEAL,
} zelk_jitter_step;

/* The quality of received audio over one span. */
typedef struct zelk_rx_quality {
	uint64_t received;  /* packets taken, late and repeated ones included */
	uint64_t lost;      /* sequence slots played without their packet */
	uint64_t late;      /* packets that came after their slot had played */
	uint64_t fec;       /* frames rebuilt from FEC data */
	uint64_t concealed; /* frames concealed: lost slots, stretches, the dry tail */
	uint64_t played;    /* frames handed out */
	/* The span "spurt" gives the present values; "total" their means over
	 * the frames played since the buffer was made. */
	int32_t jitter_ms; /* interarrival jitter, running estimate */
	int32_t delay_ms;  /* mean time a played packet waited in the buffer */
} zelk_rx_quality;

/* Counters since the buffer was made; clearing keeps them. */
typedef struct zelk_jitter_counts {
	uint64_t late;      /* arrived after their playout step had passed */
	uint64_t duplicate; /* the same number was already held */
	uint64_t overflow;  /* held when playout stalled and the buffer filled */
	uint64_t fec;       /* frames rebuilt from FEC */
	uint64_t plc;       /* frames concealed */
	int held;           /* packets held now */
	uint64_t stretched; /* frames added to deepen the delay */
	uint64_t skipped;   /* packets left out to shorten it */
	int32_t target_ms;  /* the delay aimed at now */
	/* The current (or last) talk spurt: from the first packet after
	 * playout stopped to playout stopping again. */
	zelk_rx_quality spurt;
	zelk_rx_quality total;
} zelk_jitter_counts;

/* A buffer whose target delay stays within floor_ms..ceiling_ms; NULL for
 * values outside 0..ZELK_JITTER_DELAY_MAX_MS, a ceiling below the floor, or
 * when memory runs out. */
zelk_jitter *zelk_jitter_new(int floor_ms, int ceiling_ms);
void zelk_jitter_free(zelk_jitter *jb);

/* Stores a copy of a packet that arrived at now_us. 1 when stored; 0 when
 * dropped as late or as a duplicate (and counted); -1 for a null buffer or
 * packet, or a length outside 1..ZELK_JITTER_PACKET_MAX. */
int zelk_jitter_push(zelk_jitter *jb, uint16_t seq, const uint8_t *data, int len, int64_t now_us);

/* Takes the playout step of now_us; steps come 20 ms apart. For DECODE and
 * FEC the packet's bytes are copied to packet and their count to
 * *packet_len; otherwise *packet_len is 0. NOTHING for a null buffer.
 * This shows the steps only: a packet left out to shorten the delay and
 * the marks of a stream that starts anew stay inside, and only
 * zelk_jitter_play keeps a decoder in step. */
zelk_jitter_step zelk_jitter_next(
		zelk_jitter *jb, uint8_t packet[ZELK_JITTER_PACKET_MAX], int *packet_len, int64_t now_us);

/* Takes the step of now_us and runs it on dec, the one decoder of this
 * buffer's stream: 1 with ZELK_FRAME_SAMPLES samples in out, 0 when the
 * step yields no frame. A packet that does not decode to exactly one frame
 * is concealed, but for a stream's first, which yields none; a failed FEC
 * rebuild is concealed too. The level of the frame tells the buffer whether the
 * next step may change the delay unheard. */
int zelk_jitter_play(zelk_jitter *jb, zelk_decoder *dec, int16_t out[ZELK_FRAME_SAMPLES], int64_t now_us);

/* Drops every held packet uncounted and forgets the playout position, as for
 * a new sequence numbering (a reconnected link). */
void zelk_jitter_clear(zelk_jitter *jb);

/* A snapshot of the counters; zeros for a null buffer. */
void zelk_jitter_counts_get(zelk_jitter *jb, zelk_jitter_counts *out);

#ifdef __cplusplus
}
#endif

#endif
