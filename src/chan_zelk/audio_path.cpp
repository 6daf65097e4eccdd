/* The channel's audio path: read, write, indicate and set-option.
 *
 * Receive playout (rx_playout.h) runs on the channel's own timer, which
 * wakes the read callback; voice writes carry the transmit side only, so
 * however often the PBX writes, received audio keeps real time. Transmission
 * follows the PBX's radio key (transmission.h): the transmit half of each voice
 * write (tx_path.h) sends audio while keyed.
 *
 * Threads: all four callbacks run on the channel's PBX thread, one at a time,
 * and are the only users of the decoder, encoder and both audio processors,
 * which other threads build and hand over ready (live_audio.h). The worker
 * hands received packets to the receive side's way in (rx_intake.h). */
#include <errno.h>

#include "audio.h"
#include "audio_path.h"
#include "codec.h"
#include "chain/live_audio.h"
#include "receive/rx_playout.h"
#include "link/transmission.h"
#include "transmit/tx_path.h"

/* The option byte with which the PBX switches tone verification off. */
#define ZELK_TONE_VERIFY_OFF 3

struct ast_frame *zelk_read(struct ast_channel *ast)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);

	if (p)
		zelk_rx_read(ast, p, ast_channel_fdno(ast));
	return &ast_null_frame;
}

int zelk_write(struct ast_channel *ast, struct ast_frame *frame)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);

	if (!p || ast_channel_state(ast) != AST_STATE_UP)
		return 0;
	zelk_transmission_expire_hold(p, ZELK_STOP_HOLD_EXPIRED);
	if (frame->frametype != AST_FRAME_VOICE)
		return 0;

	zelk_tx_write(p, frame);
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
		zelk_transmission_key(p, ZELK_KEY_RADIO);
		break;
	case AST_CONTROL_RADIO_UNKEY:
		zelk_transmission_unkey(p, ZELK_KEY_RADIO);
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
		p->rx.detect_tones = *(const unsigned char *)data != ZELK_TONE_VERIFY_OFF;
	}
	errno = 0;
	return 0;
}
