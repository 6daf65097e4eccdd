/* Audio written into one channel, through the reflector, out of another
 * channel of another section on the same talk group. */
#include <stdio.h>
#include <unistd.h>

#include "live_fixture.h"
#include "protocol.h"
#include "speech_signal.h"

namespace {

const int frame = 160;

class EndToEnd : public LiveDriver {};

TEST_F(EndToEnd, SpeechArrivesDelayedAndIntactBracketedByKeyAndUnkey)
{
	const int talk_frames = 150; /* 3 s */
	const int tail_frames = 30;  /* the receive hold and the transmit hold run out */
	const int ticks = talk_frames + tail_frames;
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "nodea", 91) + live_section(&env, "b", "nodeb", 91)),
			0);
	pbxhost_chan *a = open("a", "NODEA", 91);
	pbxhost_chan *b = open("b", "NODEB", 91);
	ASSERT_TRUE(a && b) << "both links connect";

	std::vector<int16_t> sent((size_t)ticks * frame, 0);
	speech_signal(sent.data(), (size_t)talk_frames * frame, 12000.0);
	std::vector<int16_t> received((size_t)ticks * frame, 0);
	std::vector<int16_t> silence(frame, 0);
	std::vector<std::vector<seen_frame>> per_tick(ticks);
	uint64_t mark = refl_event_mark(env.refl);

	ASSERT_EQ(pbxhost_indicate(a, AST_CONTROL_RADIO_KEY), 0);
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	for (int t = 0; t < ticks; t++) {
		if (t == talk_frames)
			pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
		pbxhost_write_voice(a, &sent[(size_t)t * frame], frame);
		/* The second channel writes once the packet has reached it, as a
		 * PBX whose clock runs a little behind the sender's would. */
		if (t < talk_frames) {
			ASSERT_EQ(live_wait_queued(b, 1), 0) << "packet " << t << " relayed";
		}
		pbxhost_write_voice(b, silence.data(), frame);
		per_tick[t] = take_frames(b);
		for (const seen_frame &f : per_tick[t])
			if (f.type == AST_FRAME_VOICE && f.pcm.size() == (size_t)frame)
				memcpy(&received[(size_t)t * frame], f.pcm.data(), frame * sizeof(int16_t));
		sleep_until_ms(start, 20L * (t + 1));
	}

	/* The key comes first, in the same write as the first voice frame; the
	 * un-key follows the last voice frame by rx_hold_frames - 1 = 3 writes. */
	int first_voice = -1, last_voice = -1, key_tick = -1, unkey_tick = -1, keys = 0, unkeys = 0;
	for (int t = 0; t < ticks; t++) {
		for (const seen_frame &f : per_tick[t]) {
			if (f.type == AST_FRAME_VOICE) {
				if (first_voice < 0) {
					first_voice = t;
					EXPECT_EQ(keys, 1) << "a key frame precedes the first voice frame";
				}
				last_voice = t;
			} else if (f.type == AST_FRAME_CONTROL && f.subclass == AST_CONTROL_RADIO_KEY) {
				keys++;
				key_tick = t;
			} else if (f.type == AST_FRAME_CONTROL && f.subclass == AST_CONTROL_RADIO_UNKEY) {
				unkeys++;
				unkey_tick = t;
			}
		}
	}
	ASSERT_GE(first_voice, 0) << "audio came out of the second channel";
	EXPECT_EQ(key_tick, first_voice);
	EXPECT_EQ(keys, 1);
	EXPECT_EQ(unkeys, 1);
	EXPECT_EQ(unkey_tick, last_voice + 3) << "un-key rx_hold_frames - 1 writes after the last voice frame";

	size_t lag = 0;
	double corr = best_correlation(sent.data(), received.data(), sent.size(), 8 * frame, &lag);
	printf("end to end: delay %zu samples (%.1f ms), correlation %.3f\n", lag, lag / 8.0, corr);
	/* Playout starts when jitter_frames = 2 packets wait: the write that
	 * finds the second packet plays the first, one frame late; the codec's
	 * own look-ahead adds a few milliseconds. */
	EXPECT_GE(lag, (size_t)frame) << "playout waits for the second packet";
	EXPECT_LE(lag, (size_t)(frame + 80)) << "no delay beyond the jitter buffer and the codec";
	EXPECT_GT(corr, 0.8) << "what arrives is what was sent";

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
	EXPECT_EQ(live_counter("b", "rxframes"), last_voice - first_voice + 1);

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
