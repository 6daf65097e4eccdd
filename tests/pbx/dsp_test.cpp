/* DTMF detection on voice frames, from tones made by spandsp's generator. */
#include <gtest/gtest.h>

#include <spandsp.h>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/dsp.h"
#include "asterisk/format_cache.h"
#include "asterisk/frame.h"
}

/* Feeds the tones of digits (plus trailing silence) to a detector in 20 ms
 * frames and writes each event as "<B|E><digit>". */
static std::string detect(const char *digits, int digitmode, int *voice_frames)
{
	dtmf_tx_state_t *tx = dtmf_tx_init(NULL);
	// A length of -1 tells spandsp that the digits end with a zero byte.
	dtmf_tx_put(tx, digits, -1);
	struct ast_dsp *dsp = ast_dsp_new();
	EXPECT_NE(dsp, nullptr);
	ast_dsp_set_features(dsp, DSP_FEATURE_DIGIT_DETECT);
	EXPECT_EQ(ast_dsp_set_digitmode(dsp, digitmode), 0);
	std::string events;
	*voice_frames = 0;
	// 150 frames of 20 ms are three seconds, enough for the digits and the silence after them.
	for (int i = 0; i < 150; i++) {
		// Cleared in every round: once the digits are used up, dtmf_tx fills less than the buffer,
		// and the rest must be silence.
		int16_t buf[160] = { 0 };
		dtmf_tx(tx, buf, 160);
		struct ast_frame f;
		memset(&f, 0, sizeof(f));
		f.frametype = AST_FRAME_VOICE;
		f.subclass.format = ast_format_slin;
		f.datalen = sizeof(buf);
		f.samples = 160;
		f.data.ptr = buf;
		// A copy is passed in because f and buf live on the stack, while the frame given to the
		// detector may be freed or replaced by another.
		struct ast_frame *in = ast_frdup(&f);
		struct ast_frame *out = ast_dsp_process(NULL, dsp, in);
		// An event comes back in place of the voice frame, so each round counts as one or the
		// other.
		if (out->frametype == AST_FRAME_DTMF_BEGIN || out->frametype == AST_FRAME_DTMF_END) {
			events += out->frametype == AST_FRAME_DTMF_BEGIN ? 'B' : 'E';
			events += (char)out->subclass.integer;
		} else if (out->frametype == AST_FRAME_VOICE) {
			(*voice_frames)++;
		}
		ast_frfree(out);
	}
	ast_dsp_free(dsp);
	dtmf_tx_free(tx);
	return events;
}

TEST(Dsp, DetectsEachDigitOnceInOrder)
{
	int voice;
	// Four digits give a begin and an end each, so 8 of the 150 frames are events.
	EXPECT_EQ(detect("159#", DSP_DIGITMODE_DTMF, &voice), "B1E1B5E5B9E9B#E#");
	EXPECT_EQ(voice, 150 - 8) << "every frame without an event comes back as voice";
}

TEST(Dsp, ConferenceMuteBracketsDigitsWithMarkers)
{
	int voice;
	// Each digit's begin and end lie between a begin of "m" and an end of "u": Bm B2 E2 Eu, then
	// the same for the star.
	EXPECT_EQ(detect("2*", DSP_DIGITMODE_DTMF | DSP_DIGITMODE_MUTECONF | DSP_DIGITMODE_RELAXDTMF, &voice),
			"BmB2E2EuBmB*E*Eu");
}

TEST(Dsp, SilenceAndNonVoiceFramesPassThrough)
{
	struct ast_dsp *dsp = ast_dsp_new();
	ast_dsp_set_features(dsp, DSP_FEATURE_DIGIT_DETECT);
	struct ast_frame ctl;
	memset(&ctl, 0, sizeof(ctl));
	ctl.frametype = AST_FRAME_CONTROL;
	ctl.subclass.integer = AST_CONTROL_RADIO_KEY;
	// The same pointer comes back, so the frame on the stack is neither copied nor freed.
	EXPECT_EQ(ast_dsp_process(NULL, dsp, &ctl), &ctl);
	EXPECT_EQ(ast_dsp_set_digitmode(dsp, DSP_DIGITMODE_MF), -1) << "MF detection is not offered";
	ast_dsp_free(dsp);
}
