// The receive jitter buffer: scripted arrivals and playout steps, the rules
// every in-order stream keeps, the overflow mark at every start mark, and
// playout through a real Opus decoder.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <random>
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

int push(zelk_jitter *jb, long seq)
{
	std::vector<uint8_t> p = packet_for((uint16_t)seq);
	return zelk_jitter_push(jb, (uint16_t)seq, p.data(), (int)p.size());
}

// One case: a start mark, a script, and the counters it must leave.
//   +N     a packet with sequence number N arrives
//   +N-M   N to M arrive in order
//   DN     the step decodes packet N
//   FN     the step rebuilds a frame from packet N's FEC data
//   C      the step conceals a frame
//   .      the step yields nothing
struct script_case {
	const char *name;
	int start;
	const char *script;
	uint64_t late;
	uint64_t duplicate;
	uint64_t overflow;
	int held;
};

const script_case cases[] = {
	{ "InOrder", 2, "+9 . +10 D9 D10 +11 D11 C", 0, 0, 0, 0 },
	{ "StartMarkZeroPlaysTheFirstPacket", 0, ". +9 D9", 0, 0, 0, 0 },
	{ "LossOfOneIsRebuiltFromFec", 2, "+9 +10 D9 D10 +11 +13 D11 F13 D13", 0, 0, 0, 0 },
	{ "LossOfSeveralIsConcealedThenFec", 2, "+9 +10 D9 D10 +14 C C F14 D14", 0, 0, 0, 0 },
	{ "GapOf49IsLoss", 2, "+9 +10 D9 D10 +60 C", 0, 0, 0, 1 },
	{ "JumpOf50Resynchronises", 2, "+9 +10 D9 D10 +61 . D61 +62 D62", 0, 0, 0, 0 },
	{ "ReorderByOneIsPlayedInOrder", 2, "+9 +10 D9 +12 +11 D10 D11 D12", 0, 0, 0, 0 },
	{ "ReorderByThreeIsPlayedInOrder", 2, "+9 +10 D9 D10 +12 +13 +14 +11 D11 D12 D13 D14", 0, 0, 0, 0 },
	{ "ReorderWhileBufferingStartsFromTheOldest", 3, "+11 +10 . +9 D9 D10 D11", 0, 0, 0, 0 },
	{ "PacketAfterItsFecStepIsLate", 2, "+9 +10 D9 D10 +12 F12 +11 D12 C", 1, 0, 0, 0 },
	{ "ReorderByThreeAfterItsStepIsLate", 2, "+9 +10 D9 D10 +12 +13 +14 F12 +11 D12 D13 D14", 1, 0, 0, 0 },
	{ "DuplicateHeldOrPlayedIsDropped", 2, "+9 +10 +10 D9 +9 D10 +10 C", 2, 1, 0, 0 },
	{ "LateWithinTheGapLimitIsDropped", 2, "+20 +21 D20 D21 +15 +22 D22 +1 C", 2, 0, 0, 0 },
	{ "FarBehindIsANewNumbering", 2, "+100 +101 D100 D101 +40 . D40", 0, 0, 0, 0 },
	{ "LateAfterADrySpellIsStillLate", 2, "+9 +10 D9 +12 D10 F12 D12 C C C C C . +11 .", 1, 0, 0, 0 },
	{ "WrapAt65535", 2, "+65534 +65535 D65534 D65535 +0 +1 D0 D1", 0, 0, 0, 0 },
	{ "ReorderAcrossTheWrap", 2, "+65534 +65535 D65534 +1 +0 D65535 D0 D1", 0, 0, 0, 0 },
	{ "LateAcrossTheWrap", 2, "+65535 +0 D65535 D0 +65535 C", 1, 0, 0, 0 },
	{ "DryConcealsFiveThenBuffersAgain", 2, "+9 +10 D9 D10 C C C C C . . +11 . +12 D11 D12", 0, 0, 0, 0 },
	{ "BurstAfterSilenceIsPlayedWhole", 2,
			"+9 +10 D9 D10 C C C C C . +11-20 D11 D12 D13 D14 D15 D16 D17 D18 D19 D20", 0, 0, 0, 0 },
	// The 28th packet finds 27 held: they are dropped, and it starts
	// buffering afresh.
	{ "OverflowDropsWhatIsHeld", 2, "+9 +10 D9 D10 +11-37 +38 . +39 D38 D39", 0, 0, 27, 0 },
	{ "JumpBehindHeldPacketsWaitsItsTurn", 2, "+9 +10 +11 D9 +200 D10 D11 . D200", 0, 0, 0, 0 },
};

void PrintTo(const script_case &c, std::ostream *os)
{
	*os << c.script;
}

class Script : public ::testing::TestWithParam<script_case> {};

TEST_P(Script, StepsAndCounts)
{
	const script_case &sc = GetParam();
	zelk_jitter *jb = zelk_jitter_new(sc.start);
	ASSERT_NE(jb, nullptr);

	const char *s = sc.script;
	for (int step = 0; *s; step++) {
		while (*s == ' ')
			s++;
		char *end;
		if (*s == '+') {
			long from = strtol(s + 1, &end, 10), to = from;
			if (*end == '-')
				to = strtol(end + 1, &end, 10);
			for (long seq = from; seq <= to; seq++)
				push(jb, seq);
			s = end;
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
		zelk_jitter_step got = zelk_jitter_next(jb, packet, &len);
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
	EXPECT_EQ(c.fec + c.plc, 0u) << "only playout through a decoder counts frames";
	zelk_jitter_free(jb);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, Script, ::testing::ValuesIn(cases),
		[](const ::testing::TestParamInfo<script_case> &info) { return std::string(info.param.name); });

// The earlier rule: arrival order, the expected packet compared with the
// oldest one, and more than 25 waiting dropped at the next step.
struct arrival_queue {
	int start;
	int playing = 0;
	uint16_t next_seq = 0;
	int dry = 0;
	std::deque<uint16_t> q;

	zelk_jitter_step next(long *seq)
	{
		*seq = -1;
		if (q.empty()) {
			if (!playing)
				return ZELK_JITTER_NOTHING;
			if (dry >= 5) {
				playing = 0;
				return ZELK_JITTER_NOTHING;
			}
			dry++;
			return ZELK_JITTER_CONCEAL;
		}
		if (q.size() > 25) {
			q.clear();
			playing = 0;
			return ZELK_JITTER_NOTHING;
		}
		if (!playing) {
			if ((int)q.size() < start)
				return ZELK_JITTER_NOTHING;
			playing = 1;
			next_seq = q.front();
		}
		dry = 0;
		uint16_t d = (uint16_t)(q.front() - next_seq);
		if (d == 0) {
			*seq = q.front();
			q.pop_front();
			next_seq = (uint16_t)(*seq + 1);
			return ZELK_JITTER_DECODE;
		}
		if (d == 1) {
			*seq = q.front();
			next_seq++;
			return ZELK_JITTER_FEC;
		}
		if (d < 50) {
			next_seq++;
			return ZELK_JITTER_CONCEAL;
		}
		next_seq = q.front();
		return ZELK_JITTER_NOTHING;
	}
};

// Reordering aside, nothing changed: every stream that arrives in order,
// with losses, jumps, dry spells and wraps, plays out step for step as it
// did under the arrival-order rule while fewer than 25 packets wait.
TEST(Jitter, InOrderStreamsPlayAsUnderTheArrivalOrderRule)
{
	std::mt19937 rng(20240611);
	for (int run = 0; run < 300; run++) {
		int start = (int)(rng() % 21);
		zelk_jitter *jb = zelk_jitter_new(start);
		ASSERT_NE(jb, nullptr);
		arrival_queue ref;
		ref.start = start;
		uint16_t seq = (uint16_t)rng();
		for (int event = 0; event < 400; event++) {
			unsigned r = rng() % 100;
			if (r < 45 && ref.q.size() < 24) {
				unsigned kind = rng() % 100;
				if (kind < 10)
					seq = (uint16_t)(seq + 1 + rng() % 4);
				else if (kind < 13)
					seq = (uint16_t)(seq + 50 + rng() % 2000);
				ASSERT_EQ(push(jb, seq), 1) << "run " << run << " event " << event;
				ref.q.push_back(seq);
				seq++;
				continue;
			}
			long want_seq, got_seq = -1;
			zelk_jitter_step want = ref.next(&want_seq);
			uint8_t packet[ZELK_JITTER_PACKET_MAX];
			int len;
			zelk_jitter_step got = zelk_jitter_next(jb, packet, &len);
			if (len == 3)
				got_seq = packet[0] << 8 | packet[1];
			ASSERT_EQ(got, want) << "run " << run << " event " << event;
			ASSERT_EQ(got_seq, want_seq) << "run " << run << " event " << event;
		}
		zelk_jitter_counts c;
		zelk_jitter_counts_get(jb, &c);
		EXPECT_EQ(c.late + c.duplicate + c.overflow, 0u) << "run " << run;
		zelk_jitter_free(jb);
	}
}

// Every allowed start mark has the same headroom above it: start + 25
// packets are held and played, one more while playout stands still drops
// them all.
TEST(Jitter, EveryStartMarkHasHeadroom)
{
	for (int start = 0; start <= ZELK_JITTER_START_MAX; start++) {
		zelk_jitter *jb = zelk_jitter_new(start);
		ASSERT_NE(jb, nullptr);
		for (int seq = 0; seq < start + ZELK_JITTER_HEADROOM; seq++)
			ASSERT_EQ(push(jb, seq), 1);
		zelk_jitter_counts c;
		zelk_jitter_counts_get(jb, &c);
		EXPECT_EQ(c.overflow, 0u) << "start " << start;
		EXPECT_EQ(c.held, start + ZELK_JITTER_HEADROOM) << "start " << start;

		ASSERT_EQ(push(jb, start + ZELK_JITTER_HEADROOM), 1);
		zelk_jitter_counts_get(jb, &c);
		EXPECT_EQ(c.overflow, (uint64_t)(start + ZELK_JITTER_HEADROOM)) << "start " << start;
		EXPECT_EQ(c.held, 1) << "the packet that found the buffer full starts it again";
		zelk_jitter_free(jb);
	}
}

TEST(Jitter, ClearForgetsPacketsAndPosition)
{
	zelk_jitter *jb = zelk_jitter_new(1);
	ASSERT_NE(jb, nullptr);
	uint8_t packet[ZELK_JITTER_PACKET_MAX];
	int len;
	push(jb, 500);
	push(jb, 501);
	ASSERT_EQ(zelk_jitter_next(jb, packet, &len), ZELK_JITTER_DECODE);
	zelk_jitter_clear(jb);
	EXPECT_EQ(zelk_jitter_next(jb, packet, &len), ZELK_JITTER_NOTHING) << "no concealment after a clear";
	// A new numbering may start anywhere, even just behind the old position.
	EXPECT_EQ(push(jb, 490), 1);
	EXPECT_EQ(zelk_jitter_next(jb, packet, &len), ZELK_JITTER_DECODE);
	EXPECT_EQ((packet[0] << 8 | packet[1]), 490);
	zelk_jitter_free(jb);
}

TEST(Jitter, BadArgumentsAreRefused)
{
	EXPECT_EQ(zelk_jitter_new(-1), nullptr);
	EXPECT_EQ(zelk_jitter_new(ZELK_JITTER_START_MAX + 1), nullptr);

	zelk_jitter *jb = zelk_jitter_new(0);
	ASSERT_NE(jb, nullptr);
	std::vector<uint8_t> big(ZELK_JITTER_PACKET_MAX + 1, 1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, big.data(), 0), -1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, big.data(), -5), -1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, big.data(), (int)big.size()), -1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, NULL, 3), -1);
	EXPECT_EQ(zelk_jitter_push(NULL, 1, big.data(), 3), -1);
	EXPECT_EQ(zelk_jitter_push(jb, 1, big.data(), ZELK_JITTER_PACKET_MAX), 1) << "the largest packet fits";

	uint8_t packet[ZELK_JITTER_PACKET_MAX];
	int len = -1;
	EXPECT_EQ(zelk_jitter_next(NULL, packet, &len), ZELK_JITTER_NOTHING);
	EXPECT_EQ(len, 0);
	EXPECT_EQ(zelk_jitter_next(jb, packet, &len), ZELK_JITTER_DECODE);
	EXPECT_EQ(len, ZELK_JITTER_PACKET_MAX);

	zelk_jitter_counts c;
	memset(&c, 0xff, sizeof(c));
	zelk_jitter_counts_get(NULL, &c);
	EXPECT_EQ(c.late + c.duplicate + c.overflow + c.fec + c.plc, 0u);
	EXPECT_EQ(c.held, 0);
	zelk_jitter_free(jb);
	zelk_jitter_free(NULL);
}

// Through a real decoder: decoded, rebuilt and concealed frames are whole
// frames and are counted; a packet that is no Opus yields no frame and no
// concealment in its place.
TEST(Jitter, PlayRunsEachStepOnTheDecoder)
{
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	zelk_decoder *dec = zelk_decoder_new();
	zelk_jitter *jb = zelk_jitter_new(0);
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

	ASSERT_EQ(zelk_jitter_push(jb, 0, packets[0].data(), (int)packets[0].size()), 1);
	ASSERT_EQ(zelk_jitter_push(jb, 2, packets[2].data(), (int)packets[2].size()), 1);
	EXPECT_EQ(zelk_jitter_play(jb, dec, out), 1) << "packet 0 decodes";
	EXPECT_EQ(zelk_jitter_play(jb, dec, out), 1) << "packet 1 is rebuilt from packet 2";
	EXPECT_EQ(zelk_jitter_play(jb, dec, out), 1) << "packet 2 decodes";
	EXPECT_EQ(zelk_jitter_play(jb, dec, out), 1) << "the dry buffer is concealed";
	zelk_jitter_counts_get(jb, &c);
	EXPECT_EQ(c.fec, 1u);
	EXPECT_EQ(c.plc, 1u);

	// A zero-length frame code with a declared length the packet lacks.
	const uint8_t broken[] = { 0x03, 0xff };
	ASSERT_EQ(zelk_jitter_push(jb, 3, broken, sizeof(broken)), 1);
	EXPECT_EQ(zelk_jitter_play(jb, dec, out), 0) << "an undecodable packet yields no frame";
	zelk_jitter_counts_get(jb, &c);
	EXPECT_EQ(c.plc, 1u) << "and is not concealed";
	EXPECT_EQ(zelk_jitter_play(NULL, dec, out), 0);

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
		while (held(a->jb) >= 40)
			sched_yield();
		push(a->jb, s);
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
	zelk_jitter *jb = zelk_jitter_new(ZELK_JITTER_START_MAX);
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
		if (zelk_jitter_next(jb, packet, &len) == ZELK_JITTER_DECODE) {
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
