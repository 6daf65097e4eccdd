/* The receive jitter buffer, driven by packets that the reflector injects
 * with chosen sequence numbers, one voice write at a time. */
#include <stdlib.h>

#include "codec.h"
#include "live_fixture.h"
#include "speech_signal.h"

namespace {

const int frame = 160;

/* One case: a script of steps and the counters it must leave.
 *   +N    the reflector sends the packet with sequence number N
 *   +N-M  it sends N to M in order
 *   V     a voice write that must hand a voice frame to the PBX
 *   .     a voice write that must hand none
 *   v     a voice write whose outcome the case does not care about */
struct jitter_case {
	const char *name;
	const char *extra_conf;
	const char *script;
	long fec;
	long plc;
};

const jitter_case cases[] = {
	{ "PlayoutWaitsForTwoPackets", "", "+9 . +10 V V V", 0, 1 },
	{ "JitterZeroStartsWithTheFirstPacket", "jitter=0", "+9 V", 0, 0 },
	{ "SingleGapIsRebuiltFromFec", "", "+9 +10 v v +11 +13 V V V", 1, 0 },
	{ "LongerGapIsConcealedThenFec", "", "+9 +10 v v +14 V V V V", 1, 2 },
	{ "GapOf49IsConcealed", "", "+9 +10 v v +60 V", 0, 1 },
	{ "JumpOf50RestartsFromThePacket", "", "+9 +10 v v +61 . V", 0, 0 },
	{ "OlderPacketRestartsFromThePacket", "", "+9 +10 v v +5 . V", 0, 0 },
	{ "SequenceWrapsWithoutAGap", "", "+65534 +65535 V V +0 +1 V V", 0, 0 },
	{ "DryQueueConcealsFiveThenBuffersAgain", "", "+9 +10 v v V V V V V . . +11 . +12 V", 0, 5 },
	{ "TwentySixWaitingAreDropped", "", "+100-125 . .", 0, 0 },
	{ "TwentyFiveWaitingArePlayed", "", "+100-124 V V", 0, 0 },
};

void PrintTo(const jitter_case &c, std::ostream *os)
{
	*os << c.script;
}

class JitterBuffer : public LiveDriver, public ::testing::WithParamInterface<jitter_case> {};

TEST_P(JitterBuffer, Script)
{
	const jitter_case &jc = GetParam();
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "b", "nodeb", 91, jc.extra_conf)), 0);
	pbxhost_chan *b = open("b", "NODEB", 91);
	ASSERT_TRUE(b) << "link connects";

	/* Real Opus packets of a voice, with in-band FEC as the driver sends. */
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	ASSERT_TRUE(enc);
	std::vector<int16_t> voice(64 * frame);
	speech_signal(voice.data(), voice.size(), 10000.0);
	std::vector<std::vector<uint8_t>> packets(64);
	for (int i = 0; i < 64; i++) {
		uint8_t buf[512];
		int n = zelk_encode(enc, &voice[(size_t)i * frame], buf, sizeof(buf));
		ASSERT_GT(n, 0);
		packets[i].assign(buf, buf + n);
	}
	zelk_encoder_free(enc);

	std::vector<int16_t> silence(frame, 0);
	int pending = 0, step = 0;
	const char *s = jc.script;
	while (*s) {
		if (*s == ' ') {
			s++;
			continue;
		}
		if (*s == '+') {
			char *end;
			long from = strtol(s + 1, &end, 10), to = from;
			if (*end == '-')
				to = strtol(end + 1, &end, 10);
			for (long seq = from; seq <= to; seq++) {
				const std::vector<uint8_t> &p = packets[(size_t)seq % packets.size()];
				ASSERT_EQ(refl_inject_audio(env.refl, "NODEB", (uint16_t)seq, p.data(), p.size()), 0);
				pending++;
			}
			s = end;
			continue;
		}
		ASSERT_EQ(live_wait_queued(b, pending), 0) << "the worker queued every injected packet";
		pending = 0;
		pbxhost_write_voice(b, silence.data(), frame);
		int voice_frames = count_type(take_frames(b), AST_FRAME_VOICE);
		if (*s == 'V') {
			EXPECT_EQ(voice_frames, 1) << "write " << step << " plays a frame";
		} else if (*s == '.') {
			EXPECT_EQ(voice_frames, 0) << "write " << step << " plays nothing";
		}
		step++;
		s++;
	}
	EXPECT_EQ(live_counter("b", "fec"), jc.fec);
	EXPECT_EQ(live_counter("b", "plc"), jc.plc);
}

INSTANTIATE_TEST_SUITE_P(Cases, JitterBuffer, ::testing::ValuesIn(cases),
		[](const ::testing::TestParamInfo<jitter_case> &info) { return std::string(info.param.name); });

} // namespace
