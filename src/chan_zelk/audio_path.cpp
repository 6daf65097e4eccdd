/* The channel's audio path: read, write, indicate and set-option.
 *
 * Receive playout (rx_playout.h) is clocked by the PBX's voice writes and by
 * the channel's own timer, which wakes the read callback. Transmission
 * follows the PBX's radio key (talker.h): audio goes out while keyed.
 *
 * Threads: all four callbacks run on the channel's PBX thread, one at a time,
 * and are the only users of the decoder, encoder and both audio processors,
 * which other threads build and hand over ready (live_audio.h). The worker
 * pushes received packets into the jitter buffer, whose own lock is never
 * held with another lock and never across decoding. */
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "audio.h"
#include "audio_path.h"
#include "codec.h"
#include "live_audio.h"
#include "protocol.h"
#include "rx_playout.h"
#include "talker.h"

#define ZELK_FRAME_BYTES (ZELK_FRAME_SAMPLES * 2)
#define ZELK_OPUS_MAX 512

/* The option byte with which the PBX switches tone verification off. */
#define ZELK_TONE_VERIFY_OFF 3

struct ast_frame *zelk_read(struct ast_channel *ast)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);

	if (p)
		zelk_rx_read(ast, p, ast_channel_fdno(ast));
	return &ast_null_frame;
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

	if (!p || ast_channel_state(ast) != AST_STATE_UP)
		return 0;
	zelk_talker_expire_hold(p, ZELK_STOP_HOLD_EXPIRED);
	if (frame->frametype != AST_FRAME_VOICE)
		return 0;

	zelk_rx_write(ast, p, frame->samples);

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
