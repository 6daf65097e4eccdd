/* Tone detection on received audio: DTMF digits that come from the talk
 * group reach the PBX as DTMF frames only while tone verification is on. */
#include <errno.h>
#include <math.h>

extern "C" {
#include "asterisk/channel.h"
}
#include "codec.h"
#include "live_fixture.h"

namespace {

// Each test opens one channel on talk group 91, sets the option through the driver's own setoption
// callback, and then looks at the frames the PBX side collected. The option has to be set before
// receive_digit(), because that call injects, plays out and collects the whole digit in one go.
const int frame = 160;

class Dtmf : public LiveDriver {
      protected:
	pbxhost_chan *b = NULL;

	void SetUp() override
	{
		LiveDriver::SetUp();
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "b", "nodeb", 91)), 0);
		b = open("b", "NODEB", 91);
		ASSERT_TRUE(b) << "link connects";
	}

	int set_tone_verify(void *data, int len)
	{
		struct ast_channel *ast = pbxhost_chan_ast(b);
		return ast_channel_tech(ast)->setoption(ast, AST_OPTION_TONE_VERIFY, data, len);
	}

	/* Sends the digit 5 (770 Hz + 1336 Hz, 200 ms) and then 200 ms of
	 * silence through the talk group, plays it out and returns what the
	 * PBX got. */
	std::vector<seen_frame> receive_digit()
	{
		const int tone_frames = 10, total = 20;
		std::vector<int16_t> pcm((size_t)total * frame, 0);
		for (int i = 0; i < tone_frames * frame; i++)
			pcm[i] = (int16_t)lrint(9000.0 *
					(sin(2 * M_PI * 770.0 * i / 8000.0) + sin(2 * M_PI * 1336.0 * i / 8000.0)));
		zelk_encoder *enc = zelk_encoder_new(16000, 5);
		uint8_t packet[512];
		for (int k = 0; k < total; k++) {
			int n = zelk_encode(enc, &pcm[(size_t)k * frame], packet, sizeof(packet));
			refl_inject_audio(env.refl, "NODEB", (uint16_t)(k + 1), packet, (size_t)n);
		}
		zelk_encoder_free(enc);
		EXPECT_EQ(live_wait_queued(b, total), 0);

		return play_out(b);
	}
};

// Adds begin and end frames together, so a result of 0 proves that neither kind was seen for the
// digit.
int digits(const std::vector<seen_frame> &frames, int digit)
{
	return count_type(frames, AST_FRAME_DTMF_BEGIN, digit) + count_type(frames, AST_FRAME_DTMF_END, digit);
}

TEST_F(Dtmf, DigitReachesThePbxWhenToneVerificationIsOn)
{
	unsigned char on = 1;
	ASSERT_EQ(set_tone_verify(&on, 1), 0);
	std::vector<seen_frame> got = receive_digit();
	EXPECT_GE(count_type(got, AST_FRAME_DTMF_END, '5'), 1) << "the digit 5 was detected";
	EXPECT_EQ(digits(got, 'm') + digits(got, 'u'), 0) << "mute markers are no digits";
	EXPECT_GE(count_type(got, AST_FRAME_VOICE), 20) << "the audio itself still flows";
}

TEST_F(Dtmf, NoDigitsWhileToneVerificationIsOff)
{
	unsigned char on = 1, off = 3;
	// Switched on first, so that the second call has to turn off detection that was running and
	// does not just leave the initial state alone.
	ASSERT_EQ(set_tone_verify(&on, 1), 0);
	ASSERT_EQ(set_tone_verify(&off, 1), 0);
	std::vector<seen_frame> got = receive_digit();
	EXPECT_EQ(count_type(got, AST_FRAME_DTMF_BEGIN) + count_type(got, AST_FRAME_DTMF_END), 0);
	EXPECT_GE(count_type(got, AST_FRAME_VOICE), 20);
}

TEST_F(Dtmf, OptionWithoutDataIsRefused)
{
	unsigned char on = 1;
	errno = 0;
	EXPECT_EQ(set_tone_verify(NULL, 1), -1);
	EXPECT_EQ(errno, EINVAL);
	// Cleared again so that the second EINVAL cannot be left over from the first call.
	errno = 0;
	EXPECT_EQ(set_tone_verify(&on, 0), -1);
	EXPECT_EQ(errno, EINVAL);
}

} // namespace
