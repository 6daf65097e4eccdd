// The receive jitter buffer: scripted arrivals and playout steps 20 ms
// apart, the overflow mark at every ceiling, and playout through a real
// Opus decoder.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec.h"
#include "jitter.h"

namespace {

// A packet that names its own sequence number, so a step shows which packet
// it handed out.
std::vector<uint8_t> packet_for(uint16_t seq)
{
	return { (uint8_t)(seq >> 8), (uint8_t)seq, 0x5a };
}

int push(zelk_jitter *jb, long seq, int64_t now_us = 0)
{
	std::vector<uint8_t> p = packet_for((uint16_t)seq);
	return zelk_jitter_push(jb, (uint16_t)seq, p.data(), (int)p.size(), now_us);
}

// One case: a fixed delay (floor and ceiling alike), a script, and the
// counters it must leave. Steps come 20 ms apart; packets arrive at the time
// of the step that follows them.
//   +N     a packet with sequence number N arrives
//   +N-M   N to M arrive in order
//   DN     the step decodes packet N
//   FN     the step rebuilds a frame from packet N's FEC data
//   C      the step conceals a frame (a new numbering's first step
//          fades the old stream out on one)
//   .      the step yields nothing
struct script_case {
	const char *name;
	int delay_ms;
	const char *script;
	uint64_t late;
	uint64_t duplicate;
	uint64_t overflow;
	int held;
};

const script_case cases[] = {
	{ "InOrder", 0, "+9 D9 +10 D10 +11 D11 C", 0, 0, 0, 0 },
	{ "PlayoutStartsOnceTheFirstPacketWaitedTheDelay", 40, "+9 . +10 . D9 D10 C", 0, 0, 0, 0 },
	{ "LossOfOneIsRebuiltFromFec", 0, "+9 D9 +10 D10 +11 +13 D11 F13 D13", 0, 0, 0, 0 },
	{ "LossOfSeveralIsConcealedThenFec", 0, "+9 +10 D9 D10 +14 C C F14 D14", 0, 0, 0, 0 },
	{ "GapOf49IsLoss", 0, "+9 +10 D9 D10 +60 C", 0, 0, 0, 1 },
	{ "JumpOf50Resynchronises", 0, "+9 +10 D9 D10 +61 C D61 +62 D62", 0, 0, 0, 0 },
	{ "ReorderByOneIsPlayedInOrder", 0, "+9 +10 D9 +12 +11 D10 D11 D12", 0, 0, 0, 0 },
	{ "ReorderByThreeIsPlayedInOrder", 0, "+9 +10 D9 D10 +12 +13 +14 +11 D11 D12 D13 D14", 0, 0, 0, 0 },
	{ "ReorderWhileBufferingStartsFromTheOldest", 40, "+11 +10 . +9 . D9 D10 D11", 0, 0, 0, 0 },
	{ "PacketAfterItsFecStepIsLate", 0, "+9 +10 D9 D10 +12 F12 +11 D12 C", 1, 0, 0, 0 },
	// A dry step consumes its slot: the packet for it is late, the next
	// one plays in its own slot, and the delay stays what it was.
	{ "PacketAfterItsDryStepIsLate", 0, "+9 +10 D9 D10 C +11 +12 D12", 1, 0, 0, 0 },
	{ "ReorderByThreeAfterItsStepIsLate", 0, "+9 +10 D9 D10 +12 +13 +14 F12 +11 D12 D13 D14", 1, 0, 0, 0 },
	{ "DuplicateHeldOrPlayedIsDropped", 0, "+9 +10 +10 D9 +9 D10 +10 C", 2, 1, 0, 0 },
	{ "LateWithinTheGapLimitIsDropped", 0, "+20 +21 D20 D21 +15 +22 D22 +1 C", 2, 0, 0, 0 },
	{ "FarBehindIsANewNumbering", 0, "+100 +101 D100 D101 +40 C D40", 0, 0, 0, 0 },
	{ "LateAfterADrySpellIsStillLate", 0, "+9 +10 D9 +12 D10 F12 D12 C C C . +11 .", 1, 0, 0, 0 },
	{ "WrapAt65535", 0, "+65534 +65535 D65534 D65535 +0 +1 D0 D1", 0, 0, 0, 0 },
	{ "ReorderAcrossTheWrap", 0, "+65534 +65535 D65534 +1 +0 D65535 D0 D1", 0, 0, 0, 0 },
	{ "LateAcrossTheWrap", 0, "+65535 +0 D65535 D0 +65535 C", 1, 0, 0, 0 },
	{ "DryConcealsThreeThenBuffersAgain", 0, "+9 +10 D9 D10 C C C . . +14 D14 +15 D15", 0, 0, 0, 0 },
	// A sender's next transmission goes on with its numbers (after the one
	// its flush took, or straight on): the dry tail of the last spurt took
	// no slot from it.
	{ "NextSpurtGoesOnWithTheNumbers", 0, "+9 +10 D9 D10 C C C . +11 D11 +12 D12", 0, 0, 0, 0 },
	{ "NextSpurtAfterTheFlushNumber", 0, "+9 +10 D9 D10 C C C . +12 D12 +13 D13", 0, 0, 0, 0 },
	{ "BurstAfterSilenceIsPlayedWhole", 0, "+9 +10 D9 D10 C C C . +14-21 D14 D15 D16 D17 D18 D19 D20 D21", 0, 0, 0,
			0 },
	// The 26th packet held finds the buffer at its limit of 25 beyond the
	// ceiling: what is held is dropped, and it starts buffering afresh.
	{ "OverflowDropsWhatIsHeld", 0, "+9 +10 D9 D10 +11-35 +36 D36 +37 D37", 0, 0, 25, 0 },
	{ "JumpBehindHeldPacketsWaitsItsTurn", 0, "+9 +10 +11 D9 +200 D10 D11 C D200", 0, 0, 0, 0 },
};

void PrintTo(const script_case &c, std::ostream *os)
{
	*os << c.script;
}

class Script : public ::testing::TestWithParam<script_case> {};

TEST_P(Script, StepsAndCounts)
{
	const script_case &sc = GetParam();
	zelk_jitter *jb = zelk_jitter_new(sc.delay_ms, sc.delay_ms);
	ASSERT_NE(jb, nullptr);

	const char *s = sc.script;
	for (int step = 0; *s; step++) {
		int64_t now_us = step * 20000LL;
		while (*s == ' ')
			s++;
		char *end;
		if (*s == '+') {
			long from = strtol(s + 1, &end, 10), to = from;
			if (*end == '-')
				to = strtol(end + 1, &end, 10);
			for (long seq = from; seq <= to; seq++)
				push(jb, seq, now_us);
			s = end;
			step--;
			continue;
		}
		char want = *s++;
		long want_seq = -1;
		if (want == 'D' || want == 'F') {
			want_seq = strtol(s, &end, 10);
			s = end;
		}
		uint8_t packet[ZELK_JITTER_PACKET_MAX];
		int len = -1;
		zelk_jitter_step got = zelk_jitter_next(jb, packet, &len, now_us);
		switch (want) {
		case 'D':
		case 'F':
			ASSERT_EQ(got, want == 'D' ? ZELK_JITTER_DECODE : ZELK_JITTER_FEC)
					<< "step " << step << " wants " << want << want_seq;
			ASSERT_EQ(len, 3);
			EXPECT_EQ((packet[0] << 8 | packet[1]), want_seq) << "step " << step << " hands out the packet";
			break;
		case 'C':
			EXPECT_EQ(got, ZELK_JITTER_CONCEAL) << "step " << step << " conceals";
			EXPECT_EQ(len, 0);
			break;
		case '.':
			EXPECT_EQ(got, ZELK_JITTER_NOTHING) << "step " << step << " yields nothing";
			EXPECT_EQ(len, 0);
			break;
		default:
			FAIL() << "bad script at " << s;
		}
	}
	zelk_jitter_counts c;
	zelk_jitter_counts_get(jb, &c);
	EXPECT_EQ(c.late, sc.late);
	EXPECT_EQ(c.duplicate, sc.duplicate);
	EXPECT_EQ(c.overflow, sc.overflow);
	EXPECT_EQ(c.held, sc.held);
	EXPECT_EQ(c.stretched + c.skipped, 0u) << "a fixed delay is kept";
	zelk_jitter_free(jb);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, Script, ::testing::ValuesIn(cases),
		[](const ::testing::TestParamInfo<script_case> &info) { return std::string(info.param.name); });

// Every allowed ceiling has the same headroom above it: ceiling / 20 + 25
// packets are held, one more while playout stands still drops them all.
TEST(Jitter, EveryCeilingHasHeadroom)
{
	for (int ceiling = 0; ceiling <= ZELK_JITTER_DELAY_MAX_MS; ceiling += 20) {
		zelk_jitter *jb = zelk_jitter_new(0, ceiling);
		ASSERT_NE(jb, nullptr);
		int limit = ceiling / 20 + ZELK_JITTER_HEADROOM;
		for (int seq = 0; seq < limit; seq++)
			ASSERT_EQ(push(jb, seq), 1);
		zelk_jitter_counts c;
		zelk_jitter_counts_get(jb, &c);
		EXPECT_EQ(c.overflow, 0u) << "ceiling " << ceiling;
		EXPECT_EQ(c.held, limit) << "ceiling " << ceiling;

		ASSERT_EQ(push(jb, limit), 1);
		zelk_jitter_counts_get(jb, &c);
		EXPECT_EQ(c.overflow, (uint64_t)limit) << "ceiling " << ceiling;
		EXPECT_EQ(c.held, 1) << "the packet that found the buffer full starts it again";
		zelk_jitter_free(jb);
	}
}

TEST(Jitter, ClearForgetsPacketsAndPosition)
{
	zelk_jitter *jb = zelk_jitter_new(20, 20);
	ASSERT_NE(jb, nullptr);
	uint8_t packet[ZELK_JITTER_PACKET_MAX];
	int len;
	push(jb, 500, 0);
	push(jb, 501, 20000);
	ASSERT_EQ(zelk_jitter_next(jb, packet, &len, 20000), ZELK_JITTER_DECODE);
	zelk_jitter_clear(jb);
	EXPECT_EQ(zelk_jitter_next(jb, packet, &len, 40000), ZELK_JITTER_NOTHING) << "no concealment after a clear";
	// A new numbering may start anywhere, even just behind the old position.
	EXPECT_EQ(push(jb, 490, 40000), 1);
	EXPECT_EQ(zelk_jitter_next(jb, packet, &len, 60000), ZELK_JITTER_DECODE);
	EXPECT_EQ((packet[0] << 8 | packet[1]), 490);
	zelk_jitter_free(jb);
}

TEST(Jitter, BadArgumentsAreRefused)
{
	EXPECT_EQ(zelk_jitter_new(-1, 40), nullptr);
	EXPECT_EQ(zelk_jitter_new(60, 40), nullptr) << "a ceiling below the floor";
	EXPECT_EQ(zelk_jitter_new(0, ZELK_JITTER_DELAY_MAX_MS + 1), nullptr);

	zelk_jitter *jb = zelk_jitter_new(0, 0);
	ASSERT_NE(jb, nullptr);
	std::vector<uint8_t> big(ZELK_JITTER_PACKET_MAX + 1, 1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, big.data(), 0, 0), -1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, big.data(), -5, 0), -1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, big.data(), (int)big.size(), 0), -1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, NULL, 3, 0), -1);
	EXPECT_EQ(zelk_jitter_push(NULL, 1, big.data(), 3, 0), -1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, big.data(), ZELK_JITTER_PACKET_MAX, 0), 1) << "the largest packet fits";

	uint8_t packet[ZELK_JITTER_PACKET_MAX];
	int len = -1;
	EXPECT_EQ(zelk_jitter_next(NULL, packet, &len, 0), ZELK_JITTER_NOTHING);
	EXPECT_EQ(len, 0);
	EXPECT_EQ(zelk_jitter_next(jb, packet, &len, 0), ZELK_JITTER_DECODE);
	EXPECT_EQ(len, ZELK_JITTER_PACKET_MAX);

	zelk_jitter_counts c;
	memset(&c, 0xff, sizeof(c));
	zelk_jitter_counts_get(NULL, &c);
	EXPECT_EQ(c.late + c.duplicate + c.overflow + c.fec + c.plc + c.total.received + c.spurt.received, 0u);
	EXPECT_EQ(c.held, 0);
	zelk_jitter_free(jb);
	zelk_jitter_free(NULL);
}

// Through a real decoder: decoded, rebuilt and concealed frames are whole
// frames and are counted in both spans; a packet that is no Opus yields no
// frame and no concealment in its place; a new talk spurt starts its own
// counts.
TEST(Jitter, PlayRunsEachStepOnTheDecoder)
{
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	zelk_decoder *dec = zelk_decoder_new();
	zelk_jitter *jb = zelk_jitter_new(0, 0);
	ASSERT_TRUE(enc && dec && jb);

	std::vector<std::vector<uint8_t>> packets;
	for (int i = 0; i < 4; i++) {
		int16_t pcm[ZELK_FRAME_SAMPLES];
		for (int n = 0; n < ZELK_FRAME_SAMPLES; n++)
			pcm[n] = (int16_t)(8000 * ((n + i * ZELK_FRAME_SAMPLES) % 40 < 20 ? 1 : -1));
		uint8_t buf[ZELK_JITTER_PACKET_MAX];
		int len = zelk_encode(enc, pcm, buf, sizeof(buf));
		ASSERT_GT(len, 0);
		packets.emplace_back(buf, buf + len);
	}
	int16_t out[ZELK_FRAME_SAMPLES];
	zelk_jitter_counts c;

	ASSERT_EQ(zelk_jitter_push(jb, 0, packets[0].data(), (int)packets[0].size(), 0), 1);
	ASSERT_EQ(zelk_jitter_push(jb, 2, packets[2].data(), (int)packets[2].size(), 0), 1);
	EXPECT_EQ(zelk_jitter_play(jb, dec, out, 0), 1) << "packet 0 decodes";
	EXPECT_EQ(zelk_jitter_play(jb, dec, out, 20000), 1) << "packet 1 is rebuilt from packet 2";
	EXPECT_EQ(zelk_jitter_play(jb, dec, out, 40000), 1) << "packet 2 decodes";
	EXPECT_EQ(zelk_jitter_play(jb, dec, out, 60000), 1) << "the dry buffer is concealed";
	zelk_jitter_counts_get(jb, &c);
	EXPECT_EQ(c.fec, 1u);
	EXPECT_EQ(c.plc, 1u);
	for (const zelk_rx_quality *q : { &c.spurt, &c.total }) {
		EXPECT_EQ(q->received, 2u);
		EXPECT_EQ(q->lost, 2u) << "packet 1 and the dry slot";
		EXPECT_EQ(q->fec, 1u);
		EXPECT_EQ(q->concealed, 1u);
		EXPECT_EQ(q->played, 4u);
	}
	for (int64_t t = 80000; t < 200000; t += 20000)
		zelk_jitter_play(jb, dec, out, t);
	zelk_jitter_counts_get(jb, &c);
	EXPECT_EQ(c.total.lost, 1u) << "the tail after the spurt ended is no loss";

	// A zero-length frame code with a declared length the packet lacks.
	const uint8_t broken[] = { 0x03, 0xff };
	ASSERT_EQ(zelk_jitter_push(jb, 300, broken, sizeof(broken), 200000), 1);
	EXPECT_EQ(zelk_jitter_play(jb, dec, out, 200000), 0) << "an undecodable packet yields no frame";
	zelk_jitter_counts_get(jb, &c);
	EXPECT_EQ(c.plc, 3u) << "and is not concealed";
	EXPECT_EQ(c.spurt.received, 1u) << "a new spurt";
	EXPECT_EQ(c.spurt.played, 0u);
	EXPECT_EQ(c.total.received, 3u);
	// Within a stream the same packet is a hole the decoder is told of.
	ASSERT_EQ(zelk_jitter_push(jb, 301, packets[0].data(), (int)packets[0].size(), 220000), 1);
	ASSERT_EQ(zelk_jitter_push(jb, 302, broken, sizeof(broken), 220000), 1);
	EXPECT_EQ(zelk_jitter_play(jb, dec, out, 220000), 1);
	EXPECT_EQ(zelk_jitter_play(jb, dec, out, 240000), 1) << "an undecodable packet mid-stream is concealed";
	zelk_jitter_counts_get(jb, &c);
	EXPECT_EQ(c.spurt.concealed, 1u);
	EXPECT_EQ(zelk_jitter_play(NULL, dec, out, 0), 0);

	zelk_jitter_free(jb);
	zelk_decoder_free(dec);
	zelk_encoder_free(enc);
}

struct producer_args {
	zelk_jitter *jb;
	int count;
	int done;
};

int held(zelk_jitter *jb)
{
	zelk_jitter_counts c;
	zelk_jitter_counts_get(jb, &c);
	return c.held;
}

void *produce(void *arg)
{
	producer_args *a = (producer_args *)arg;
	for (int seq = 0; seq < a->count; seq++) {
		// Every fifth pair arrives swapped.
		int s = seq % 5 == 3 ? seq + 1 : seq % 5 == 4 ? seq - 1 : seq;
		while (held(a->jb) >= 20)
			sched_yield();
		push(a->jb, s, 0);
	}
	__atomic_store_n(&a->done, 1, __ATOMIC_SEQ_CST);
	return NULL;
}

// A producer thread and a consumer thread share the buffer. The consumer
// steps only while two packets are held (so a swapped pair is never split
// by a step) or once the producer is done: then every packet is handed out
// once, in sequence order, and none counts as late.
TEST(Jitter, ProducerAndConsumerOnTwoThreads)
{
	zelk_jitter *jb = zelk_jitter_new(0, 0);
	ASSERT_NE(jb, nullptr);
	producer_args args = { jb, 20000, 0 };
	pthread_t producer;
	ASSERT_EQ(pthread_create(&producer, NULL, produce, &args), 0);

	long last = -1;
	int decoded = 0;
	bool ordered = true;
	while (decoded < args.count) {
		int done = __atomic_load_n(&args.done, __ATOMIC_SEQ_CST);
		if (!done && held(jb) < 2) {
			sched_yield();
			continue;
		}
		if (done && held(jb) == 0)
			break;
		uint8_t packet[ZELK_JITTER_PACKET_MAX];
		int len;
		if (zelk_jitter_next(jb, packet, &len, 0) == ZELK_JITTER_DECODE) {
			long seq = packet[0] << 8 | packet[1];
			ordered = ordered && seq == ((last + 1) & 0xffff);
			last = seq;
			decoded++;
		}
	}
	pthread_join(producer, NULL);
	EXPECT_TRUE(ordered) << "packets are handed out in sequence order";
	EXPECT_EQ(decoded, args.count);
	zelk_jitter_counts c;
	zelk_jitter_counts_get(jb, &c);
	EXPECT_EQ(c.late + c.duplicate + c.overflow, 0u);
	zelk_jitter_free(jb);
}

} // namespace
