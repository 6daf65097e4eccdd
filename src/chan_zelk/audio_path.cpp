/* The channel's audio path: read, write, indicate and set-option.
 *
 * Receive playout is clocked by the PBX's writes: every voice frame written
 * to the channel takes at most one packet off the receive queue, decodes it
 * and queues the result to the PBX, so the read callback only drains the
 * wake pipe. Transmission follows the PBX's radio key (talker.h): audio
 * goes out while keyed.
 *
 * Threads: all four callbacks run on the channel's PBX thread, one at a time,
 * and are the only users of the decoder, encoder and both audio processors,
 * which other threads build and hand over ready (live_audio.h).
 * The worker appends to the receive queue under rxq_lock, which is never
 * held with another lock and never across decoding. */
#include <errno.h>
#include <search.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "audio.h"
#include "audio_path.h"
#include "codec.h"
#include "live_audio.h"
#include "protocol.h"
#include "rx_queue.h"
#include "talker.h"

#define ZELK_FRAME_BYTES (ZELK_FRAME_SAMPLES * 2)
/* Decoding may be asked for up to 60 ms; only a 20 ms result is used. */
#define ZELK_DECODE_MAX 480
#define ZELK_OPUS_MAX 512
/* More waiting packets than this means the PBX stopped writing for a while:
 * playing them would only add delay, so the queue is dropped whole. */
#define ZELK_RXQ_OVERFULL 25
/* Concealed frames that bridge a dry queue before playout stops. */
#define ZELK_PLC_DRY_MAX 5
/* A gap this large is a restart of the far end's counter, not loss. */
#define ZELK_SEQ_JUMP 50

/* The option byte with which the PBX switches tone verification off. */
#define ZELK_TONE_VERIFY_OFF 3

enum rx_step { RX_NOTHING, RX_DECODE, RX_FEC, RX_CONCEAL };

struct ast_frame *zelk_read(struct ast_channel *ast)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);
	char drain[256];

	if (!p || p->wake_rd < 0)
		return &ast_null_frame;
	/* The pipe only wakes the PBX; its bytes carry nothing. */
	while (read(p->wake_rd, drain, sizeof(drain)) > 0)
		;
	return &ast_null_frame;
}

/* Chooses what this write plays, under rxq_lock; the packet to decode, if
 * any, is copied out so that decoding runs without the lock. */
static enum rx_step rx_choose_locked(zelk_pvt *p, uint8_t *packet, int *packet_len)
{
	zelk_rx_packet *head = p->rxq.next;
	int n = zelk_rxq_count_locked(p, ZELK_RXQ_OVERFULL + 1);
	uint16_t d;

	if (n == 0) {
		if (!p->playing)
			return RX_NOTHING;
		if (p->plc_run >= ZELK_PLC_DRY_MAX) {
			p->playing = 0;
			return RX_NOTHING;
		}
		p->plc_run++;
		return RX_CONCEAL;
	}
	if (n > ZELK_RXQ_OVERFULL) {
		zelk_rxq_clear_locked(p);
		p->playing = 0;
		return RX_NOTHING;
	}
	if (!p->playing) {
		if (n < p->jitter_frames)
			return RX_NOTHING;
		p->playing = 1;
		p->next_seq = head->seq;
	}
	p->plc_run = 0;

	/* Sequence numbers wrap at 65,536; an older packet shows as a huge gap. */
	d = (uint16_t)(head->seq - p->next_seq);
	if (d == 0) {
		remque(head);
		p->next_seq = (uint16_t)(head->seq + 1);
		memcpy(packet, head->data, head->len);
		*packet_len = head->len;
		ast_free(head);
		return RX_DECODE;
	}
	if (d == 1) {
		/* The missing frame travels as FEC inside the next packet, which
		 * stays queued for its own turn. */
		memcpy(packet, head->data, head->len);
		*packet_len = head->len;
		p->next_seq++;
		return RX_FEC;
	}
	if (d < ZELK_SEQ_JUMP) {
		p->next_seq++;
		return RX_CONCEAL;
	}
	p->next_seq = head->seq;
	return RX_NOTHING;
}

static int rx_conceal(zelk_pvt *p, int16_t *out)
{
	int16_t pcm[ZELK_DECODE_MAX];

	if (zelk_decode_plc(p->decoder, pcm, ZELK_DECODE_MAX) != ZELK_FRAME_SAMPLES)
		return 0;
	memcpy(out, pcm, ZELK_FRAME_BYTES);
	p->plc++;
	return 1;
}

/* The receive step of one voice write: 1 with 160 samples in out (decoded,
 * rebuilt from FEC data or concealed), or 0 when nothing plays this time. */
static int rx_next_frame(zelk_pvt *p, int16_t *out)
{
	uint8_t packet[ZELK_OPUS_MAX];
	int16_t pcm[ZELK_DECODE_MAX];
	int packet_len = 0;
	enum rx_step step;

	ast_mutex_lock(&p->rxq_lock);
	step = rx_choose_locked(p, packet, &packet_len);
	ast_mutex_unlock(&p->rxq_lock);

	switch (step) {
	case RX_NOTHING:
		return 0;
	case RX_DECODE:
		if (zelk_decode(p->decoder, packet, packet_len, pcm, ZELK_DECODE_MAX) != ZELK_FRAME_SAMPLES)
			return 0;
		memcpy(out, pcm, ZELK_FRAME_BYTES);
		return 1;
	case RX_FEC:
		if (zelk_decode_fec(p->decoder, packet, packet_len, pcm, ZELK_DECODE_MAX) == ZELK_FRAME_SAMPLES) {
			memcpy(out, pcm, ZELK_FRAME_BYTES);
			p->fec++;
			return 1;
		}
		return rx_conceal(p, out);
	case RX_CONCEAL:
		return rx_conceal(p, out);
	}
	return 0;
}

static void queue_control(struct ast_channel *ast, int control)
{
	struct ast_frame f;

	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_CONTROL;
	f.subclass.integer = control;
	f.src = "zelk_xwrite";
	ast_queue_frame(ast, &f);
}

/* Hands a copy of the delivered frame to the DTMF detector and queues the
 * digits it reports. */
static void rx_detect_tones(struct ast_channel *ast, zelk_pvt *p, struct ast_frame *voice)
{
	struct ast_frame *dup = ast_frdup(voice);
	struct ast_frame *out;

	if (!dup)
		return;
	out = ast_dsp_process(ast, p->dsp, dup);
	if (!out)
		return;
	if (out->frametype == AST_FRAME_DTMF_BEGIN || out->frametype == AST_FRAME_DTMF_END) {
		/* The detector's mute and unmute markers are no digits. */
		if (out->subclass.integer == 'm' || out->subclass.integer == 'u') {
			out->frametype = AST_FRAME_NULL;
			out->subclass.integer = 0;
		}
		ast_queue_frame(ast, out);
	}
	ast_frame_free(out, 0);
}

static void rx_deliver(struct ast_channel *ast, zelk_pvt *p, const int16_t *samples)
{
	/* The host copies queued frames, so the frame and its data stay local;
	 * the free room before the samples lets the host prepend headers. */
	uint8_t buf[AST_FRIENDLY_OFFSET + ZELK_FRAME_BYTES];
	int16_t *pcm = (int16_t *)(buf + AST_FRIENDLY_OFFSET);
	struct ast_frame f;

	memcpy(pcm, samples, ZELK_FRAME_BYTES);
	zelk_audio_process(zelk_proc_frame(p, 0), pcm, ZELK_FRAME_SAMPLES);

	if (p->rx_hold_left == 0)
		queue_control(ast, AST_CONTROL_RADIO_KEY);
	p->rx_hold_left = (int32_t)p->rx_hold_frames;

	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_VOICE;
	f.subclass.format = ast_format_slin;
	f.datalen = ZELK_FRAME_BYTES;
	f.samples = ZELK_FRAME_SAMPLES;
	f.offset = AST_FRIENDLY_OFFSET;
	f.data.ptr = pcm;
	f.src = "zelk_xwrite";
	ast_queue_frame(ast, &f);
	p->rxframes++;

	if ((p->flags & ZELK_FLAG_DTMF) && p->dsp)
		rx_detect_tones(ast, p, &f);
}

static void tx_send(zelk_pvt *p, const struct ast_frame *frame)
{
	int16_t pcm[ZELK_FRAME_SAMPLES];
	uint8_t packet[ZELK_OPUS_MAX];
	zelk_buf *b = &p->tx_datagram;
	int len;

	if (frame->datalen != ZELK_FRAME_BYTES || !frame->data.ptr) {
		p->txbadsize++;
		p->last_datalen = frame->datalen;
		return;
	}
	memcpy(pcm, frame->data.ptr, ZELK_FRAME_BYTES);
	zelk_audio_process(zelk_proc_frame(p, 1), pcm, ZELK_FRAME_SAMPLES);

	len = zelk_encode(p->encoder, pcm, packet, sizeof(packet));
	if (len <= 0)
		return;
	/* The datagram is built in the channel's own buffer, which keeps its
	 * room from frame to frame: no frame allocates. */
	zelk_build_udp_audio(b, p->client_id.load(), p->udp_seq.fetch_add(1), packet, (size_t)len);
	if (!b->len)
		return;
	/* Only the worker replaces udp, and it does so under tcp_lock. */
	ast_mutex_lock(&p->tcp_lock);
	if (p->udp >= 0)
		send(p->udp, b->data, b->len, MSG_DONTWAIT | MSG_NOSIGNAL);
	ast_mutex_unlock(&p->tcp_lock);
	p->txframes++;
}

/* Only the worker replaces udp, and it does so under tcp_lock. */
static int audio_socket_open(zelk_pvt *p)
{
	ast_mutex_lock(&p->tcp_lock);
	int open = p->udp >= 0;
	ast_mutex_unlock(&p->tcp_lock);
	return open;
}

int zelk_xwrite(struct ast_channel *ast, struct ast_frame *frame)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);
	int16_t samples[ZELK_FRAME_SAMPLES];

	if (!p || ast_channel_state(ast) != AST_STATE_UP)
		return 0;
	zelk_talker_expire_hold(p, ZELK_STOP_HOLD_EXPIRED);
	if (frame->frametype != AST_FRAME_VOICE)
		return 0;

	if (rx_next_frame(p, samples))
		rx_deliver(ast, p, samples);
	/* The un-key trails the last delivered frame by rx_hold_frames - 1
	 * writes, since this runs after the delivery of the same write. */
	if (p->rx_hold_left == 1)
		queue_control(ast, AST_CONTROL_RADIO_UNKEY);
	if (p->rx_hold_left > 0)
		p->rx_hold_left--;

	if (p->tx_keyed.load() && p->connected.load() && audio_socket_open(p))
		tx_send(p, frame);
	return 0;
}

int zelk_indicate(struct ast_channel *ast, int condition, const void *data, size_t datalen)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);

	(void)data;
	(void)datalen;
	if (condition == AST_CONTROL_HANGUP)
		return -1;
	if (!p)
		return 0;

	switch (condition) {
	case AST_CONTROL_RADIO_KEY:
		zelk_talker_key(p);
		break;
	case AST_CONTROL_RADIO_UNKEY:
		zelk_talker_unkey(p);
		break;
	default:
		break;
	}
	return 0;
}

int zelk_setoption(struct ast_channel *ast, int option, void *data, int datalen)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);

	if (!data || datalen <= 0) {
		errno = EINVAL;
		return -1;
	}
	if (p && option == AST_OPTION_TONE_VERIFY) {
		if (*(const unsigned char *)data == ZELK_TONE_VERIFY_OFF)
			p->flags &= (uint8_t)~ZELK_FLAG_DTMF;
		else
			p->flags |= ZELK_FLAG_DTMF;
	}
	errno = 0;
	return 0;
}
