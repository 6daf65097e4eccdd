/* The transmit half of a voice write.
 *
 * The PBX does not re-frame audio between channels, so a caller's frames
 * keep the length of its packets (10, 30, 60 ms...); the host's smoother
 * cuts them into the 20 ms frames the codec and the reflector take. A 20 ms
 * frame fed into an empty smoother comes back as itself, so 20 ms writes
 * pass as they are, without a copy or a delay.
 *
 * With voice keying every frame is looked at, sent or not: voice for
 * vox_attack ms opens a transmission, and the frames of that attack, kept
 * back until then, go out first. With voice or DTMF keying the audio of a
 * digit in progress goes out as silence.
 *
 * The smoother, the detector, the encoder and the transmit processor belong
 * to the PBX thread. */
#include <string.h>
#include <time.h>

#include "chain/levels.h"
#include "core/mono_clock.h"
#include "link/transmission.h"
#include "link/tx_limits.h"
#include "transmit/tx_path.h"
#include "transmit/vox.h"

static_assert(ZELK_TX_BURST_FRAMES == ZELK_TX_WRITE_MAX / ZELK_FRAME_BYTES + 1,
		"the burst is what one write brings and the remainder of the one before");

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

/* No audio of an earlier transmission may lead into a new one: neither a
 * remainder in the smoother (when only an open transmission feeds it) nor
 * the encoder's look-ahead. */
static void tx_start_clean(zelk_pvt *p, int smoother)
{
	uint64_t starts = p->stats.starts.load();

	if (starts == p->tx.generation)
		return;
	if (smoother)
		ast_smoother_reset(p->tx.smoother, ZELK_FRAME_BYTES);
	zelk_encoder_reset(p->tx.encoder);
	p->tx.generation = starts;
}

/* Processes, encodes and sends one frame; 1 when it went out. The send
 * itself checks again that the transmission is still open. A frame beyond
 * real time is dropped before it costs an encoding. */
static int tx_encode_send(zelk_pvt *p, const int16_t *samples)
{
	int16_t pcm[ZELK_FRAME_SAMPLES];
	uint8_t packet[OPUS_MAX];
	int len;

	if (!zelk_tx_cap_take(&p->tx.cap_next_ms, zelk_mono_ms())) {
		p->stats.tx_capped++;
		return 0;
	}
	tx_start_clean(p, 0);
	memcpy(pcm, samples, ZELK_FRAME_BYTES);
	zelk_levels_chain(p, 1, pcm);

	len = zelk_encode(p->tx.encoder, pcm, packet, sizeof(packet));
	if (len <= 0 || !zelk_transmission_send_audio(p, packet, (size_t)len))
		return 0;
	p->stats.txframes++;
	return 1;
}

/* Voice keying looks at frames while nothing is open: asked first so that
 * no frame is processed and encoded in vain. */
static int tx_send(zelk_pvt *p, const int16_t *samples)
{
	return zelk_transmission_sending(p) && tx_encode_send(p, samples);
}

/* Voice keying's part in one frame: the transmission renews the hang of a
 * key that voice keying holds, voice keying decides the rest. */
static void vox_frame(zelk_pvt *p, const int16_t *pcm)
{
	int voice = zelk_vad_frame(&p->vox.vad, pcm);
	int held = zelk_transmission_vox_frame(p, voice);

	switch (zelk_vox_decide(&p->vox, voice, held, p->conf.vox_attack_frames)) {
	case ZELK_VOX_SEND:
		tx_send(p, pcm);
		break;
	case ZELK_VOX_QUIET:
		/* Out only while the radio key holds the transmission. */
		tx_send(p, pcm);
		break;
	case ZELK_VOX_GATHER:
		if (!tx_send(p, pcm))
			zelk_vox_keep(&p->vox, pcm);
		break;
	case ZELK_VOX_KEY:
		if (!tx_send(p, pcm))
			zelk_vox_keep(&p->vox, pcm);
		zelk_transmission_key(p, ZELK_KEY_VOX);
		for (int i = 0; i < p->vox.held; i++)
			tx_send(p, p->vox.attack_pcm[i]);
		zelk_vox_keyed(&p->vox);
		break;
	}
}

static void tx_frame(zelk_pvt *p, const int16_t *samples)
{
	static const int16_t silence[ZELK_FRAME_SAMPLES] = { 0 };
	const int16_t *pcm = p->dtmf.digit_active ? silence : samples;

	/* Without voice keying the write asked already whether a transmission
	 * is open. */
	if (p->conf.tx_key == ZELK_KEYING_VOX)
		vox_frame(p, pcm);
	else
		tx_encode_send(p, pcm);
}

void zelk_tx_write(zelk_pvt *p, struct ast_frame *frame)
{
	int vox = p->conf.tx_key == ZELK_KEYING_VOX;
	struct ast_frame *out;

	/* Voice keying listens all the time; otherwise only an open
	 * transmission takes audio. */
	if (!vox && !zelk_transmission_sending(p))
		return;
	if (!usable(frame)) {
		p->stats.txbadsize++;
		p->stats.last_datalen = frame->datalen;
		return;
	}
	if (frame->datalen != ZELK_FRAME_BYTES)
		p->tx.framing = frame->datalen;
	if (!vox)
		tx_start_clean(p, 1);
	if (ast_smoother_feed(p->tx.smoother, frame) < 0) {
		p->stats.txbadsize++;
		p->stats.last_datalen = frame->datalen;
		return;
	}
	/* A frame handed back may be the PBX's own: used up before returning. */
	while ((out = ast_smoother_read(p->tx.smoother)))
		tx_frame(p, (const int16_t *)out->data.ptr);
}
