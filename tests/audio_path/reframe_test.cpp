/* Callers whose packets are not 20 ms: what they write is re-cut into 20 ms
 * frames, so the talk group hears all of it; what cannot be used is
 * counted; a new transmission carries nothing of the one before. */
#include <math.h>
#include <stdio.h>

extern "C" {
#include "asterisk/format_cache.h"
}
#include "live_fixture.h"
#include "protocol.h"
#include "listen.h"
#include "speech_signal.h"

namespace {

// Sends speech, odd-sized writes and silence through one keyed link, then checks what arrived from
// two sides: the reflector's event log and audio capture, and the counters and text of zelk show.
// Each test first calls open_a, which sets the channel and the event mark that the other helpers
// rely on. After unkeying, settled_audio waits for the datagrams to reach the reflector, and only
// then is the captured audio read. A frame is 160 samples, 20 ms at 8 kHz.
const int frame = 160;

class Reframe : public LiveDriver {
      protected:
	pbxhost_chan *a = NULL;
	uint64_t mark = 0;

	// The section has to be in zelk.conf before the link is opened. The mark is taken last, so
	// settled_audio counts nothing from the connection phase.
	void open_a()
	{
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "nodea", 91, "tx_hold = 0")), 0);
		a = open("a", "NODEA", 91);
		ASSERT_TRUE(a) << "link connects";
		mark = refl_event_mark(env.refl);
	}

	/* Waits until the reflector has logged count audio datagrams of the
	 * link since mark and nothing more arrives for 200 ms; their number. */
	size_t settled_audio(size_t count)
	{
		refl_match m = live_match("NODEA", REFL_RX, REFL_UDP, ZELK_UDP_AUDIO);
		size_t n = 0;
		for (int i = 0; i < 500; i++) {
			size_t now = refl_count(env.refl, &m, mark);
			if (now >= count && now == n)
				break;
			n = now;
			usleep(20000);
		}
		return refl_count(env.refl, &m, mark);
	}

	void write_frame(const void *data, int datalen, struct ast_format *format)
	{
		// The payload sits behind AST_FRIENDLY_OFFSET spare bytes, and f.offset announces that
		// headroom. Length and format are taken as given, so a test can send a frame whose size or
		// format does not fit the channel. The buffer lives only until this method returns.
		std::vector<uint8_t> buf(AST_FRIENDLY_OFFSET + (size_t)datalen);
		memcpy(buf.data() + AST_FRIENDLY_OFFSET, data, (size_t)datalen);
		struct ast_frame f;
		memset(&f, 0, sizeof(f));
		f.frametype = AST_FRAME_VOICE;
		f.subclass.format = format;
		f.datalen = datalen;
		f.samples = datalen / 2;
		f.offset = AST_FRIENDLY_OFFSET;
		f.data.ptr = buf.data() + AST_FRIENDLY_OFFSET;
		pbxhost_write_frame(a, &f);
	}
};

struct framing_case {
	int ms;
	const char *shown; /* the framing line of zelk show, or NULL for none */
};

void PrintTo(const framing_case &c, std::ostream *os)
{
	*os << c.ms << " ms";
}

class ReframeWrites : public Reframe, public ::testing::WithParamInterface<framing_case> {};

TEST_P(ReframeWrites, TheTalkGroupHearsEveryTwentyMilliseconds)
{
	const int talk_ms = 1200;
	const int per_write = GetParam().ms * 8;
	open_a();
	std::vector<int16_t> sent((size_t)talk_ms * 8);
	speech_signal(sent.data(), sent.size(), 12000.0);

	refl_capture_start(env.refl, 91);
	ASSERT_EQ(pbxhost_indicate(a, AST_CONTROL_RADIO_KEY), 0);
	/* The writes come at real time on the host's monotonic clock, which the
	 * transmit cap reads. */
	for (size_t at = 0; at < sent.size(); at += (size_t)per_write) {
		pbxhost_write_voice(a, &sent[at], per_write);
		pbxhost_clock_advance_monotonic_ms(GetParam().ms);
	}
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);

	size_t packets = settled_audio((size_t)talk_ms / 20);
	EXPECT_NEAR((double)packets, talk_ms / 20.0, 1.0) << "one datagram per 20 ms written";
	EXPECT_EQ(live_counter("a", "txbadsize"), 0);
	std::vector<int16_t> heard = live_captured(&env);
	ASSERT_GE(heard.size(), (size_t)(talk_ms / 20 - 1) * frame);
	size_t lag = 0;
	heard.resize(sent.size(), 0);
	double corr = best_correlation(sent.data(), heard.data(), sent.size(), frame, &lag);
	printf("%d ms writes: %zu packets, correlation %.3f at %zu samples\n", GetParam().ms, packets, corr, lag);
	EXPECT_GE(corr, 0.9) << "what the talk group hears is what was written";
	listen_report r = listen_compare(sent.data(), sent.size(), heard.data(), heard.size(), frame);
	EXPECT_EQ(listen_faults(r, 0), "") << listen_text(r);

	std::string show = live_cmd("zelk show");
	if (GetParam().shown)
		EXPECT_NE(show.find(GetParam().shown), std::string::npos) << show;
	else
		EXPECT_EQ(show.find("tx framing"), std::string::npos) << show;
}

INSTANTIATE_TEST_SUITE_P(Ptime, ReframeWrites,
		::testing::Values(framing_case{ 10, "    tx_key=radio  tx framing: 10 ms\n" }, framing_case{ 20, NULL },
				framing_case{ 30, "    tx_key=radio  tx framing: 30 ms\n" },
				framing_case{ 40, "    tx_key=radio  tx framing: 40 ms\n" },
				framing_case{ 60, "    tx_key=radio  tx framing: 60 ms\n" }),
		[](const ::testing::TestParamInfo<framing_case> &i) { return std::to_string(i.param.ms) + "ms"; });

TEST_F(Reframe, WhatCannotBeCutIntoSamplesIsCounted)
{
	open_a();
	std::vector<int16_t> voice(4000, 1000);
	ASSERT_EQ(pbxhost_indicate(a, AST_CONTROL_RADIO_KEY), 0);
	write_frame(voice.data(), 321, ast_format_slin); /* half a sample */
	EXPECT_EQ(live_counter("a", "txbadsize"), 1);
	EXPECT_EQ(live_counter("a", "datalen"), 321);
	write_frame(voice.data(), 320, ast_format_ulaw); /* not the channel's format */
	EXPECT_EQ(live_counter("a", "txbadsize"), 2);
	// 3841 whole samples, so only the size can be the reason for refusal; voice holds 8000 bytes,
	// enough to copy from.
	write_frame(voice.data(), 7682, ast_format_slin); /* more than the smoother holds */
	EXPECT_EQ(live_counter("a", "txbadsize"), 3);
	EXPECT_EQ(live_counter("a", "datalen"), 7682);
	EXPECT_EQ(live_counter("a", "txframes"), 0) << "nothing of them was sent";

	/* 7.5 ms writes: whole samples, re-cut like any other. */
	for (int i = 0; i < 8; i++)
		write_frame(&voice[(size_t)i * 60], 120, ast_format_slin);
	// 8 writes of 60 samples make 480, exactly three frames with no rest.
	EXPECT_EQ(live_counter("a", "txframes"), 3);
	EXPECT_EQ(live_counter("a", "txbadsize"), 3);
	EXPECT_NE(live_cmd("zelk show").find("    tx_key=radio  tx framing: 7.5 ms\n"), std::string::npos);
}

TEST_F(Reframe, ANewTransmissionStartsWithNothingOfTheLast)
{
	open_a();
	std::vector<int16_t> tone(frame * 3 / 2);
	for (size_t i = 0; i < tone.size(); i++)
		tone[i] = (int16_t)(12000 * sin(2 * M_PI * 440 * (double)i / 8000.0));
	std::vector<int16_t> silence(frame, 0);

	/* 30 ms of tone: one frame goes out, 10 ms wait in the smoother. */
	ASSERT_EQ(pbxhost_indicate(a, AST_CONTROL_RADIO_KEY), 0);
	pbxhost_write_voice(a, tone.data(), (int)tone.size());
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	// The 80 samples left over must not go out as a second datagram at unkey.
	ASSERT_EQ(settled_audio(1), 1u);

	// Started only after the first transmission has settled, so the capture holds the second one
	// alone.
	refl_capture_start(env.refl, 91);
	ASSERT_EQ(pbxhost_indicate(a, AST_CONTROL_RADIO_KEY), 0);
	for (int i = 0; i < 3; i++)
		pbxhost_write_voice(a, silence.data(), frame);
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	// The mark has not moved since open_a: one datagram of tone plus three of silence.
	ASSERT_EQ(settled_audio(4), 4u);
	EXPECT_EQ(live_counter("a", "starts"), 2);

	std::vector<int16_t> heard = live_captured(&env);
	ASSERT_EQ(heard.size(), (size_t)3 * frame);
	// Leftover tone would not change the packet count, since 80 + 480 samples still give three
	// full frames; only the level would show it.
	EXPECT_LT(level_dbfs(heard.data(), heard.size()), -60.0) << "the second transmission is silence only";
}

} // namespace
