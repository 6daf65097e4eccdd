/* The receive jitter buffer, driven by packets that the reflector injects
 * with chosen sequence numbers, one voice write at a time. */
#include <stdio.h>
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
	long late;
	long duplicate;
	long overflow;
};

const jitter_case cases[] = {
	{ "PlayoutWaitsForTwoPackets", "", "+9 . +10 V V V", 0, 1, 0, 0, 0 },
	{ "JitterZeroStartsWithTheFirstPacket", "jitter=0", "+9 V", 0, 0, 0, 0, 0 },
	{ "SingleGapIsRebuiltFromFec", "", "+9 +10 v v +11 +13 V V V", 1, 0, 0, 0, 0 },
	{ "LongerGapIsConcealedThenFec", "", "+9 +10 v v +14 V V V V", 1, 2, 0, 0, 0 },
	{ "GapOf49IsConcealed", "", "+9 +10 v v +60 V", 0, 1, 0, 0, 0 },
	{ "JumpOf50RestartsFromThePacket", "", "+9 +10 v v +61 . V", 0, 0, 0, 0, 0 },
	/* Played in sequence order, with no frame rebuilt or concealed. */
	{ "ReorderByOneIsPlayedInOrder", "", "+9 +10 v v +12 +11 V V +13 V", 0, 0, 0, 0, 0 },
	{ "ReorderByThreeIsPlayedInOrder", "jitter=80", "+9 +11 +12 +13 +10 V V V V V", 0, 0, 0, 0, 0 },
	/* 11 comes after its step was rebuilt from 12's FEC data: dropped,
	 * so 12 plays next, once, and nothing is concealed. */
	{ "LatePacketIsDroppedNotReplayed", "", "+9 +10 v v +12 V +11 V", 1, 0, 1, 0, 0 },
	{ "OlderPacketIsDroppedAsLate", "", "+9 +10 v v +5 V", 0, 1, 1, 0, 0 },
	{ "RepeatsAreDropped", "", "+9 +10 +10 V +9 V", 0, 0, 1, 1, 0 },
	{ "SequenceWrapsWithoutAGap", "", "+65534 +65535 V V +0 +1 V V", 0, 0, 0, 0, 0 },
	{ "DryQueueConcealsFiveThenBuffersAgain", "", "+9 +10 v v V V V V V . . +11 . +12 V", 0, 5, 0, 0, 0 },
	/* Start mark 2 plus 25 of headroom: the 28th packet finds playout
	 * stalled, drops what is held and buffers afresh from itself. */
	{ "TwentyEightWaitingDropAllButTheLast", "", "+100-127 . +128 V", 0, 0, 0, 0, 27 },
	{ "TwentySevenWaitingArePlayed", "", "+100-126 V V", 0, 0, 0, 0, 0 },
	{ "HeadroomAboveTheLargestStartMark", "jitter=500", "+100-149 V", 0, 0, 0, 0, 0 },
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
	EXPECT_EQ(live_counter("b", "late"), jc.late);
	EXPECT_EQ(live_counter("b", "duplicate"), jc.duplicate);
	EXPECT_EQ(live_counter("b", "overflow"), jc.overflow);
}

INSTANTIATE_TEST_SUITE_P(Cases, JitterBuffer, ::testing::ValuesIn(cases),
		[](const ::testing::TestParamInfo<jitter_case> &info) { return std::string(info.param.name); });

class Reordering : public LiveDriver {
      protected:
	/* Sends the packets from first_seq on in the order given, one before
	 * each voice write, and returns what the writes delivered, in order;
	 * every write after the first must deliver exactly one frame. */
	std::vector<int16_t> play(pbxhost_chan *c, const std::vector<std::vector<uint8_t>> &packets,
			const std::vector<int> &order, uint16_t first_seq)
	{
		std::vector<int16_t> out, silence(frame, 0);
		for (size_t k = 0; k < order.size() + 1; k++) {
			if (k < order.size()) {
				const std::vector<uint8_t> &p = packets[(size_t)order[k]];
				EXPECT_EQ(refl_inject_audio(env.refl, "NODEB", (uint16_t)(first_seq + order[k]),
							  p.data(), p.size()),
						0);
				EXPECT_EQ(live_wait_queued(c, 1), 0) << "packet " << k << " taken";
			}
			pbxhost_write_voice(c, silence.data(), frame);
			int voice = 0;
			for (const seen_frame &f : take_frames(c)) {
				if (f.type != AST_FRAME_VOICE)
					continue;
				voice++;
				out.insert(out.end(), f.pcm.begin(), f.pcm.end());
			}
			EXPECT_EQ(voice, k == 0 ? 0 : 1) << "write " << k;
		}
		return out;
	}
};

TEST_F(Reordering, EveryTenthPacketSwappedWithItsSuccessorSoundsAsInOrder)
{
	const int count = 150;
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "b", "nodeb", 91)), 0);
	pbxhost_chan *b = open("b", "NODEB", 91);
	ASSERT_TRUE(b) << "link connects";

	std::vector<int16_t> sent((size_t)count * frame);
	speech_signal(sent.data(), sent.size(), 10000.0);
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	ASSERT_TRUE(enc);
	std::vector<std::vector<uint8_t>> packets(count);
	for (int i = 0; i < count; i++) {
		uint8_t buf[512];
		int n = zelk_encode(enc, &sent[(size_t)i * frame], buf, sizeof(buf));
		ASSERT_GT(n, 0);
		packets[(size_t)i].assign(buf, buf + n);
	}
	zelk_encoder_free(enc);

	std::vector<int> in_order(count), swapped(count);
	for (int i = 0; i < count; i++)
		in_order[(size_t)i] = swapped[(size_t)i] = i;
	for (int i = 9; i + 1 < count; i += 10)
		std::swap(swapped[(size_t)i], swapped[(size_t)i + 1]);

	std::vector<int16_t> straight = play(b, packets, in_order, 1000);
	/* The first run's tail: a few concealed frames, then playout stops. */
	for (int i = 0; i < 8; i++) {
		std::vector<int16_t> silence(frame, 0);
		pbxhost_write_voice(b, silence.data(), frame);
	}
	take_frames(b);
	long plc_before = live_counter("b", "plc");
	std::vector<int16_t> shuffled = play(b, packets, swapped, 2000);

	size_t lag_straight = 0, lag_shuffled = 0;
	double c_straight = best_correlation(sent.data(), straight.data(), straight.size(), 2 * frame, &lag_straight);
	double c_shuffled = best_correlation(sent.data(), shuffled.data(), shuffled.size(), 2 * frame, &lag_shuffled);
	printf("in order: correlation %.3f; every tenth swapped: %.3f\n", c_straight, c_shuffled);
	EXPECT_GT(c_straight, 0.8);
	EXPECT_LE(c_straight - c_shuffled, 0.05);
	EXPECT_EQ(lag_shuffled, lag_straight) << "no frame replayed or skipped";
	EXPECT_EQ(live_counter("b", "fec"), 0);
	EXPECT_EQ(live_counter("b", "plc"), plc_before) << "nothing concealed while the packets came";
	EXPECT_EQ(live_counter("b", "late"), 0);
}

} // namespace
