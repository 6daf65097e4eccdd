/* Callers that never send a radio key: voice keying opens one transmission
 * per burst of talk and sends all of it, silence, noise and DTMF tones key
 * nothing; DTMF keying opens and closes on its digit sequences without
 * sending the digits; the radio key works in every mode. The PBX side
 * writes 20 ms frames by hand and moves the host's clock 20 ms per frame,
 * so hangs and holds run out without waiting. */
#include <stdio.h>

#include "live_fixture.h"
#include "protocol.h"
#include "listen.h"
#include "speech_signal.h"

namespace {

const int frame = 160;

/* A run of audio datagrams between two UdpFlush (two transmissions), and
 * where the reflector's capture put them. */
struct heard_burst {
	size_t at;      /* first sample in the capture */
	size_t packets; /* datagrams */
};

class PhoneKeying : public LiveDriver {
      protected:
	pbxhost_chan *a = NULL;
	uint64_t mark = 0;

	void open_a(const char *keys)
	{
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "nodea", 91, keys)), 0);
		a = open("a", "NODEA", 91);
		ASSERT_TRUE(a) << "link connects";
		mark = refl_event_mark(env.refl);
		refl_capture_start(env.refl, 91);
	}

	/* Writes samples in 20 ms frames, the host's clock moving with them. */
	void play(const std::vector<int16_t> &samples)
	{
		for (size_t at = 0; at + frame <= samples.size(); at += frame) {
			pbxhost_clock_advance_monotonic_ms(20);
			pbxhost_write_voice(a, &samples[at], frame);
		}
	}

	void play_silence(int ms)
	{
		play(std::vector<int16_t>((size_t)ms * 8, 0));
	}

	/* One digit as a caller's telephone sends it: the digit's begin, its
	 * tone in the audio for on_ms, its end. */
	void digit(char d, int on_ms)
	{
		std::vector<int16_t> tone((size_t)on_ms * 8);
		dtmf_signal(tone.data(), tone.size(), d, -10, 0);
		pbxhost_digit_begin(a, d);
		play(tone);
		pbxhost_digit_end(a, d, (unsigned)on_ms);
	}

	std::vector<refl_event> events(int transport, uint16_t type)
	{
		return live_events(env.refl, live_match("NODEA", REFL_RX, transport, type), mark);
	}

	/* Waits until the link's TalkerStops number stops and the reflector
	 * has had time to log every datagram sent before them. */
	size_t settled_stops(size_t stops)
	{
		refl_match m = live_match("NODEA", REFL_RX, REFL_TCP, ZELK_MSG_TALKER_STOP);
		if (stops)
			refl_wait_event(env.refl, &m, mark, 5000, NULL);
		for (int i = 0; i < 100 && refl_count(env.refl, &m, mark) < stops; i++)
			usleep(20000);
		usleep(200000);
		return refl_count(env.refl, &m, mark);
	}

	/* The transmissions as the capture holds them: it decodes the audio
	 * datagrams in arrival order and conceals the sequence numbers that
	 * other datagrams took, among them each transmission's UdpFlush. */
	std::vector<heard_burst> heard_bursts()
	{
		std::vector<refl_event> audio = events(REFL_UDP, ZELK_UDP_AUDIO);
		std::vector<refl_event> flushes = events(REFL_UDP, ZELK_UDP_FLUSH);
		std::vector<heard_burst> out;
		size_t at = 0;
		for (size_t i = 0; i < audio.size(); i++) {
			bool flushed = i == 0;
			if (i > 0) {
				uint16_t gap = (uint16_t)(audio[i].seq - audio[i - 1].seq - 1);
				if (gap < 50)
					at += (size_t)gap * frame;
				for (const refl_event &f : flushes)
					flushed = flushed || (uint16_t)(f.seq - audio[i - 1].seq) <= gap;
			}
			if (flushed)
				out.push_back({ at, 0 });
			out.back().packets++;
			at += frame;
		}
		return out;
	}

	std::string show_line(const char *key)
	{
		std::string show = live_cmd("zelk show");
		size_t at = show.find(key);
		return at == std::string::npos ? "" : show.substr(at, show.find('\n', at) - at);
	}
};

/* Talk of ms milliseconds starting on a syllable, frame-aligned. */
std::vector<int16_t> talk(int ms)
{
	std::vector<int16_t> v((size_t)ms * 8 + 1000);
	speech_signal(v.data(), v.size(), 12000.0);
	return std::vector<int16_t>(v.begin() + 1000, v.end());
}

TEST_F(PhoneKeying, VoxSendsEachBurstWholeInATransmissionOfItsOwn)
{
	const int bursts = 3;
	open_a("tx_key = vox");
	std::vector<int16_t> burst = talk(1000);
	play_silence(200);
	EXPECT_EQ(show_line("tx_key"), "tx_key=vox vox=idle");
	for (int b = 0; b < bursts; b++) {
		play(std::vector<int16_t>(burst.begin(), burst.begin() + frame));
		if (b == 0) {
			EXPECT_EQ(show_line("tx_key"), "tx_key=vox vox=attack");
		}
		play(std::vector<int16_t>(burst.begin() + frame, burst.end()));
		if (b == 0) {
			EXPECT_EQ(show_line("tx_key"), "tx_key=vox vox=talking");
		}
		play_silence(300);
		if (b == 0) {
			EXPECT_EQ(show_line("tx_key"), "tx_key=vox vox=hang");
		}
		play_silence(1200); /* the 600 ms hang and the 250 ms hold run out */
	}
	EXPECT_EQ(show_line("tx_key"), "tx_key=vox vox=idle");

	ASSERT_EQ(settled_stops(bursts), (size_t)bursts);
	EXPECT_EQ(events(REFL_TCP, ZELK_MSG_TALKER_START).size(), (size_t)bursts);
	EXPECT_EQ(live_counter("a", "starts"), bursts);
	EXPECT_EQ(live_counter("a", "stops"), bursts);

	std::vector<heard_burst> heard = heard_bursts();
	std::vector<int16_t> captured = live_captured(&env);
	ASSERT_EQ(heard.size(), (size_t)bursts) << "one run of audio per transmission";
	for (int b = 0; b < bursts; b++) {
		/* The burst and the hang after it, not the silent hold. */
		EXPECT_GE(heard[b].packets, burst.size() / frame + 25) << "burst " << b;
		EXPECT_LE(heard[b].packets, burst.size() / frame + 35) << "burst " << b;
		ASSERT_LE(heard[b].at + burst.size() + frame, captured.size());
		std::vector<int16_t> got(captured.begin() + (long)heard[b].at,
				captured.begin() + (long)(heard[b].at + burst.size() + frame));
		size_t lag = 0;
		/* From the burst's first sample: the attack's frames were sent. */
		double corr = best_correlation(burst.data(), got.data(), burst.size(), frame, &lag);
		size_t head = 40 * 8;
		double head_corr = correlation_at(burst.data(), got.data(), head + lag, lag);
		printf("burst %d: %zu packets, correlation %.3f at %zu samples, first 40 ms %.3f\n", b,
				heard[b].packets, corr, lag, head_corr);
		EXPECT_GE(corr, 0.9) << "burst " << b << " is heard as written";
		listen_report r = listen_compare(burst.data(), burst.size(), got.data(), got.size(), frame);
		EXPECT_EQ(listen_faults(r, 0), "") << "burst " << b << ": " << listen_text(r);
		EXPECT_GE(head_corr, 0.9) << "burst " << b << " is heard from its first 40 ms";
	}
}

struct quiet_case {
	const char *name;
	std::vector<int16_t> audio;
};

void PrintTo(const quiet_case &c, std::ostream *os)
{
	*os << c.name;
}

std::vector<int16_t> noise(double dbfs)
{
	std::vector<int16_t> v(8000 * 4);
	noise_signal(v.data(), v.size(), dbfs, 11);
	return v;
}

std::vector<int16_t> digits_in_band(const char *keys)
{
	std::vector<int16_t> v(8000 * 2, 0);
	size_t at = 800 + 40;
	for (const char *k = keys; *k; k++, at += 1200)
		dtmf_signal(&v[at], 640, *k, -8, 0);
	return v;
}

class VoxIgnores : public PhoneKeying, public ::testing::WithParamInterface<quiet_case> {};

TEST_P(VoxIgnores, AudioWithoutTalk)
{
	open_a("tx_key = vox");
	play(GetParam().audio);
	play_silence(1000);
	usleep(200000);
	EXPECT_EQ(events(REFL_TCP, ZELK_MSG_TALKER_START).size(), 0u);
	EXPECT_EQ(events(REFL_UDP, ZELK_UDP_AUDIO).size(), 0u);
	EXPECT_EQ(live_counter("a", "starts"), 0);
	EXPECT_EQ(show_line("tx_key"), "tx_key=vox vox=idle");
}

INSTANTIATE_TEST_SUITE_P(Audio, VoxIgnores,
		::testing::Values(quiet_case{ "Silence", std::vector<int16_t>(8000 * 2, 0) },
				quiet_case{ "LowNoiseFloor", noise(-55) },
				quiet_case{ "NoiseAboveTheThreshold", noise(-32) },
				quiet_case{ "DtmfTones", digits_in_band("*99#1234") }),
		[](const ::testing::TestParamInfo<quiet_case> &i) { return std::string(i.param.name); });

TEST_F(PhoneKeying, DtmfSequencesOpenAndCloseWithoutTheDigitsBeingSent)
{
	open_a("tx_key = dtmf\ntx_hold = 0");
	std::vector<int16_t> burst = talk(1000);
	play_silence(100);
	for (char d : std::string("*99")) {
		digit(d, 80);
		play_silence(60);
	}
	EXPECT_EQ(live_counter("a", "starts"), 1) << "*99 opens";
	play(burst);
	digit('#', 80);
	EXPECT_EQ(live_counter("a", "stops"), 1) << "# closes";
	play_silence(500);

	ASSERT_EQ(settled_stops(1), 1u);
	EXPECT_EQ(events(REFL_TCP, ZELK_MSG_TALKER_START).size(), 1u);
	std::vector<int16_t> captured = live_captured(&env);
	/* The gap after the last 9, the talk, and the # as silence. */
	ASSERT_EQ(captured.size(), (size_t)(60 + 1000 + 80) * 8);
	EXPECT_LT(level_dbfs(&captured[(60 + 1000) * 8 + 80], 80 * 8 - 80), -50.0) << "the # is not heard";
	size_t lag = 0;
	double corr = best_correlation(burst.data(), &captured[60 * 8], burst.size(), frame, &lag);
	EXPECT_GE(corr, 0.9) << "the talk between the sequences is heard";
	listen_report r = listen_compare(burst.data(), burst.size(), &captured[60 * 8], burst.size() + frame, frame);
	EXPECT_EQ(listen_faults(r, 0), "") << listen_text(r);
}

TEST_F(PhoneKeying, AnIncompleteSequenceIsForgottenAfterThreeSeconds)
{
	open_a("tx_key = dtmf\ndtmf_key = 123\ndtmf_unkey = 123");
	digit('1', 60);
	digit('2', 60);
	play_silence(3000);
	digit('3', 60);
	EXPECT_EQ(live_counter("a", "starts"), 0) << "1 and 2 were forgotten";
	digit('1', 60);
	digit('2', 60);
	digit('3', 60);
	EXPECT_EQ(live_counter("a", "starts"), 1) << "the sequence keyed within 3 s opens";
	digit('1', 60);
	digit('2', 60);
	digit('3', 60);
	play_silence(500);
	EXPECT_EQ(live_counter("a", "stops"), 1) << "the same sequence closes";
}

struct mode_case {
	const char *name;
	const char *keys;
};

void PrintTo(const mode_case &c, std::ostream *os)
{
	*os << c.name;
}

class RadioKeyInEveryMode : public PhoneKeying, public ::testing::WithParamInterface<mode_case> {};

TEST_P(RadioKeyInEveryMode, OpensAndCloses)
{
	open_a(GetParam().keys);
	ASSERT_EQ(pbxhost_indicate(a, AST_CONTROL_RADIO_KEY), 0);
	play_silence(200);
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	play_silence(400);
	ASSERT_EQ(settled_stops(1), 1u);
	EXPECT_EQ(events(REFL_TCP, ZELK_MSG_TALKER_START).size(), 1u);
	EXPECT_EQ(events(REFL_UDP, ZELK_UDP_AUDIO).size(), 10u) << "200 ms of audio while keyed";

	/* A hang-up while talking still stops the talker. */
	ASSERT_EQ(pbxhost_indicate(a, AST_CONTROL_RADIO_KEY), 0);
	hangup(a);
	EXPECT_EQ(settled_stops(2), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, RadioKeyInEveryMode,
		::testing::Values(mode_case{ "Radio", "" }, mode_case{ "Vox", "tx_key = vox" },
				mode_case{ "Dtmf", "tx_key = dtmf" }),
		[](const ::testing::TestParamInfo<mode_case> &i) { return std::string(i.param.name); });

} // namespace
