// The decoder stays in step with the stream whatever the buffer leaves out,
// repeats or restarts: real Opus speech, voice-keyed (loud from its first
// frame), through the buffer and a real decoder, heard as a listener hears
// it. Time is simulated.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../live/speech_signal.h"
#include "codec.h"
#include "jitter.h"
#include "listen.h"
#include "talk_network.h"

namespace {

const int frame = ZELK_FRAME_SAMPLES;

// Packet k arrives at arrival_us[k] (negative: never); the buffer plays
// every 20 ms until a second after the last arrival, one frame per step,
// silence where it yields none.
struct played {
	std::vector<int16_t> heard;
	zelk_jitter_counts counts;
};

played play(const std::vector<std::vector<uint8_t>> &pk, const std::vector<int64_t> &arrival_us, uint16_t seq0,
		int floor_ms, int ceiling_ms)
{
	played o = {};
	std::vector<size_t> order;
	for (size_t k = 0; k < pk.size(); k++)
		if (arrival_us[k] >= 0)
			order.push_back(k);
	std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return arrival_us[a] < arrival_us[b]; });
	zelk_jitter *jb = zelk_jitter_new(floor_ms, ceiling_ms);
	zelk_decoder *dec = zelk_decoder_new();
	size_t next = 0;
	int64_t end_us = arrival_us[order.back()] + 1000000;
	for (int64_t t = 0; t < end_us; t += ZELK_FRAME_US) {
		for (; next < order.size() && arrival_us[order[next]] <= t; next++) {
			const std::vector<uint8_t> &p = pk[order[next]];
			zelk_jitter_push(jb, (uint16_t)(seq0 + order[next]), p.data(), (int)p.size(),
					arrival_us[order[next]]);
		}
		int16_t out[frame] = {};
		zelk_jitter_play(jb, dec, out, t);
		o.heard.insert(o.heard.end(), out, out + frame);
	}
	zelk_jitter_counts_get(jb, &o.counts);
	zelk_decoder_free(dec);
	zelk_jitter_free(jb);
	return o;
}

// A voice-keyed transmission: speech from its first sample.
class DecoderInStep : public ::testing::Test {
      protected:
	static std::vector<int16_t> sent;
	static std::vector<std::vector<uint8_t>> packets;

      public:
	static const std::vector<int16_t> &sent_samples()
	{
		return sent;
	}

      protected:
	static void SetUpTestSuite()
	{
		// Two voices half a syllable apart: never quiet enough for the
		// buffer to change its delay unheard, so it must at loud frames.
		std::vector<int16_t> a((size_t)10 * 8000 + 1000), b(a.size());
		speech_signal(a.data(), a.size(), 4000.0);
		speech_signal(b.data(), b.size(), 4000.0);
		sent.resize((size_t)10 * 8000);
		for (size_t i = 0; i < sent.size(); i++)
			sent[i] = (int16_t)(a[i] + b[i + 1000]);
		packets = talk_encode(sent, 16000);
	}
};
std::vector<int16_t> DecoderInStep::sent;
std::vector<std::vector<uint8_t>> DecoderInStep::packets;

std::vector<int16_t>::const_iterator sent_begin()
{
	return DecoderInStep::sent_samples().begin();
}

// The network's delay falls by 100 ms from packet `from` on: the buffer
// sheds it by leaving packets out, a frame at a time, wherever its rules
// let it. Over 60 starting points the skips fall at as many places in the
// speech; none may be heard as a blast, a click or a dropout.
TEST_F(DecoderInStep, FramesLeftOutToShortenTheDelayAreNeverHeardAsNoise)
{
	long blasts = 0, clicks = 0, dropouts = 0, surges = 0, skipped = 0, frames = 0;
	int runs_with_blasts = 0;
	for (int from = 20; from < 440; from += 7) {
		std::vector<int64_t> at(packets.size());
		for (size_t k = 0; k < packets.size(); k++)
			at[k] = 3000 + (int64_t)k * ZELK_FRAME_US + ((int)k < from ? 110000 : 10000);
		played o = play(packets, at, 1000, 20, 300);
		listen_report r = listen_compare(sent.data(), sent.size(), o.heard.data(), o.heard.size(), 20 * frame);
		if (r.blasts || r.dropouts || r.clicks || r.surges)
			printf("skip from packet %d: %s; skipped %lu\n", from, listen_text(r).c_str(),
					(unsigned long)o.counts.skipped);
		runs_with_blasts += r.blasts > 0;
		blasts += r.blasts;
		clicks += r.clicks;
		dropouts += r.dropouts;
		surges += r.surges;
		skipped += (long)o.counts.skipped;
		frames += r.frames;
	}
	printf("60 runs, %ld frames: %ld skips, %ld blast frames in %d runs, %ld click frames, %ld surges, %ld dropouts\n",
			frames, skipped, blasts, runs_with_blasts, clicks, surges, dropouts);
	EXPECT_GE(skipped, 60 * 3) << "the delay was shortened in every run";
	EXPECT_EQ(blasts, 0);
	EXPECT_EQ(clicks, 0);
	EXPECT_EQ(surges, 0);
	EXPECT_EQ(dropouts, 0);
}

// Frames of a decoder that saw every packet of pk in order.
std::set<std::vector<int16_t>> reference_frames(const std::vector<std::vector<uint8_t>> &pk)
{
	std::set<std::vector<int16_t>> out;
	zelk_decoder *dec = zelk_decoder_new();
	for (const std::vector<uint8_t> &p : pk) {
		int16_t pcm[480];
		if (zelk_decode(dec, p.data(), (int)p.size(), pcm, 480) == frame)
			out.insert(std::vector<int16_t>(pcm, pcm + frame));
	}
	zelk_decoder_free(dec);
	return out;
}

// Heard frames that no decoder that saw the whole stream would play.
long strangers(const std::vector<int16_t> &heard, const std::set<std::vector<int16_t>> &ref)
{
	long n = 0;
	for (size_t at = 0; at + frame <= heard.size(); at += frame) {
		std::vector<int16_t> f(heard.begin() + (long)at, heard.begin() + (long)at + frame);
		bool silent = std::all_of(f.begin(), f.end(), [](int16_t v) { return v == 0; });
		n += !silent && !ref.count(f);
	}
	return n;
}

// With a fixed delay the buffer only shortens it: after each packet left
// out, the decoder is where a decoder that saw every packet would be, so
// every frame but the blended one at each skip (and the first, faded in)
// is exactly what that decoder plays.
TEST_F(DecoderInStep, AfterASkipTheDecoderPlaysAsIfItSawEveryPacket)
{
	std::set<std::vector<int16_t>> ref = reference_frames(packets);
	for (int from : { 60, 150, 333 }) {
		std::vector<int64_t> at(packets.size());
		for (size_t k = 0; k < packets.size(); k++)
			at[k] = 3000 + (int64_t)k * ZELK_FRAME_US + ((int)k < from ? 110000 : 10000);
		played o = play(packets, at, 65000, 40, 40);
		ASSERT_GE(o.counts.skipped, 3u) << from;
		EXPECT_EQ(o.counts.stretched, 0u) << from;
		// The dry tail after the stream is concealed.
		EXPECT_EQ(strangers(o.heard, ref), (long)(o.counts.skipped + o.counts.total.concealed) + 1)
				<< "delay falls at packet " << from;
	}
}

// A stream that starts anew: the decoder forgets the old one and plays the
// new as a fresh decoder would (the first frame faded in), and the splice
// has no click or blast.
struct restart_case {
	const char *name;
	// Applied between the last step of stream A and stream B's first
	// packet; B's numbers start at a_seq + b_offset.
	int b_offset;
	int pause_steps; // steps taken with nothing arriving
	bool clear;      // a reconnected link
	bool overflow;   // playout stalls and the buffer fills
};

void PrintTo(const restart_case &c, std::ostream *os)
{
	*os << c.name;
}

class Restart : public DecoderInStep, public ::testing::WithParamInterface<restart_case> {};

TEST_P(Restart, TheNewStreamDecodesAsOnAFreshDecoder)
{
	const restart_case &rc = GetParam();
	// Stream B: other speech from an encoder that starts afresh.
	std::vector<int16_t> b_pcm((size_t)2 * 8000);
	speech_signal(b_pcm.data(), b_pcm.size(), 3000.0);
	std::vector<std::vector<uint8_t>> b = talk_encode(b_pcm, 16000);
	const int a_frames = 100;
	const uint16_t a_seq = 65500; // A's numbers wrap

	zelk_jitter *jb = zelk_jitter_new(0, 0);
	zelk_decoder *dec = zelk_decoder_new();
	std::vector<int16_t> heard, sent(sent_begin(), sent_begin() + a_frames * frame);
	int64_t t = 0;
	auto step = [&]() {
		int16_t out[frame] = {};
		zelk_jitter_play(jb, dec, out, t);
		heard.insert(heard.end(), out, out + frame);
		t += ZELK_FRAME_US;
	};
	for (int k = 0; k < a_frames; k++) {
		zelk_jitter_push(jb, (uint16_t)(a_seq + k), packets[k].data(), (int)packets[k].size(), t);
		step();
	}
	for (int i = 0; i < rc.pause_steps; i++)
		step();
	if (rc.clear)
		zelk_jitter_clear(jb);
	uint16_t b_seq = (uint16_t)(a_seq + rc.b_offset);
	size_t b_from = 0;
	if (rc.overflow) {
		// The 26th packet held overflows: B plays from it on.
		for (int k = 0; k <= ZELK_JITTER_HEADROOM; k++)
			zelk_jitter_push(jb, (uint16_t)(b_seq + k), b[k].data(), (int)b[k].size(), t);
		b_from = ZELK_JITTER_HEADROOM;
	}
	size_t heard_b = heard.size();
	sent.resize(heard.size());
	for (size_t k = b_from; k < b.size(); k++) {
		if (!rc.overflow || k > b_from)
			zelk_jitter_push(jb, (uint16_t)(b_seq + k), b[k].data(), (int)b[k].size(), t);
		step();
	}
	for (int i = 0; i < 10; i++)
		step();
	zelk_jitter_counts c;
	zelk_jitter_counts_get(jb, &c);

	std::vector<std::vector<uint8_t>> b_played(b.begin() + (long)b_from, b.end());
	std::vector<int16_t> b_heard(heard.begin() + (long)heard_b, heard.end());
	// The first frame of B is faded in; the dry tail at its end is
	// concealed; a new numbering mid-spurt fades A out on one more.
	long expected = 1 + 3 + (rc.pause_steps == 0 && !rc.clear && !rc.overflow);
	EXPECT_EQ(strangers(b_heard, reference_frames(b_played)), expected);

	sent.insert(sent.end(), b_pcm.begin() + (long)(b_from * frame), b_pcm.end());
	listen_report r = listen_compare(sent.data(), sent.size(), heard.data(), heard.size(), 10 * frame);
	printf("%s: %s\n", rc.name, listen_text(r).c_str());
	EXPECT_EQ(r.blasts, 0);
	EXPECT_EQ(r.clicks, 0);
	EXPECT_EQ(r.surges, 0);
	zelk_decoder_free(dec);
	zelk_jitter_free(jb);
}

const restart_case restarts[] = {
	{ "NewNumberingMidSpurt", 3000, 0, false, false },
	{ "NewNumberingJustBehind", -60, 0, false, false },
	{ "NextTransmissionGoesOnWithTheNumbers", 100, 25, false, false },
	{ "ReconnectedLink", 10, 25, true, false },
	{ "ReconnectedLinkMidSpurt", -5, 0, true, false },
	{ "Overflow", 100, 0, false, true },
};

INSTANTIATE_TEST_SUITE_P(Streams, Restart, ::testing::ValuesIn(restarts),
		[](const ::testing::TestParamInfo<restart_case> &info) { return std::string(info.param.name); });

} // namespace
