/* Receive jitter buffer. Packets live in a fixed pool of slots; order[] lists
 * the held slots in sequence order, oldest first, followed by the free ones,
 * so storing and taking a packet move a few slot numbers and never
 * allocate. */
#include "jitter.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* Decoding may be asked for up to 60 ms; only a 20 ms result is used. */
#define DECODE_MAX 480
/* A gap this large is a restart of the far end's numbering, not loss; so is
 * a packet this far behind the playout position. */
#define GAP_MAX 50
/* Concealed frames that bridge a dry buffer before playout stops: the talk
 * spurt has ended, and its tail of concealment is short. */
#define DRY_MAX 3
#define SLOTS (ZELK_JITTER_START_MAX + ZELK_JITTER_HEADROOM)
/* Interarrival differences beyond this are pauses of the sender, not
 * network jitter. */
#define JITTER_SPAN_US 500000LL
/* How far the mean wait strays below or above the target before the buffer
 * stretches or shrinks; shrinking waits longer, so a noisy estimate does
 * not pump the delay. */
#define GROW_SLACK_US 10000LL
#define SHRINK_SLACK_US 20000LL
/* Beyond this the buffer changes depth at the next chance, heard or not. */
#define FORCE_US (3 * ZELK_FRAME_US)
/* At most one shrink this often, and one ebb of the late margin. */
#define SHRINK_GAP_US 1000000LL
#define EBB_GAP_US 5000000LL
/* A frame whose mean magnitude is under this (about -36 dBFS) is quiet
 * enough to repeat or leave out unheard. */
#define LOW_LEVEL 512

struct jitter_slot {
	int64_t arrival_us;
	uint16_t seq;
	uint16_t len;
	uint8_t data[ZELK_JITTER_PACKET_MAX];
};

/* Everything below lock is under it; the limits are fixed. */
struct zelk_jitter {
	pthread_mutex_t lock;
	int64_t floor_us, ceiling_us;
	/* Held packets at most; one more means playout has stalled. */
	int limit;
	int playing;
	/* next_seq is a playout position that late packets are measured by. */
	int have_position;
	uint16_t next_seq;
	int dry_run;
	int held;
	/* The first arrival since the buffer last stood empty and idle. */
	int64_t buffering_since_us;
	/* Interarrival jitter (RFC 3550 style) from the last arrival on. */
	int have_arrival;
	int64_t last_arrival_us;
	uint16_t last_arrival_seq;
	int64_t jitter_us;
	/* Raised by late packets, lowered by quiet time. */
	int64_t late_margin_us;
	int64_t margin_moved_us;
	/* Mean wait of played packets, moved by every stretch and shrink. */
	int64_t wait_us;
	int64_t last_shrink_us;
	int last_low;
	/* The last frame was concealed: its level says nothing of the talker,
	 * and another concealed frame beside it would be heard as a gap. */
	int last_concealed;
	/* The stream starts anew at the next frame played: a talk spurt, a
	 * new numbering, or what follows a faded-out dry tail. */
	int fresh;
	/* Sums over played frames for the total's means. */
	int64_t jitter_sum_us, wait_sum_us;
	zelk_jitter_counts counts;
	uint8_t order[SLOTS];
	struct jitter_slot slots[SLOTS];
};

zelk_jitter *zelk_jitter_new(int floor_ms, int ceiling_ms)
{
	if (floor_ms < 0 || ceiling_ms < floor_ms || ceiling_ms > ZELK_JITTER_DELAY_MAX_MS)
		return NULL;
	zelk_jitter *jb = (zelk_jitter *)calloc(1, sizeof(*jb));
	if (!jb)
		return NULL;
	if (pthread_mutex_init(&jb->lock, NULL)) {
		free(jb);
		return NULL;
	}
	jb->floor_us = floor_ms * 1000LL;
	jb->ceiling_us = ceiling_ms * 1000LL;
	jb->limit = (int)(jb->ceiling_us / ZELK_FRAME_US) + ZELK_JITTER_HEADROOM;
	for (int i = 0; i < SLOTS; i++)
		jb->order[i] = (uint8_t)i;
	return jb;
}

void zelk_jitter_free(zelk_jitter *jb)
{
	if (!jb)
		return;
	pthread_mutex_destroy(&jb->lock);
	free(jb);
}

static int64_t target_locked(const zelk_jitter *jb)
{
	int64_t t = 2 * jb->jitter_us + jb->late_margin_us;
	if (t < jb->floor_us)
		t = jb->floor_us;
	return t > jb->ceiling_us ? jb->ceiling_us : t;
}

/* Both spans count alike. */
#define COUNT(jb, field, n)                      \
	do {                                     \
		(jb)->counts.spurt.field += (n); \
		(jb)->counts.total.field += (n); \
	} while (0)

static int held_locked(const zelk_jitter *jb, uint16_t seq)
{
	for (int i = 0; i < jb->held; i++)
		if (jb->slots[jb->order[i]].seq == seq)
			return 1;
	return 0;
}

/* Sequence order holds among packets less than GAP_MAX apart; a packet
 * further from its neighbours belongs to a new numbering and goes last, as
 * it arrived, so that playout resynchronises to it in its turn. */
static void insert_locked(zelk_jitter *jb, uint16_t seq, const uint8_t *data, int len, int64_t now_us)
{
	int pos = jb->held;
	while (pos > 0 && (uint16_t)(jb->slots[jb->order[pos - 1]].seq - seq) < GAP_MAX)
		pos--;
	uint8_t slot = jb->order[jb->held];
	memmove(&jb->order[pos + 1], &jb->order[pos], (size_t)(jb->held - pos));
	jb->order[pos] = slot;
	jb->held++;
	jb->slots[slot].arrival_us = now_us;
	jb->slots[slot].seq = seq;
	jb->slots[slot].len = (uint16_t)len;
	memcpy(jb->slots[slot].data, data, (size_t)len);
}

static void measure_arrival_locked(zelk_jitter *jb, uint16_t seq, int64_t now_us)
{
	/* The gap before a talk spurt is the sender's silence, not the
	 * network's jitter. */
	if (jb->have_arrival && (jb->playing || jb->held > 0)) {
		int64_t d = (now_us - jb->last_arrival_us) - (int16_t)(seq - jb->last_arrival_seq) * ZELK_FRAME_US;
		if (d < 0)
			d = -d;
		if (d < JITTER_SPAN_US)
			jb->jitter_us += (d - jb->jitter_us) / 16;
	}
	jb->have_arrival = 1;
	jb->last_arrival_us = now_us;
	jb->last_arrival_seq = seq;
}

int zelk_jitter_push(zelk_jitter *jb, uint16_t seq, const uint8_t *data, int len, int64_t now_us)
{
	int stored = 0;

	if (!jb || !data || len < 1 || len > ZELK_JITTER_PACKET_MAX)
		return -1;
	pthread_mutex_lock(&jb->lock);
	measure_arrival_locked(jb, seq, now_us);
	COUNT(jb, received, 1);
	/* Behind the playout position: its step has passed, and playing it now
	 * would replay old audio and push playout back by a frame. The delay
	 * was too short for it: the next ones get more. */
	if (jb->have_position && (uint16_t)(jb->next_seq - seq) - 1u < GAP_MAX - 1u) {
		jb->counts.late++;
		COUNT(jb, late, 1);
		jb->late_margin_us += ZELK_FRAME_US;
		if (jb->late_margin_us > jb->ceiling_us)
			jb->late_margin_us = jb->ceiling_us;
		jb->margin_moved_us = now_us;
	} else if (held_locked(jb, seq)) {
		jb->counts.duplicate++;
	} else {
		if (jb->held == jb->limit) {
			/* Nobody took steps for a while: what is held is stale, and the
			 * position with it. Buffering starts over from this packet. */
			jb->counts.overflow += (uint64_t)jb->held;
			jb->held = 0;
			jb->playing = 0;
			jb->have_position = 0;
		}
		if (!jb->playing && jb->held == 0) {
			/* A new talk spurt; its first packet counts in it. */
			memset(&jb->counts.spurt, 0, sizeof(jb->counts.spurt));
			jb->counts.spurt.received = 1;
			jb->buffering_since_us = now_us;
		}
		insert_locked(jb, seq, data, len, now_us);
		stored = 1;
	}
	jb->counts.held = jb->held;
	pthread_mutex_unlock(&jb->lock);
	return stored;
}

static void drop_head_locked(zelk_jitter *jb)
{
	uint8_t slot = jb->order[0];

	jb->held--;
	memmove(&jb->order[0], &jb->order[1], (size_t)jb->held);
	jb->order[jb->held] = slot;
}

/* Copies out the oldest held packet; take also removes it. */
static void copy_head_locked(zelk_jitter *jb, int take, uint8_t *packet, int *packet_len)
{
	uint8_t slot = jb->order[0];

	memcpy(packet, jb->slots[slot].data, jb->slots[slot].len);
	*packet_len = jb->slots[slot].len;
	if (take)
		drop_head_locked(jb);
}

/* The late margin ebbs a frame at a time while no packet comes late. */
static void ebb_locked(zelk_jitter *jb, int64_t now_us)
{
	if (jb->late_margin_us > 0 && now_us - jb->margin_moved_us >= EBB_GAP_US) {
		jb->late_margin_us -= ZELK_FRAME_US;
		if (jb->late_margin_us < 0)
			jb->late_margin_us = 0;
		jb->margin_moved_us = now_us;
	}
}

/* What a step hands the consumer beside its kind and packet. */
struct step_extra {
	/* A packet left out to shorten the delay: the decoder must still see
	 * it, before the step's own packet, or its state no longer follows
	 * the stream and what it plays next may be noise. */
	uint8_t skipped[ZELK_JITTER_PACKET_MAX];
	int skipped_len;
	/* The stream starts anew with this frame: a fresh decoder, faded in. */
	int restart;
	/* The last frame before the stream stops or starts anew: faded out. */
	int fade_out;
};

/* Within a spurt, with the position's packet at the head: a frame that
 * deepens the delay (CONCEAL), a packet left out to shorten it (the head
 * goes to x->skipped and the step goes on), or neither (NOTHING). */
static zelk_jitter_step adjust_locked(zelk_jitter *jb, int64_t now_us, struct step_extra *x)
{
	int64_t err = jb->wait_us - target_locked(jb);

	if (err < -GROW_SLACK_US && !jb->last_concealed && (jb->last_low || err < -FORCE_US)) {
		jb->wait_us += ZELK_FRAME_US;
		jb->counts.stretched++;
		jb->last_low = 0;
		return ZELK_JITTER_CONCEAL;
	}
	if (err > SHRINK_SLACK_US && (jb->last_low || err > FORCE_US) && now_us - jb->last_shrink_us >= SHRINK_GAP_US &&
			jb->held >= 2 && jb->slots[jb->order[1]].seq == (uint16_t)(jb->next_seq + 1)) {
		copy_head_locked(jb, 1, x->skipped, &x->skipped_len);
		jb->next_seq++;
		jb->wait_us -= ZELK_FRAME_US;
		jb->counts.skipped++;
		jb->last_shrink_us = now_us;
		jb->last_low = 0;
	}
	return ZELK_JITTER_NOTHING;
}

static zelk_jitter_step next_locked(
		zelk_jitter *jb, uint8_t *packet, int *packet_len, int64_t now_us, struct step_extra *x)
{
	ebb_locked(jb, now_us);
	if (jb->held == 0) {
		if (!jb->playing)
			return ZELK_JITTER_NOTHING;
		if (jb->dry_run >= DRY_MAX) {
			/* The spurt has ended: its tail was no loss, and its steps
			 * gave back the numbers they took, which the sender's next
			 * transmission goes on with. */
			jb->playing = 0;
			COUNT(jb, lost, -(uint64_t)jb->dry_run);
			jb->next_seq = (uint16_t)(jb->next_seq - jb->dry_run);
			return ZELK_JITTER_NOTHING;
		}
		jb->dry_run++;
		jb->next_seq++;
		COUNT(jb, lost, 1);
		if (jb->dry_run == DRY_MAX) {
			/* Concealment cannot go on for ever: it fades out, and
			 * whatever plays next starts from silence. */
			x->fade_out = 1;
			jb->fresh = 1;
		}
		return ZELK_JITTER_CONCEAL;
	}
	const struct jitter_slot *head = &jb->slots[jb->order[0]];
	if (!jb->playing) {
		/* A spurt starts once its first packet has waited the target, to
		 * within half a step. */
		int64_t waited = now_us - jb->buffering_since_us;
		if (waited + ZELK_FRAME_US / 2 < target_locked(jb))
			return ZELK_JITTER_NOTHING;
		jb->playing = 1;
		jb->have_position = 1;
		jb->next_seq = head->seq;
		jb->wait_us = waited;
		jb->last_low = 0;
		jb->fresh = 1;
	}
	jb->dry_run = 0;

	uint16_t d = (uint16_t)(head->seq - jb->next_seq);
	if (d == 0) {
		if (adjust_locked(jb, now_us, x) == ZELK_JITTER_CONCEAL)
			return ZELK_JITTER_CONCEAL;
		/* A shrink left the next packet at the head, in its slot. */
		head = &jb->slots[jb->order[0]];
		jb->wait_us += (now_us - head->arrival_us - jb->wait_us) / 16;
		jb->next_seq = (uint16_t)(head->seq + 1);
		copy_head_locked(jb, 1, packet, packet_len);
		return ZELK_JITTER_DECODE;
	}
	if (d == 1) {
		/* The missing frame travels as FEC inside the next packet, which
		 * stays held for its own step. */
		jb->next_seq++;
		COUNT(jb, lost, 1);
		copy_head_locked(jb, 0, packet, packet_len);
		return ZELK_JITTER_FEC;
	}
	if (d < GAP_MAX) {
		jb->next_seq++;
		COUNT(jb, lost, 1);
		return ZELK_JITTER_CONCEAL;
	}
	/* A new numbering: the old stream fades out on a concealed frame, and
	 * the new one starts from silence at the next step. */
	jb->next_seq = head->seq;
	x->fade_out = 1;
	jb->fresh = 1;
	return ZELK_JITTER_CONCEAL;
}

static zelk_jitter_step step_locked(
		zelk_jitter *jb, uint8_t *packet, int *packet_len, int64_t now_us, struct step_extra *x)
{
	zelk_jitter_step step = next_locked(jb, packet, packet_len, now_us, x);

	if (step != ZELK_JITTER_NOTHING && jb->fresh && !x->fade_out) {
		x->restart = 1;
		jb->fresh = 0;
	}
	return step;
}

/* Counts a step that yielded a frame of the given kind. */
static void count_played_locked(zelk_jitter *jb, zelk_jitter_step step)
{
	COUNT(jb, played, 1);
	if (step == ZELK_JITTER_FEC)
		COUNT(jb, fec, 1);
	else if (step == ZELK_JITTER_CONCEAL)
		COUNT(jb, concealed, 1);
	jb->jitter_sum_us += jb->jitter_us;
	jb->wait_sum_us += jb->wait_us;
}

static zelk_jitter_step take_step(
		zelk_jitter *jb, uint8_t *packet, int *packet_len, int64_t now_us, struct step_extra *x)
{
	zelk_jitter_step step;

	*packet_len = 0;
	x->skipped_len = 0;
	x->restart = 0;
	x->fade_out = 0;
	if (!jb)
		return ZELK_JITTER_NOTHING;
	pthread_mutex_lock(&jb->lock);
	step = step_locked(jb, packet, packet_len, now_us, x);
	if (step != ZELK_JITTER_NOTHING)
		count_played_locked(jb, step);
	jb->counts.held = jb->held;
	pthread_mutex_unlock(&jb->lock);
	return step;
}

zelk_jitter_step zelk_jitter_next(
		zelk_jitter *jb, uint8_t packet[ZELK_JITTER_PACKET_MAX], int *packet_len, int64_t now_us)
{
	struct step_extra x;

	return take_step(jb, packet, packet_len, now_us, &x);
}

/* Puts right what a step was counted as once its decoding is known: a frame
 * that did not come (played is -1), or a rebuild or a packet that did not
 * decode and was concealed. */
static void recount(zelk_jitter *jb, zelk_jitter_step counted, int yielded, int low)
{
	pthread_mutex_lock(&jb->lock);
	if (!yielded) {
		COUNT(jb, played, -(uint64_t)1);
		if (counted == ZELK_JITTER_FEC)
			COUNT(jb, fec, -(uint64_t)1);
		else if (counted == ZELK_JITTER_CONCEAL)
			COUNT(jb, concealed, -(uint64_t)1);
	} else if (yielded == 2) {
		if (counted == ZELK_JITTER_FEC)
			COUNT(jb, fec, -(uint64_t)1);
		COUNT(jb, concealed, 1);
	}
	jb->last_concealed = counted == ZELK_JITTER_CONCEAL || yielded == 2;
	jb->last_low = low && !jb->last_concealed;
	pthread_mutex_unlock(&jb->lock);
}

static int low_level(const int16_t *pcm)
{
	long sum = 0;
	for (int i = 0; i < ZELK_FRAME_SAMPLES; i++)
		sum += pcm[i] < 0 ? -pcm[i] : pcm[i];
	return sum < (long)LOW_LEVEL * ZELK_FRAME_SAMPLES;
}

/* 1 with a frame, 2 with a frame concealed in place of a failed rebuild or
 * of a packet that does not decode, 0 without. A stream's first packet
 * that does not decode has nothing to conceal. */
static int run_step(zelk_jitter_step step, zelk_decoder *dec, const uint8_t *packet, int len, int16_t *pcm, int restart)
{
	switch (step) {
	case ZELK_JITTER_NOTHING:
		return 0;
	case ZELK_JITTER_DECODE:
		if (zelk_decode(dec, packet, len, pcm, DECODE_MAX) == ZELK_FRAME_SAMPLES)
			return 1;
		if (restart)
			return 0;
		return zelk_decode_plc(dec, pcm, DECODE_MAX) == ZELK_FRAME_SAMPLES ? 2 : 0;
	case ZELK_JITTER_FEC:
		if (zelk_decode_fec(dec, packet, len, pcm, DECODE_MAX) == ZELK_FRAME_SAMPLES)
			return 1;
		return zelk_decode_plc(dec, pcm, DECODE_MAX) == ZELK_FRAME_SAMPLES ? 2 : 0;
	case ZELK_JITTER_CONCEAL:
		return zelk_decode_plc(dec, pcm, DECODE_MAX) == ZELK_FRAME_SAMPLES;
	}
	return 0;
}

/* Sample i of n of a linear ramp from 0 to 1. */
static int32_t ramp(int32_t v, int i, int n)
{
	return (int32_t)((int64_t)v * i / n);
}

/* The packet left out is decoded, so the decoder follows the stream; its
 * frame is blended into the step's, from the one to the other, so the
 * splice has no step in it. A packet left out that does not decode is
 * concealed in its place, for the same reason. */
static int skip_frame(zelk_decoder *dec, const struct step_extra *x, int16_t *pcm)
{
	if (zelk_decode(dec, x->skipped, x->skipped_len, pcm, DECODE_MAX) == ZELK_FRAME_SAMPLES)
		return 1;
	return zelk_decode_plc(dec, pcm, DECODE_MAX) == ZELK_FRAME_SAMPLES;
}

static void shape(int16_t *pcm, const struct step_extra *x, const int16_t *skipped, int blend)
{
	const int n = ZELK_FRAME_SAMPLES;

	for (int i = 0; i < n; i++) {
		int32_t v = pcm[i];
		if (blend)
			v = ramp(v, i, n) + ramp(skipped[i], n - i, n);
		if (x->restart)
			v = ramp(v, i, n);
		if (x->fade_out)
			v = ramp(v, n - i, n);
		pcm[i] = (int16_t)v;
	}
}

int zelk_jitter_play(zelk_jitter *jb, zelk_decoder *dec, int16_t out[ZELK_FRAME_SAMPLES], int64_t now_us)
{
	uint8_t packet[ZELK_JITTER_PACKET_MAX];
	int16_t pcm[DECODE_MAX], skipped[DECODE_MAX];
	struct step_extra x;
	int packet_len;

	zelk_jitter_step step = take_step(jb, packet, &packet_len, now_us, &x);
	if (step == ZELK_JITTER_NOTHING)
		return 0;
	if (x.restart)
		zelk_decoder_reset(dec);
	int blend = x.skipped_len > 0 && skip_frame(dec, &x, skipped);
	int yielded = run_step(step, dec, packet, packet_len, pcm, x.restart);
	if (yielded)
		shape(pcm, &x, skipped, blend);
	recount(jb, step, yielded, yielded && low_level(pcm));
	if (!yielded)
		return 0;
	memcpy(out, pcm, sizeof(int16_t) * ZELK_FRAME_SAMPLES);
	return 1;
}

void zelk_jitter_clear(zelk_jitter *jb)
{
	if (!jb)
		return;
	pthread_mutex_lock(&jb->lock);
	jb->held = 0;
	jb->playing = 0;
	jb->have_position = 0;
	jb->have_arrival = 0;
	jb->dry_run = 0;
	jb->counts.held = 0;
	pthread_mutex_unlock(&jb->lock);
}

static int32_t ms_of(int64_t us)
{
	return (int32_t)((us + 500) / 1000);
}

void zelk_jitter_counts_get(zelk_jitter *jb, zelk_jitter_counts *out)
{
	memset(out, 0, sizeof(*out));
	if (!jb)
		return;
	pthread_mutex_lock(&jb->lock);
	*out = jb->counts;
	out->fec = out->total.fec;
	out->plc = out->total.concealed;
	out->target_ms = ms_of(target_locked(jb));
	out->spurt.jitter_ms = ms_of(jb->jitter_us);
	out->spurt.delay_ms = ms_of(jb->wait_us);
	if (jb->counts.total.played) {
		out->total.jitter_ms = ms_of(jb->jitter_sum_us / (int64_t)jb->counts.total.played);
		out->total.delay_ms = ms_of(jb->wait_sum_us / (int64_t)jb->counts.total.played);
	}
	pthread_mutex_unlock(&jb->lock);
}
