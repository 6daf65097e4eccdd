/* What clocks the receive playout: the PBX's voice writes, one step per
 * 20 ms of audio written, and the channel's own timer while no writes come,
 * as for two channels patched together by the dial plan or a PBX side that
 * only listens. */
#include <poll.h>
#include <stdio.h>
#include <sys/timerfd.h>

#include <algorithm>

extern "C" {
#include "asterisk/channel.h"
}
#include "codec.h"
#include "live_fixture.h"
#include "protocol.h"
#include "speech_signal.h"

namespace {

const int frame = 160;
/* The descriptor slot in which the driver hands its playout timer over. */
const int timer_slot = 1;

/* Opus packets of a speech-like voice, one per 20 ms frame of sent. */
std::vector<std::vector<uint8_t>> encode(const std::vector<int16_t> &sent)
{
	std::vector<std::vector<uint8_t>> out;
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	for (size_t at = 0; enc && at + frame <= sent.size(); at += frame) {
		uint8_t buf[512];
		int n = zelk_encode(enc, &sent[at], buf, sizeof(buf));
		if (n <= 0)
			break;
		out.emplace_back(buf, buf + n);
	}
	zelk_encoder_free(enc);
	return out;
}

std::vector<int16_t> speech(int frames)
{
	std::vector<int16_t> s((size_t)frames * frame);
	speech_signal(s.data(), s.size(), 10000.0);
	return s;
}

/* The channel's playout timer as the kernel has it. */
struct timer_view {
	int64_t next_ns;     /* to the next expiry; 0 when disarmed */
	int64_t interval_ns; /* between expiries */
};

timer_view timer_of(pbxhost_chan *c)
{
	struct itimerspec its = {};
	int fd = ast_channel_fd(pbxhost_chan_ast(c), timer_slot);
	EXPECT_GE(fd, 0) << "the channel hands its timer to the PBX";
	if (fd >= 0) {
		EXPECT_EQ(timerfd_gettime(fd, &its), 0);
	}
	return { (int64_t)its.it_value.tv_sec * 1000000000LL + its.it_value.tv_nsec,
		(int64_t)its.it_interval.tv_sec * 1000000000LL + its.it_interval.tv_nsec };
}

/* Waits up to timeout_ms for the timer's descriptor to become readable. */
bool timer_fires(pbxhost_chan *c, int timeout_ms)
{
	struct pollfd pfd = { ast_channel_fd(pbxhost_chan_ast(c), timer_slot), POLLIN, 0 };
	return poll(&pfd, 1, timeout_ms) == 1;
}

/* Does what the PBX's poll does for a channel that nobody writes to, reads
 * times: waits for the timer and reads the channel with the timer's slot
 * named. The frames the reads queued. */
std::vector<seen_frame> serve_timer(pbxhost_chan *c, int reads)
{
	std::vector<seen_frame> out;
	for (int i = 0; i < reads; i++) {
		EXPECT_TRUE(timer_fires(c, 1000)) << "timer read " << i;
		live_read_slot(c, timer_slot);
		std::vector<seen_frame> got = take_frames(c);
		out.insert(out.end(), got.begin(), got.end());
	}
	return out;
}

void append_voice(const std::vector<seen_frame> &frames, std::vector<int16_t> *pcm)
{
	for (const seen_frame &f : frames)
		if (f.type == AST_FRAME_VOICE)
			pcm->insert(pcm->end(), f.pcm.begin(), f.pcm.end());
}

class PlayoutClock : public LiveDriver {
      protected:
	pbxhost_chan *b = NULL;

	void open_b(const char *extra)
	{
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "b", "nodeb", 91, extra)), 0);
		b = open("b", "NODEB", 91);
		ASSERT_TRUE(b) << "link connects";
	}

	void send(const std::vector<std::vector<uint8_t>> &packets, int from, int to)
	{
		for (int k = from; k < to; k++)
			ASSERT_EQ(refl_inject_audio(env.refl, "NODEB", (uint16_t)(500 + k), packets[(size_t)k].data(),
						  packets[(size_t)k].size()),
					0);
		ASSERT_EQ(live_wait_queued(b, to - from), 0) << "packets " << from << " to " << to - 1 << " taken";
	}

	std::vector<seen_frame> write_one()
	{
		std::vector<int16_t> silence(frame, 0);
		pbxhost_write_voice(b, silence.data(), frame);
		return take_frames(b);
	}
};

TEST_F(PlayoutClock, TimerTakesOverWhenWritesStopAndStepsAsideWhenTheyResume)
{
	open_b("");
	EXPECT_EQ(timer_of(b).next_ns, 0) << "no timer while there is nothing to play";
	std::vector<int16_t> sent = speech(38);
	std::vector<std::vector<uint8_t>> packets = encode(sent);
	ASSERT_EQ(packets.size(), 38u);
	std::vector<seen_frame> all;
	std::vector<int16_t> heard;

	send(packets, 0, 2);
	std::vector<seen_frame> got = write_one();
	EXPECT_EQ(count_type(got, AST_FRAME_VOICE), 1) << "the write plays";
	all.insert(all.end(), got.begin(), got.end());
	timer_view watch = timer_of(b);
	EXPECT_GT(watch.next_ns, 0) << "the timer watches for the end of the writes";
	EXPECT_LE(watch.next_ns, 40000000) << "two frame times after the write at most";
	EXPECT_EQ(watch.interval_ns, 20000000);

	/* No more writes: the timer plays what arrives, and a stall of the
	 * reader has the buffer's depth to catch up in. */
	send(packets, 2, 27);
	got = serve_timer(b, 6);
	EXPECT_GE(count_type(got, AST_FRAME_VOICE), 6) << "each timer wake-up plays what fell due";
	all.insert(all.end(), got.begin(), got.end());
	EXPECT_NE(live_cmd("zelk show").find("rx_clock=auto(timer)"), std::string::npos);

	/* The PBX saw the timer fire, but a write came before the read: the
	 * write plays the step, the read finds nothing due. */
	ASSERT_TRUE(timer_fires(b, 1000));
	got = write_one();
	EXPECT_EQ(count_type(got, AST_FRAME_VOICE), 1);
	all.insert(all.end(), got.begin(), got.end());
	live_read_slot(b, timer_slot);
	got = take_frames(b);
	EXPECT_EQ(count_type(got, AST_FRAME_VOICE), 0) << "no second frame for the same step";
	all.insert(all.end(), got.begin(), got.end());
	for (int i = 0; i < 3; i++) {
		got = write_one();
		EXPECT_EQ(count_type(got, AST_FRAME_VOICE), 1) << "resumed write " << i;
		all.insert(all.end(), got.begin(), got.end());
	}
	EXPECT_NE(live_cmd("zelk show").find("rx_clock=auto(write)"), std::string::npos);
	EXPECT_GT(timer_of(b).next_ns, 0) << "watching again";

	/* The writes stop for good: the timer plays the rest, conceals the dry
	 * buffer's few frames, releases the key and disarms. */
	send(packets, 27, 38);
	for (int i = 0; i < 200 && timer_of(b).next_ns > 0; i++) {
		got = serve_timer(b, 1);
		all.insert(all.end(), got.begin(), got.end());
	}
	EXPECT_EQ(timer_of(b).next_ns, 0) << "disarmed once idle";
	EXPECT_FALSE(timer_fires(b, 100));

	append_voice(all, &heard);
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_KEY), 1);
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY), 1);
	EXPECT_EQ(heard.size(), (size_t)(38 + 5) * frame) << "every packet once, then five concealed frames";
	EXPECT_EQ(live_counter("b", "plc"), 5) << "nothing concealed before the end";
	EXPECT_EQ(live_counter("b", "fec"), 0);
	EXPECT_EQ(live_counter("b", "late"), 0);
	EXPECT_EQ(live_counter("b", "overflow"), 0);
	size_t lag = 0;
	EXPECT_GT(best_correlation(sent.data(), heard.data(), sent.size(), 2 * frame, &lag), 0.8);
}

TEST_F(PlayoutClock, OnlyTheTimerPlaysWhenChosen)
{
	open_b("rx_clock = timer");
	std::vector<std::vector<uint8_t>> packets = encode(speech(4));
	send(packets, 0, 4);
	EXPECT_EQ(count_type(write_one(), AST_FRAME_VOICE), 0) << "writes clock nothing";
	EXPECT_EQ(timer_of(b).next_ns, 0);
	/* The worker's wake, as the PBX's poll would deliver it. */
	live_read_slot(b, 0);
	EXPECT_GT(timer_of(b).next_ns, 0);
	EXPECT_GE(count_type(serve_timer(b, 2), AST_FRAME_VOICE), 2);
	EXPECT_NE(live_cmd("zelk show").find("rx_clock=timer(timer)"), std::string::npos);
}

/* A PBX side that only listens, driven by the host's own thread. */
class Listener : public LiveDriver {
      protected:
	pbxhost_chan *c = NULL;

	void call(const char *extra)
	{
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "l", "nodeb", 91, extra)), 0);
		uint64_t since = refl_event_mark(env.refl);
		c = pbxhost_call("ZELK/l", PBXHOST_LISTEN);
		ASSERT_TRUE(c);
		chans.push_back(c);
		ASSERT_EQ(live_wait_connected(&env, "l", "NODEB", 91, since), 0) << "link connects";
	}

	/* Sends packets from..to-1 paced at 20 ms. */
	void send_paced(const std::vector<std::vector<uint8_t>> &packets, int from, int to)
	{
		struct timespec start;
		clock_gettime(CLOCK_MONOTONIC, &start);
		for (int k = from; k < to; k++) {
			sleep_until_ms(start, 20L * (k - from));
			ASSERT_EQ(refl_inject_audio(env.refl, "NODEB", (uint16_t)(700 + k), packets[(size_t)k].data(),
						  packets[(size_t)k].size()),
					0);
		}
	}

	/* Takes frames until the receive key is released or timeout_ms pass. */
	std::vector<seen_frame> until_unkey(int timeout_ms)
	{
		std::vector<seen_frame> all;
		int64_t end = live_mono_ms() + timeout_ms;
		while (live_mono_ms() < end && !count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY)) {
			pbxhost_wait_frames(c, 1, 50);
			std::vector<seen_frame> got = take_frames(c);
			all.insert(all.end(), got.begin(), got.end());
		}
		return all;
	}
};

TEST_F(Listener, HearsTheTalkGroupOnceTheConfiguredDelayHasFilled)
{
	call("jitter = 100");
	std::vector<int16_t> sent = speech(50);
	std::vector<std::vector<uint8_t>> packets = encode(sent);
	ASSERT_EQ(packets.size(), 50u);

	/* Four packets are 80 ms of the 100 ms asked for: nothing plays. */
	send_paced(packets, 0, 4);
	usleep(300000);
	EXPECT_EQ(count_type(take_frames(c), AST_FRAME_VOICE), 0) << "playout waits for jitter / 20 packets";
	EXPECT_EQ(timer_of(c).next_ns, 0) << "no timer before there is enough to play";

	send_paced(packets, 4, 50);
	std::vector<seen_frame> all = until_unkey(5000);
	std::vector<int16_t> heard;
	append_voice(all, &heard);
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_KEY), 1);
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY), 1);
	ASSERT_GE(heard.size(), sent.size()) << "the whole transmission is heard";
	size_t lag = 0;
	double corr = best_correlation(sent.data(), heard.data(), sent.size(), 2 * frame, &lag);
	printf("listening side: correlation %.3f at %zu samples\n", corr, lag);
	EXPECT_GT(corr, 0.8);
	EXPECT_NE(live_cmd("zelk show").find("rx_clock=auto(timer)"), std::string::npos);
	for (int i = 0; i < 100 && timer_of(c).next_ns > 0; i++)
		usleep(20000);
	EXPECT_EQ(timer_of(c).next_ns, 0) << "disarmed once idle";
}

TEST_F(Listener, HearsNothingWhenOnlyWritesClockPlayout)
{
	call("rx_clock = write");
	std::vector<std::vector<uint8_t>> packets = encode(speech(10));
	send_paced(packets, 0, 10);
	usleep(300000);
	EXPECT_EQ(count_type(take_frames(c), AST_FRAME_VOICE), 0);
	EXPECT_EQ(timer_of(c).next_ns, 0);
	EXPECT_EQ(live_counter("l", "rxframes"), 0);
	EXPECT_NE(live_cmd("zelk show").find("rx_clock=write\n"), std::string::npos);
}

/* Writes of other lengths than 20 ms: playout takes a step for every 20 ms
 * of audio written, so it neither runs dry (short writes) nor piles up
 * packets until the buffer overflows (long writes). */
class WriteLength : public PlayoutClock, public ::testing::WithParamInterface<int> {};

TEST_P(WriteLength, PlayoutKeepsPaceWithTheAudioWritten)
{
	const int ms = GetParam(), count = 100;
	open_b("");
	std::vector<int16_t> sent = speech(count);
	std::vector<std::vector<uint8_t>> packets = encode(sent);
	ASSERT_EQ(packets.size(), (size_t)count);
	std::vector<int16_t> written((size_t)ms * 8, 0), heard;
	std::vector<seen_frame> all;

	/* In the stream's own time: packet k arrives at 20k + 10 ms, write j
	 * carries the audio up to ms(j + 1) and comes at its end. */
	int arrived = 0;
	for (int t = ms; t <= 20 * count; t += ms) {
		int due = std::min(count, (t - 10) / 20 + 1);
		if (due > arrived) {
			send(packets, arrived, due);
			arrived = due;
		}
		pbxhost_write_voice(b, written.data(), (int)written.size());
		std::vector<seen_frame> got = take_frames(b);
		all.insert(all.end(), got.begin(), got.end());
	}
	append_voice(all, &heard);
	EXPECT_EQ(live_counter("b", "overflow"), 0);
	EXPECT_EQ(live_counter("b", "plc"), 0) << "never dry while packets came";
	EXPECT_EQ(live_counter("b", "late"), 0);
	EXPECT_GE(heard.size(), (size_t)(count - 1) * frame) << "all but the packet that came last";
	size_t lag = 0;
	EXPECT_GT(best_correlation(sent.data(), heard.data(), std::min(sent.size(), heard.size()), 2 * frame, &lag),
			0.8);
}

INSTANTIATE_TEST_SUITE_P(Ms, WriteLength, ::testing::Values(10, 20, 30, 60),
		[](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "ms"; });

/* Two links patched by the dial plan, as an operator joins two talk groups:
 * neither PBX side writes on its own, so the timer of the side that hears
 * the transmission plays it into the other. */
class Patch : public LiveDriver {};

TEST_F(Patch, SpeechCrossesBetweenTalkGroupsBothWays)
{
	ASSERT_EQ(live_write_conf(&env,
				  live_section(&env, "net1", "nodea", 91) + live_section(&env, "net2", "nodeb", 92)),
			0);
	const char plan[] = "[patches]\nexten => patch,1,Dial(ZELK/net2)\n";
	ASSERT_EQ(live_write_file(&env, "extensions.conf", plan, sizeof(plan) - 1), 0);
	ASSERT_EQ(live_cmd("dialplan reload"), "Dialplan reloaded.\n");
	uint64_t since = refl_event_mark(env.refl);
	ASSERT_EQ(live_cmd("channel originate ZELK/net1 extension patch@patches"), "");
	ASSERT_EQ(live_wait_connected(&env, "net1", "NODEA", 91, since), 0);
	ASSERT_EQ(live_wait_connected(&env, "net2", "NODEB", 92, since), 0);
	ASSERT_TRUE(pbxhost_log_wait("joined bridge with ZELK/net2", 5000)) << live_log_text();

	std::vector<int16_t> sent((size_t)150 * frame);
	speech_signal(sent.data(), sent.size(), 12000.0);
	std::string wav = live_write_wav(&env, "speech.wav", sent);
	ASSERT_FALSE(wav.empty());

	struct direction {
		uint32_t from_tg, to_tg;
		const char *to_login;
	};
	for (const direction &d : { direction{ 91, 92, "NODEB" }, direction{ 92, 91, "NODEA" } }) {
		SCOPED_TRACE("TG " + std::to_string(d.from_tg) + " to TG " + std::to_string(d.to_tg));
		uint64_t mark = refl_event_mark(env.refl);
		refl_capture_start(env.refl, d.to_tg);
		ASSERT_EQ(refl_play_wav(env.refl, d.from_tg, wav.c_str()), 150);
		refl_match stop = live_match(d.to_login, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_STOP);
		refl_event ev;
		ASSERT_EQ(refl_wait_event(env.refl, &stop, mark, 5000, &ev), 0) << "the transmission ends";
		EXPECT_EQ(ev.tg, d.to_tg);
		usleep(500000); /* long enough for a second start or stop to show */
		EXPECT_EQ(count_events(d.to_login, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_START, mark), 1u);
		EXPECT_EQ(count_events(d.to_login, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_STOP, mark), 1u);

		std::string out = std::string(env.dir) + "/captured.wav";
		ASSERT_GT(refl_capture_write_wav(env.refl, out.c_str()), 0);
		std::vector<int16_t> got = live_read_wav(out);
		size_t lag = 0;
		double corr = best_correlation(
				sent.data(), got.data(), std::min(sent.size(), got.size()), 4 * frame, &lag);
		printf("patch TG %u to TG %u: correlation %.3f at %zu samples, %zu frames captured\n", d.from_tg,
				d.to_tg, corr, lag, got.size() / frame);
		EXPECT_GE(corr, 0.8) << "two codec passes keep the speech";
	}
}

} // namespace
