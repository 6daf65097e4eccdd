/* The transmit half of a voice write. The PBX does not re-frame audio
 * between channels, so a caller's frames keep the length of its packets
 * (10, 30, 60 ms...); the host's smoother cuts them into the 20 ms frames
 * the codec and the reflector take. A 20 ms frame fed into an empty
 * smoother comes back as itself, so 20 ms writes pass as before, without a
 * copy or a delay. The smoother, encoder and transmit processor belong to
 * the PBX thread. */
#include <string.h>
#include <sys/socket.h>

#include "live_audio.h"
#include "protocol.h"
#include "tx_path.h"

#define OPUS_MAX 512

/* Voice that the smoother can take: signed-linear (the channel's write
 * format, which the PBX converts to), whole samples, and not more than it
 * holds beside a waiting remainder. */
static int usable(const struct ast_frame *frame)
{
	return frame->data.ptr && frame->datalen > 0 && frame->datalen % 2 == 0 &&
			frame->datalen <= ZELK_TX_WRITE_MAX && frame->subclass.format &&
			ast_format_cmp(frame->subclass.format, ast_format_slin) == AST_FORMAT_CMP_EQUAL;
}

/* Only the worker replaces udp, and it does so under tcp_lock. */
static int audio_socket_open(zelk_pvt *p)
{
	ast_mutex_lock(&p->tcp_lock);
	int open = p->udp >= 0;
	ast_mutex_unlock(&p->tcp_lock);
	return open;
}

static void tx_send(zelk_pvt *p, const int16_t *samples)
{
	int16_t pcm[ZELK_FRAME_SAMPLES];
	uint8_t packet[OPUS_MAX];
	zelk_buf *b = &p->tx_datagram;
	int len;

	memcpy(pcm, samples, ZELK_FRAME_BYTES);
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

void zelk_tx_write(zelk_pvt *p, struct ast_frame *frame)
{
	struct ast_frame *out;
	uint64_t starts;

	if (!p->tx_keyed.load() || !p->connected.load() || !audio_socket_open(p))
		return;
	if (!usable(frame)) {
		p->txbadsize++;
		p->last_datalen = frame->datalen;
		return;
	}
	if (frame->datalen != ZELK_FRAME_BYTES)
		p->tx_framing = frame->datalen;
	/* No audio of an earlier transmission may lead into a new one: neither
	 * a remainder in the smoother nor the encoder's look-ahead. */
	starts = p->starts.load();
	if (starts != p->tx_generation) {
		ast_smoother_reset(p->tx_smoother, ZELK_FRAME_BYTES);
		zelk_encoder_reset(p->encoder);
		p->tx_generation = starts;
	}
	if (ast_smoother_feed(p->tx_smoother, frame) < 0) {
		p->txbadsize++;
		p->last_datalen = frame->datalen;
		return;
	}
	/* A frame handed back may be the PBX's own: used up before returning. */
	while ((out = ast_smoother_read(p->tx_smoother)))
		tx_send(p, (const int16_t *)out->data.ptr);
}
