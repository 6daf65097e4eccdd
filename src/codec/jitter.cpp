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
/* Concealed frames that bridge a dry buffer before playout stops. */
#define DRY_MAX 5
#define SLOTS (ZELK_JITTER_START_MAX + ZELK_JITTER_HEADROOM)

struct jitter_slot {
	uint16_t seq;
	uint16_t len;
	uint8_t data[ZELK_JITTER_PACKET_MAX];
};

/* Everything below lock is under it; start_frames and limit are fixed. */
struct zelk_jitter {
	pthread_mutex_t lock;
	int start_frames;
	/* Held packets at most; one more means playout has stalled. */
	int limit;
	int playing;
	/* next_seq is a playout position that late packets are measured by. */
	int have_position;
	uint16_t next_seq;
	int dry_run;
	int held;
	uint8_t order[SLOTS];
	zelk_jitter_counts counts;
	struct jitter_slot slots[SLOTS];
};

zelk_jitter *zelk_jitter_new(int start_frames)
{
	if (start_frames < 0 || start_frames > ZELK_JITTER_START_MAX)
		return NULL;
	zelk_jitter *jb = (zelk_jitter *)calloc(1, sizeof(*jb));
	if (!jb)
		return NULL;
	if (pthread_mutex_init(&jb->lock, NULL)) {
		free(jb);
		return NULL;
	}
	jb->start_frames = start_frames;
	jb->limit = start_frames + ZELK_JITTER_HEADROOM;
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
static void insert_locked(zelk_jitter *jb, uint16_t seq, const uint8_t *data, int len)
{
	int pos = jb->held;
	while (pos > 0 && (uint16_t)(jb->slots[jb->order[pos - 1]].seq - seq) < GAP_MAX)
		pos--;
	uint8_t slot = jb->order[jb->held];
	memmove(&jb->order[pos + 1], &jb->order[pos], (size_t)(jb->held - pos));
	jb->order[pos] = slot;
	jb->held++;
	jb->slots[slot].seq = seq;
	jb->slots[slot].len = (uint16_t)len;
	memcpy(jb->slots[slot].data, data, (size_t)len);
}

int zelk_jitter_push(zelk_jitter *jb, uint16_t seq, const uint8_t *data, int len)
{
	int stored = 0;

	if (!jb || !data || len < 1 || len > ZELK_JITTER_PACKET_MAX)
		return -1;
	pthread_mutex_lock(&jb->lock);
	/* Behind the playout position: its step has passed, and playing it now
	 * would replay old audio and push playout back by a frame. */
	if (jb->have_position && (uint16_t)(jb->next_seq - seq) - 1u < GAP_MAX - 1u) {
		jb->counts.late++;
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
		insert_locked(jb, seq, data, len);
		stored = 1;
	}
	jb->counts.held = jb->held;
	pthread_mutex_unlock(&jb->lock);
	return stored;
}

/* Copies out the oldest held packet; take also removes it. */
static void copy_head_locked(zelk_jitter *jb, int take, uint8_t *packet, int *packet_len)
{
	uint8_t slot = jb->order[0];

	memcpy(packet, jb->slots[slot].data, jb->slots[slot].len);
	*packet_len = jb->slots[slot].len;
	if (!take)
		return;
	jb->held--;
	memmove(&jb->order[0], &jb->order[1], (size_t)jb->held);
	jb->order[jb->held] = slot;
}

static zelk_jitter_step next_locked(zelk_jitter *jb, uint8_t *packet, int *packet_len)
{
	if (jb->held == 0) {
		if (!jb->playing)
			return ZELK_JITTER_NOTHING;
		if (jb->dry_run >= DRY_MAX) {
			jb->playing = 0;
			return ZELK_JITTER_NOTHING;
		}
		jb->dry_run++;
		return ZELK_JITTER_CONCEAL;
	}
	const struct jitter_slot *head = &jb->slots[jb->order[0]];
	if (!jb->playing) {
		if (jb->held < jb->start_frames)
			return ZELK_JITTER_NOTHING;
		jb->playing = 1;
		jb->have_position = 1;
		jb->next_seq = head->seq;
	}
	jb->dry_run = 0;

	uint16_t d = (uint16_t)(head->seq - jb->next_seq);
	if (d == 0) {
		jb->next_seq = (uint16_t)(head->seq + 1);
		copy_head_locked(jb, 1, packet, packet_len);
		return ZELK_JITTER_DECODE;
	}
	if (d == 1) {
		/* The missing frame travels as FEC inside the next packet, which
		 * stays held for its own step. */
		jb->next_seq++;
		copy_head_locked(jb, 0, packet, packet_len);
		return ZELK_JITTER_FEC;
	}
	if (d < GAP_MAX) {
		jb->next_seq++;
		return ZELK_JITTER_CONCEAL;
	}
	jb->next_seq = head->seq;
	return ZELK_JITTER_NOTHING;
}

zelk_jitter_step zelk_jitter_next(zelk_jitter *jb, uint8_t packet[ZELK_JITTER_PACKET_MAX], int *packet_len)
{
	zelk_jitter_step step;

	*packet_len = 0;
	if (!jb)
		return ZELK_JITTER_NOTHING;
	pthread_mutex_lock(&jb->lock);
	step = next_locked(jb, packet, packet_len);
	jb->counts.held = jb->held;
	pthread_mutex_unlock(&jb->lock);
	return step;
}

static void count(zelk_jitter *jb, uint64_t *counter)
{
	pthread_mutex_lock(&jb->lock);
	(*counter)++;
	pthread_mutex_unlock(&jb->lock);
}

static int conceal(zelk_jitter *jb, zelk_decoder *dec, int16_t *out)
{
	int16_t pcm[DECODE_MAX];

	if (zelk_decode_plc(dec, pcm, DECODE_MAX) != ZELK_FRAME_SAMPLES)
		return 0;
	memcpy(out, pcm, sizeof(int16_t) * ZELK_FRAME_SAMPLES);
	count(jb, &jb->counts.plc);
	return 1;
}

int zelk_jitter_play(zelk_jitter *jb, zelk_decoder *dec, int16_t out[ZELK_FRAME_SAMPLES])
{
	uint8_t packet[ZELK_JITTER_PACKET_MAX];
	int16_t pcm[DECODE_MAX];
	int packet_len;

	switch (zelk_jitter_next(jb, packet, &packet_len)) {
	case ZELK_JITTER_NOTHING:
		return 0;
	case ZELK_JITTER_DECODE:
		if (zelk_decode(dec, packet, packet_len, pcm, DECODE_MAX) != ZELK_FRAME_SAMPLES)
			return 0;
		memcpy(out, pcm, sizeof(int16_t) * ZELK_FRAME_SAMPLES);
		return 1;
	case ZELK_JITTER_FEC:
		if (zelk_decode_fec(dec, packet, packet_len, pcm, DECODE_MAX) == ZELK_FRAME_SAMPLES) {
			memcpy(out, pcm, sizeof(int16_t) * ZELK_FRAME_SAMPLES);
			count(jb, &jb->counts.fec);
			return 1;
		}
		return conceal(jb, dec, out);
	case ZELK_JITTER_CONCEAL:
		return conceal(jb, dec, out);
	}
	return 0;
}

void zelk_jitter_clear(zelk_jitter *jb)
{
	if (!jb)
		return;
	pthread_mutex_lock(&jb->lock);
	jb->held = 0;
	jb->playing = 0;
	jb->have_position = 0;
	jb->dry_run = 0;
	jb->counts.held = 0;
	pthread_mutex_unlock(&jb->lock);
}

void zelk_jitter_counts_get(zelk_jitter *jb, zelk_jitter_counts *out)
{
	memset(out, 0, sizeof(*out));
	if (!jb)
		return;
	pthread_mutex_lock(&jb->lock);
	*out = jb->counts;
	pthread_mutex_unlock(&jb->lock);
}
