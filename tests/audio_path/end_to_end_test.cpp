/* Audio written into one channel, through the reflector, out of another
 * channel of another section on the same talk group. */
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

extern "C" {
#include "asterisk/channel.h"
}

#include "live_fixture.h"
#include "protocol.h"
#include "listen.h"
#include "speech_signal.h"

namespace {

const int frame = 160;

class EndToEnd : public LiveDriver {};

TEST_F(EndToEnd, SpeechArrivesDelayedAndIntactBracketedByKeyAndUnkey)
{
	const int talk_frames = 150; /* 3 s */
	const int tail_frames = 30;  /* the receive hold and the transmit hold run out */
	const int ticks = talk_frames + tail_frames;
	/* One thread both sends and serves the listener, so a stall of the test
	 * on a loaded machine reaches the listener as network jitter of its
	 * length; a deeper floor keeps such stalls from costing frames. */
	ASSERT_EQ(live_write_conf(&env,
				  live_section(&env, "a", "nodea", 91) +
						  live_section(&env, "b", "nodeb", 91, "jitter = 100\n")),
			0);
	pbxhost_chan *a = open("a", "NODEA", 91);
	pbxhost_chan *b = open("b", "NODEB", 91);
	ASSERT_TRUE(a && b) << "both links connect";

	std::vector<int16_t> sent((size_t)ticks * frame, 0);
	speech_signal(sent.data(), (size_t)talk_frames * frame, 12000.0);
	std::vector<seen_frame> heard_frames;
	uint64_t mark = refl_event_mark(env.refl);

	/* The second channel is served as the PBX's poll serves it: a wake arms
	 * its timer, and each expiry of the timer plays what fell due. */
	auto serve_b = [&](int wait_ms) {
		live_read_slot(b, 0);
		struct pollfd pfd = { ast_channel_fd(pbxhost_chan_ast(b), 1), POLLIN, 0 };
		if (poll(&pfd, 1, wait_ms) == 1)
			live_read_slot(b, 1);
		std::vector<seen_frame> got = take_frames(b);
		heard_frames.insert(heard_frames.end(), got.begin(), got.end());
	};
	ASSERT_EQ(pbxhost_indicate(a, AST_CONTROL_RADIO_KEY), 0);
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	for (int t = 0; t < ticks; t++) {
		if (t == talk_frames)
			pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
		pbxhost_write_voice(a, &sent[(size_t)t * frame], frame);
		if (t < talk_frames) {
			ASSERT_EQ(live_wait_queued(b, 1), 0) << "packet " << t << " relayed";
		}
		serve_b(0);
		sleep_until_ms(start, 20L * (t + 1));
	}
	for (int i = 0; i < 100 && !count_type(heard_frames, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY); i++)
		serve_b(100);

	/* The key comes right before the first voice frame, the un-key after
	 * the last. */
	std::vector<int16_t> received;
	std::string order;
	for (const seen_frame &f : heard_frames) {
		if (f.type == AST_FRAME_VOICE) {
			received.insert(received.end(), f.pcm.begin(), f.pcm.end());
			if (order.empty() || order.back() != 'V')
				order += 'V';
		} else if (f.type == AST_FRAME_CONTROL && f.subclass == AST_CONTROL_RADIO_KEY) {
			order += 'K';
		} else if (f.type == AST_FRAME_CONTROL && f.subclass == AST_CONTROL_RADIO_UNKEY) {
			order += 'U';
		}
	}
	/* One key, the voice, one un-key; a machine so loaded that the buffer
	 * ran dry for long may have released the key and keyed again. */
	ASSERT_FALSE(order.empty());
	for (size_t i = 0; i < order.size(); i++)
		EXPECT_EQ(order[i], "KVU"[i % 3]) << order;
	EXPECT_EQ(order.size() % 3, 0u) << order;
	ASSERT_GE(received.size(), (size_t)talk_frames * frame) << "every frame is heard";

	/* Per quarter second: a stall of this thread reaches the listener as
	 * jitter, and the buffer may move its delay by a few frames where it is
	 * not heard; a move costs only the window it falls in. */
	listen_report r = listen_compare(
			sent.data(), (size_t)talk_frames * frame, received.data(), received.size(), 25 * frame);
	printf("end to end: %s\n", listen_text(r).c_str());
	EXPECT_EQ(listen_faults(r, live_counter("b", "plc")), "") << listen_text(r);
	EXPECT_GT(r.correlation, 0.8) << "what arrives is what was sent";

	/* Sender side: TalkerStart, the audio, TalkerStop, then UdpFlush. The
	 * reflector reads its TCP and UDP sockets in turn, so a datagram and a
	 * message sent a moment apart may be logged either way round; the order
	 * is checked within each transport, by the datagrams' own sequence
	 * numbers, and across them where the hold sets them apart in time. */
	std::vector<refl_event> ev(4096);
	refl_match m = live_match("NODEA", REFL_RX, 0, 0);
	ev.resize(refl_events(env.refl, &m, mark, ev.data(), ev.size()));
	std::string tcp_order;
	int audio = 0, flushes = 0;
	uint16_t last_audio_seq = 0, flush_seq = 0;
	int64_t last_audio_us = 0, stop_us = 0;
	for (const refl_event &e : ev) {
		if (e.transport == REFL_TCP && e.type == ZELK_MSG_TALKER_START) {
			tcp_order += 'S';
		} else if (e.transport == REFL_TCP && e.type == ZELK_MSG_TALKER_STOP) {
			tcp_order += 'T';
			stop_us = e.time_us;
		} else if (e.transport == REFL_UDP && e.type == ZELK_UDP_AUDIO) {
			EXPECT_EQ(flushes, 0) << "no audio after the flush";
			if (audio++ > 0) {
				EXPECT_EQ(e.seq, (uint16_t)(last_audio_seq + 1)) << "audio datagrams in sequence";
			}
			last_audio_seq = e.seq;
			last_audio_us = e.time_us;
		} else if (e.transport == REFL_UDP && e.type == ZELK_UDP_FLUSH) {
			flushes++;
			flush_seq = e.seq;
		}
	}
	EXPECT_EQ(tcp_order, "ST") << "one TalkerStart, then one TalkerStop";
	EXPECT_EQ(audio, talk_frames);
	EXPECT_EQ(flushes, 1);
	EXPECT_GT((uint16_t)(flush_seq - last_audio_seq), 0) << "the flush follows the audio on the same counter";
	EXPECT_GE(stop_us - last_audio_us, 200000) << "TalkerStop waits out the 250 ms hold after the audio";
	EXPECT_EQ(live_counter("a", "txframes"), talk_frames);
	EXPECT_EQ(live_counter("a", "starts"), 1);
	EXPECT_EQ(live_counter("a", "stops"), 1);
	EXPECT_EQ(live_counter("b", "rxframes"), (long)(received.size() / frame));

	/* The reflector told the receiving node who talked, and that it ended
	 * (its worker reads the relayed TalkerStop in its own time). */
	const std::string want = "    talker: none  last talker: NODEA (";
	std::string show;
	for (int i = 0; i < 500; i++) {
		show = live_cmd("zelk show");
		size_t b_block = show.find("ZELK/b-");
		if (b_block != std::string::npos && show.find(want, b_block) != std::string::npos)
			break;
		usleep(20000);
	}
	EXPECT_NE(show.find(want, show.find("ZELK/b-")), std::string::npos) << show;
}

} // namespace
