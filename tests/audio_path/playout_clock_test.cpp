/* What clocks the receive playout: the channel's own 20 ms timer alone,
 * whatever the PBX writes and however often, so a side that writes, a side
 * that only listens and two channels patched together by the dial plan all
 * play one frame per 20 ms. */
#include <poll.h>
#include <stdio.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <thread>

extern "C" {
#include "asterisk/channel.h"
}
#include "codec.h"
#include "listen.h"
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

/* Whether the channel's wake (the descriptor the PBX polls in its first
 * slot) becomes readable within timeout_ms: the worker counts a packet
 * taken before it wakes for it. */
bool wake_ready(pbxhost_chan *c, int timeout_ms = 200)
{
	struct pollfd pfd = { ast_channel_fd(pbxhost_chan_ast(c), 0), POLLIN, 0 };
	return poll(&pfd, 1, timeout_ms) == 1;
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

	void send(const std::vector<std::vector<uint8_t>> &packets, int k)
	{
		ASSERT_EQ(refl_inject_audio(env.refl, "NODEB", (uint16_t)(500 + k), packets[(size_t)k].data(),
					  packets[(size_t)k].size()),
				0);
		ASSERT_EQ(live_wait_queued(b, 1), 0) << "packet " << k << " taken";
	}

	/* A voice write of ms of silence: the frames it made the channel queue. */
	std::vector<seen_frame> write_ms(int ms)
	{
		std::vector<int16_t> silence((size_t)ms * 8, 0);
		pbxhost_write_voice(b, silence.data(), (int)silence.size());
		return take_frames(b);
	}
};

/* Writes of every length, many to a frame time, play nothing; the timer
 * plays each packet once, in its slot, and disarms once the spurt is over
 * and the key released. */
TEST_F(PlayoutClock, OnlyTheTimerPlaysWhateverThePbxWrites)
{
	open_b("");
	EXPECT_EQ(timer_of(b).next_ns, 0) << "no timer while there is nothing to play";
	const int count = 60;
	std::vector<int16_t> sent = speech(count);
	std::vector<std::vector<uint8_t>> packets = encode(sent);
	ASSERT_EQ(packets.size(), (size_t)count);
	std::vector<seen_frame> all;

	send(packets, 0);
	EXPECT_TRUE(wake_ready(b, 5000)) << "a packet wakes the PBX while the timer is off";
	live_read_slot(b, 0); /* the worker's wake, as the PBX's poll delivers it */
	timer_view run = timer_of(b);
	EXPECT_GT(run.next_ns, 0) << "a held packet sets the timer going";
	EXPECT_EQ(run.interval_ns, 20000000);
	send(packets, 1);
	EXPECT_FALSE(wake_ready(b)) << "while the timer runs, packets do not wake the PBX";
	/* The sender paces the rest on its own clock, as a node does. */
	std::thread sender([&] {
		struct timespec start;
		clock_gettime(CLOCK_MONOTONIC, &start);
		for (int k = 2; k < count; k++) {
			sleep_until_ms(start, 20L * k);
			refl_inject_audio(env.refl, "NODEB", (uint16_t)(500 + k), packets[(size_t)k].data(),
					packets[(size_t)k].size());
		}
	});
	const int lengths[] = { 10, 20, 30, 60 };
	int writes = 0;
	int64_t end = live_mono_ms() + 20 * count + 5000;
	while (live_mono_ms() < end && (writes < count || timer_of(b).next_ns > 0)) {
		std::vector<seen_frame> got = serve_frame_time(b, 100);
		all.insert(all.end(), got.begin(), got.end());
		for (int w = 0; w < 3; w++, writes++)
			EXPECT_EQ(count_type(write_ms(lengths[writes % 4]), AST_FRAME_VOICE), 0) << "write " << writes;
	}
	sender.join();
	EXPECT_EQ(timer_of(b).next_ns, 0) << "disarmed once idle";
	EXPECT_FALSE(timer_fires(b, 100));
	EXPECT_EQ(ast_channel_fd(pbxhost_chan_ast(b), 0), pbxhost_chan_first_fd(b, 0))
			<< "the wake stays among the channel's descriptors";

	std::vector<int16_t> heard;
	append_voice(all, &heard);
	/* A machine so loaded that the buffer ran dry for long may have
	 * released the key and keyed again: keys and releases pair up. */
	int keys = count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_KEY);
	EXPECT_GE(keys, 1);
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY), keys);
	/* A packet late under load has its slot concealed and is dropped; one
	 * left out shortens a delay that a burst made too long. */
	long plc = live_counter("b", "plc"), late = live_counter("b", "late"), skipped = live_counter("b", "skipped");
	EXPECT_EQ(live_counter("b", "overflow"), 0);
	EXPECT_EQ(heard.size(), (size_t)(count - late - skipped + plc) * frame)
			<< "every packet once, and what was concealed";
	listen_report r = listen_compare(sent.data(), sent.size(), heard.data(), heard.size(), 25 * frame);
	printf("timer-clocked listener: %s\n", listen_text(r).c_str());
	EXPECT_EQ(listen_faults(r, plc), "") << listen_text(r);
	EXPECT_GT(r.correlation, 0.8);
	EXPECT_NE(live_cmd("zelk show").find("rx total: "), std::string::npos);

	/* The next spurt's first packet wakes the PBX again. */
	ASSERT_EQ(refl_inject_audio(env.refl, "NODEB", (uint16_t)(500 + count), packets[0].data(), packets[0].size()),
			0);
	ASSERT_EQ(live_wait_queued(b, 1), 0);
	EXPECT_TRUE(wake_ready(b, 5000)) << "packets wake the PBX again";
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

TEST_F(Listener, HearsTheTalkGroupAfterTheConfiguredDelay)
{
	call("jitter = 100");
	std::vector<int16_t> sent = speech(50);
	std::vector<std::vector<uint8_t>> packets = encode(sent);
	ASSERT_EQ(packets.size(), 50u);

	send_paced(packets, 0, 50);
	std::vector<seen_frame> all = until_unkey(5000);
	std::vector<int16_t> heard;
	append_voice(all, &heard);
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_KEY), 1);
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY), 1);
	ASSERT_GE(heard.size(), sent.size()) << "the whole transmission is heard";
	listen_report r = listen_compare(sent.data(), sent.size(), heard.data(), heard.size(), 25 * frame);
	printf("listening side: %s\n", listen_text(r).c_str());
	EXPECT_EQ(listen_faults(r, live_counter("l", "plc")), "") << listen_text(r);
	EXPECT_GT(r.correlation, 0.8);
	/* The first packet waits the floor to within half a frame, and the
	 * spurt's mean wait never falls below that. */
	std::string show = live_cmd("zelk show");
	size_t at = show.find("rx spurt: ");
	ASSERT_NE(at, std::string::npos) << show;
	int delay = atoi(show.c_str() + show.find("delay=", at) + 6);
	EXPECT_GE(delay, 90) << show;
	for (int i = 0; i < 100 && timer_of(c).next_ns > 0; i++)
		usleep(20000);
	EXPECT_EQ(timer_of(c).next_ns, 0) << "disarmed once idle";
}

/* Talk spurts from the talk group through an impaired network: the
 * listener hears each whole, with nothing in it that was not said (no
 * blast, click or surge, no dropout but where the network lost audio),
 * rebuilding most losses from FEC data, and zelk show tells the network's
 * state. Each spurt is a transmission of its own, from an encoder that
 * starts afresh: voice-keyed (loud from its first frame), radio-keyed after
 * half a second of silence, radio-keyed. */
struct impaired_case {
	const char *name;
	refl_impairment imp;
	bool reconnect; /* the link drops in the middle of the second spurt */
	/* Lost audio is concealed, not heard: each window with a burst of loss
	 * in it correlates less. */
	double min_correlation;
};

void PrintTo(const impaired_case &c, std::ostream *os)
{
	*os << c.name;
}

class ImpairedListener : public Listener, public ::testing::WithParamInterface<impaired_case> {};

TEST_P(ImpairedListener, HearsEachSpurtAsItWasSaid)
{
	const impaired_case &ic = GetParam();
	call("");
	refl_impairment imp = ic.imp;
	imp.bitrate = 24000;
	imp.seed = 17;
	refl_set_impairment(env.refl, &imp);

	std::vector<int16_t> voice = speech(200 + 25);
	const struct {
		size_t from, lead;
	} spurts[] = { { 1000, 0 }, { 0, 4000 }, { 0, 0 } };
	listen_report sum = {};
	int compared = 0;
	for (int k = 0; k < 3; k++) {
		std::vector<int16_t> sent((size_t)200 * frame, 0);
		std::copy(voice.begin() + (long)(spurts[k].from + spurts[k].lead),
				voice.begin() + (long)(spurts[k].from + sent.size()),
				sent.begin() + (long)spurts[k].lead);
		std::string wav = live_write_wav(&env, "spurt.wav", sent);
		ASSERT_FALSE(wav.empty());
		long plc_before = live_counter("l", "plc");
		std::thread cut;
		if (ic.reconnect && k == 1)
			cut = std::thread([&] {
				usleep(2000000);
				refl_close_client(env.refl, "NODEB");
			});
		ASSERT_EQ(refl_play_wav(env.refl, 91, wav.c_str()) > 0, true);
		if (cut.joinable())
			cut.join();
		std::vector<seen_frame> all = until_unkey(5000);
		if (ic.reconnect && k == 1) {
			/* The rest of the spurt on the new link, keyed anew. */
			std::vector<seen_frame> more = until_unkey(5000);
			all.insert(all.end(), more.begin(), more.end());
		}
		std::vector<int16_t> heard;
		append_voice(all, &heard);
		listen_report r = listen_compare(sent.data(), sent.size(), heard.data(), heard.size(), 20 * frame);
		printf("%s, spurt %d: %s\n", ic.name, k, listen_text(r).c_str());
		long forced = live_counter("l", "plc") - plc_before;
		if (ic.reconnect && k == 1) {
			/* What was lost while the link was down leaves a gap that no
			 * alignment spans: a blast or a click is all there is to hear
			 * for. */
			EXPECT_EQ(r.blasts, 0) << listen_text(r);
			EXPECT_EQ(r.clicks, 0) << listen_text(r);
			ASSERT_EQ(live_wait_connected(&env, "l", "NODEB", 91, 0), 0) << "the link comes back";
			continue;
		}
		EXPECT_EQ(listen_faults(r, forced), "") << "spurt " << k << ": " << listen_text(r);
		sum.blasts += r.blasts;
		sum.correlation += r.correlation;
		compared++;
	}
	std::string show = live_cmd("zelk show");
	size_t at = show.find("rx total: ");
	ASSERT_NE(at, std::string::npos) << show;
	std::string total = show.substr(at, show.find('\n', at) - at);
	printf("%s: mean correlation %.3f; %s\n", ic.name, sum.correlation / compared, total.c_str());
	EXPECT_GT(sum.correlation / compared, ic.min_correlation);
	if (ic.imp.loss > 0 || ic.imp.burst_enter > 0) {
		double loss = atof(total.c_str() + total.find("loss=") + 5);
		double fec = atof(total.c_str() + total.find("fec=") + 4);
		EXPECT_GE(loss, 3.0) << total;
		EXPECT_LE(loss, 25.0) << total;
		EXPECT_GT(fec, loss / 3) << "many losses rebuilt from FEC: " << total;
	}
	if (ic.imp.jitter_ms >= 100) {
		EXPECT_GT(atoi(total.c_str() + total.find("jitter=") + 7), 10) << total;
	}
}

refl_impairment impairment(double loss, double burst_enter, double burst_leave, int jitter_ms, double reorder, int ppm)
{
	refl_impairment imp = {};
	imp.loss = loss;
	imp.burst_enter = burst_enter;
	imp.burst_leave = burst_leave;
	imp.jitter_ms = jitter_ms;
	imp.reorder = reorder;
	imp.clock_ppm = ppm;
	return imp;
}

INSTANTIATE_TEST_SUITE_P(Networks, ImpairedListener,
		::testing::Values(impaired_case{ "random_loss_and_jitter", impairment(0.10, 0, 0, 100, 0, 0), false,
						  0.65 },
				impaired_case{ "bursty_loss", impairment(0, 0.033, 0.3, 0, 0, 0), false, 0.65 },
				impaired_case{ "jitter_to_150ms", impairment(0, 0, 0, 150, 0, 0), false, 0.75 },
				impaired_case{ "reordering", impairment(0, 0, 0, 10, 0.1, 0), false, 0.8 },
				impaired_case{ "sender_fast", impairment(0, 0, 0, 20, 0, 3000), false, 0.8 },
				impaired_case{ "sender_slow", impairment(0, 0, 0, 20, 0, -3000), false, 0.8 },
				impaired_case{ "reconnect_mid_spurt", impairment(0, 0, 0, 20, 0, 0), true, 0.8 }),
		[](const ::testing::TestParamInfo<impaired_case> &info) { return std::string(info.param.name); });

/* Two links patched by the dial plan, as an operator joins two talk groups:
 * each side's timer plays what it hears into the other, and the other's
 * writes only transmit it. */
class Patch : public LiveDriver {
      protected:
	void patch(const char *extra = "")
	{
		ASSERT_EQ(live_write_conf(&env,
					  live_section(&env, "net1", "nodea", 91, extra) +
							  live_section(&env, "net2", "nodeb", 92, extra)),
				0);
		const char plan[] = "[patches]\nexten => patch,1,Dial(ZELK/net2)\n";
		ASSERT_EQ(live_write_file(&env, "extensions.conf", plan, sizeof(plan) - 1), 0);
		ASSERT_EQ(live_cmd("dialplan reload"), "Dialplan reloaded.\n");
		uint64_t since = refl_event_mark(env.refl);
		ASSERT_EQ(live_cmd("channel originate ZELK/net1 extension patch@patches"), "");
		ASSERT_EQ(live_wait_connected(&env, "net1", "NODEA", 91, since), 0);
		ASSERT_EQ(live_wait_connected(&env, "net2", "NODEB", 92, since), 0);
		ASSERT_TRUE(pbxhost_log_wait("joined bridge with ZELK/net2", 5000)) << live_log_text();
	}
};

TEST_F(Patch, SpeechCrossesBetweenTalkGroupsBothWays)
{
	patch();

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
		/* Per quarter second: a sender stalled under load makes the
		 * buffer move its delay by a frame where it is not heard, at
		 * any point of the spurt. */
		listen_report r = listen_compare(sent.data(), sent.size(), got.data(), got.size(), 25 * frame);
		printf("patch TG %u to TG %u: %s\n", d.from_tg, d.to_tg, listen_text(r).c_str());
		long plc = live_counter(d.from_tg == 91 ? "net1" : "net2", "plc");
		EXPECT_EQ(listen_faults(r, plc), "") << listen_text(r);
		EXPECT_GE(r.correlation, 0.75) << "two codec passes keep the speech";
	}
}

/* A talker on each group at once: each side plays on its own clock, so
 * neither side's writes speed up the other's playout. */
TEST_F(Patch, TalkersOnBothGroupsAtOnceKeepRealTime)
{
	/* A floor that covers the stalls of a test machine busy with other
	 * builds, where the reflector and the link workers wait tens of
	 * milliseconds for a core: the figures are about the clocks. */
	patch("jitter = 100");
	const int packets = 250; /* 5 s each way */
	std::vector<int16_t> sent((size_t)packets * frame);
	speech_signal(sent.data(), sent.size(), 12000.0);
	std::string wav = live_write_wav(&env, "speech.wav", sent);
	ASSERT_FALSE(wav.empty());

	uint64_t mark = refl_event_mark(env.refl);
	refl_capture_start(env.refl, 92);
	int played91 = 0, played92 = 0;
	std::thread other([&] { played92 = refl_play_wav(env.refl, 92, wav.c_str()); });
	played91 = refl_play_wav(env.refl, 91, wav.c_str());
	other.join();
	ASSERT_EQ(played91, packets);
	ASSERT_EQ(played92, packets);
	for (const char *login : { "NODEA", "NODEB" }) {
		refl_match stop = live_match(login, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_STOP);
		refl_event ev;
		ASSERT_EQ(refl_wait_event(env.refl, &stop, mark, 5000, &ev), 0) << login << "'s transmission ends";
	}

	for (const char *login : { "NODEA", "NODEB" }) {
		size_t frames = count_events(login, REFL_RX, REFL_UDP, ZELK_UDP_AUDIO, mark);
		printf("patch, both ways: %s sent %zu frames for %d packets (%.3f)\n", login, frames, packets,
				(double)frames / packets);
		EXPECT_GE(frames, (size_t)packets * 98 / 100) << login;
		EXPECT_LE(frames, (size_t)packets * 102 / 100) << login << ": no faster than real time";
	}
	for (const char *section : { "net1", "net2" }) {
		long rx = live_counter(section, "rxframes"), plc = live_counter(section, "plc");
		printf("patch, both ways: %s played %ld frames, %ld concealed (%.1f%%)\n", section, rx, plc,
				rx ? 100.0 * plc / rx : 0.0);
		EXPECT_LE(plc * 50, rx) << section << ": at most 2 % concealed";
	}
	std::string out = std::string(env.dir) + "/captured.wav";
	ASSERT_GT(refl_capture_write_wav(env.refl, out.c_str()), 0);
	std::vector<int16_t> got = live_read_wav(out);
	listen_report r = listen_compare(sent.data(), sent.size(), got.data(), got.size(), 25 * frame);
	printf("patch, both ways: TG 92 hears TG 91: %s\n", listen_text(r).c_str());
	EXPECT_EQ(listen_faults(r, live_counter("net1", "plc")), "") << listen_text(r);
	EXPECT_GE(r.correlation, 0.75);
}

} // namespace
