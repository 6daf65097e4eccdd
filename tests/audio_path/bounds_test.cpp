/* What keeps a link's traffic in bounds whatever its two sides do: the
 * transmit time-out for every way of keying, the loop guard and the
 * real-time cap on patched links, FEC data in what the defaults send, and
 * a reflector that floods the link with talker messages or bad datagrams. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk/frame.h"
}
#include "live_fixture.h"
#include "protocol.h"
#include "speech_signal.h"

namespace {

const int frame = 160;

std::vector<int16_t> talk(int ms)
{
	std::vector<int16_t> v((size_t)ms * 8 + 1000);
	speech_signal(v.data(), v.size(), 12000.0);
	return std::vector<int16_t>(v.begin() + 1000, v.end());
}

class Bounds : public LiveDriver {
      protected:
	pbxhost_chan *a = NULL;

	/* Writes samples in 20 ms frames, each after moving the host's
	 * monotonic clock on by step_ms: 20, as a PBX side at real time would,
	 * or more, to reach a deadline in few frames. */
	void play(const std::vector<int16_t> &samples, int step_ms = 20)
	{
		for (size_t at = 0; at + frame <= samples.size(); at += frame) {
			pbxhost_clock_advance_monotonic_ms(step_ms);
			pbxhost_write_voice(a, &samples[at], frame);
		}
	}

	void digits(const char *sequence)
	{
		for (const char *d = sequence; *d; d++) {
			pbxhost_digit_begin(a, *d);
			pbxhost_digit_end(a, *d, 80);
		}
	}

	/* Waits for the next event of login's of type after from; its index
	 * + 1, or 0 when none came within 5 s. */
	uint64_t wait_event(const char *login, int transport, uint16_t type, uint64_t from)
	{
		refl_match m = live_match(login, REFL_RX, transport, type);
		refl_event ev;
		return refl_wait_event(env.refl, &m, from, 5000, &ev) == 0 ? ev.index + 1 : 0;
	}

	std::string show()
	{
		return live_cmd("zelk show");
	}
};

enum keying { RADIO, VOX, DTMF };

struct timeout_case {
	keying mode;
	const char *keys;
};

void PrintTo(const timeout_case &c, std::ostream *os)
{
	*os << c.keys;
}

class TxTimeout : public Bounds, public ::testing::WithParamInterface<timeout_case> {
      protected:
	void key()
	{
		switch (GetParam().mode) {
		case RADIO:
			pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
			break;
		case VOX:
			play(talk(200));
			break;
		case DTMF:
			digits("*99");
			break;
		}
	}

	/* Lets go of the key: for voice keying, silence until its hang has
	 * run out. */
	void release()
	{
		switch (GetParam().mode) {
		case RADIO:
			pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
			break;
		case VOX:
			for (int i = 0; i < 6; i++)
				play(std::vector<int16_t>(frame, 0), 1000);
			break;
		case DTMF:
			digits("#");
			break;
		}
	}
};

/* The transmission ends at tx_timeout however it was keyed; while the key
 * stays held nothing goes out, and only a release and a new key start the
 * next one. */
TEST_P(TxTimeout, EndsTheTransmissionUntilTheKeyIsReleased)
{
	std::string keys = std::string("tx_timeout = 10\ntx_hold = 0\nvox_hang = 5000\ntx_key = ") + GetParam().keys;
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "nodea", 91, keys.c_str())), 0);
	a = open("a", "NODEA", 91);
	ASSERT_TRUE(a);
	uint64_t mark = refl_event_mark(env.refl);
	key();
	ASSERT_TRUE(wait_event("NODEA", REFL_TCP, ZELK_MSG_TALKER_START, mark)) << "keyed";

	/* Ten seconds of talk, a frame a second: voice keying's hang never
	 * runs out. */
	std::vector<int16_t> voice = talk(1000);
	for (int s = 0; s < 11; s++)
		play(std::vector<int16_t>(voice.begin() + s * frame, voice.begin() + (s + 1) * frame), 1000);
	ASSERT_TRUE(wait_event("NODEA", REFL_TCP, ZELK_MSG_TALKER_STOP, mark)) << "ended at tx_timeout";
	uint64_t flushed = wait_event("NODEA", REFL_UDP, ZELK_UDP_FLUSH, mark);
	ASSERT_TRUE(flushed);
	EXPECT_NE(show().find("[tx timed out: release the key]"), std::string::npos) << show();
	EXPECT_EQ(live_counter("a", "timeouts"), 1);

	/* The key still held: a second of talk sends nothing. */
	play(voice);
	EXPECT_EQ(count_events("NODEA", REFL_RX, REFL_UDP, ZELK_UDP_AUDIO, flushed), 0u);
	EXPECT_EQ(count_events("NODEA", REFL_RX, REFL_TCP, ZELK_MSG_TALKER_START, flushed), 0u);

	release();
	for (int i = 0; i < 250 && show().find("tx timed out") != std::string::npos; i++)
		usleep(20000);
	EXPECT_EQ(show().find("tx timed out"), std::string::npos) << "released";
	uint64_t again = refl_event_mark(env.refl);
	key();
	EXPECT_TRUE(wait_event("NODEA", REFL_TCP, ZELK_MSG_TALKER_START, again)) << "a new transmission";
}

INSTANTIATE_TEST_SUITE_P(Keying, TxTimeout,
		::testing::Values(timeout_case{ RADIO, "radio" }, timeout_case{ VOX, "vox" },
				timeout_case{ DTMF, "dtmf" }),
		[](const ::testing::TestParamInfo<timeout_case> &info) { return std::string(info.param.keys); });

/* Patches made by the dial plan: extension <name> of [patches] dials
 * ZELK/<to>; originate starts ZELK/<from> into it. */
class Patched : public Bounds {
      protected:
	void patch(const char *from, const char *from_login, uint32_t from_tg, const char *to, const char *to_login,
			uint32_t to_tg)
	{
		uint64_t since = refl_event_mark(env.refl);
		ASSERT_EQ(live_cmd(std::string("channel originate ZELK/") + from + " extension to" + to + "@patches"),
				"");
		ASSERT_EQ(live_wait_connected(&env, from, from_login, from_tg, since), 0);
		ASSERT_EQ(live_wait_connected(&env, to, to_login, to_tg, since), 0);
		ASSERT_TRUE(pbxhost_log_wait((std::string("joined bridge with ZELK/") + to).c_str(), 5000))
				<< live_log_text();
	}

	void plan(const std::vector<std::string> &targets)
	{
		std::string text = "[patches]\n";
		for (const std::string &t : targets)
			text += "exten => to" + t + ",1,Dial(ZELK/" + t + ")\n";
		ASSERT_EQ(live_write_file(&env, "extensions.conf", text.data(), text.size()), 0);
		ASSERT_EQ(live_cmd("dialplan reload"), "Dialplan reloaded.\n");
	}

	/* Plays two seconds of speech into tg from the reflector. */
	void play_into(uint32_t tg)
	{
		std::vector<int16_t> sent = talk(2000);
		std::string wav = live_write_wav(&env, "speech.wav", sent);
		ASSERT_FALSE(wav.empty());
		ASSERT_EQ(refl_play_wav(env.refl, tg, wav.c_str()), 100);
	}
};

/* Two links on one talk group bridged together would send everything back
 * to it: neither transmits, the first refusal is logged once per channel.
 * They start on two groups, as a patch should, and a later settg makes
 * the loop. */
TEST_F(Patched, TheLoopGuardRefusesTwoLinksOnOneGroup)
{
	ASSERT_EQ(live_write_conf(&env,
				  live_section(&env, "net1", "nodea", 91) + live_section(&env, "net2", "nodeb", 92)),
			0);
	plan({ "net2" });
	patch("net1", "NODEA", 91, "net2", "NODEB", 92);
	EXPECT_EQ(live_cmd("zelk settg net2 91").find("No such"), std::string::npos);
	ASSERT_EQ(refl_wait_client(env.refl, "NODEB", REFL_WAIT_TG, 91, 5000), 0);

	uint64_t mark = refl_event_mark(env.refl);
	play_into(91);
	usleep(500000); /* long enough for a key to show */
	for (const char *login : { "NODEA", "NODEB" }) {
		EXPECT_EQ(count_events(login, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_START, mark), 0u) << login;
		EXPECT_EQ(count_events(login, REFL_RX, REFL_UDP, ZELK_UDP_AUDIO, mark), 0u) << login;
	}
	EXPECT_EQ(live_log_count("(loop guard)"), 2) << live_log_text();
	EXPECT_GE(live_counter("net1", "loop_refused"), 1);
	EXPECT_TRUE(live_log_has("ZELK/net1-")) << "the refusal names the channels";
}

/* A ring of two patches over two groups (a on 91 with b on 92, c on 92
 * with d on 91) feeds itself: no node sends faster than real time plus the
 * burst, and tx_timeout ends the ring. */
TEST_F(Patched, ARingRunsAtRealTimeAndEndsAtTheTimeOut)
{
	const char *const logins[] = { "NODEA", "NODEB", "NODEC", "NODE1" };
	/* Long enough for the ring to be measured at real time, short enough
	 * for one step of the clock to reach it within the links' heartbeat. */
	const char *const timeout = "tx_timeout = 10\n";
	ASSERT_EQ(live_write_conf(&env,
				  live_section(&env, "ra", "nodea", 91, timeout) +
						  live_section(&env, "rb", "nodeb", 92, timeout) +
						  live_section(&env, "rc", "nodec", 92, timeout) +
						  live_section(&env, "rd", "node1", 91, timeout)),
			0);
	plan({ "rb", "rd" });
	patch("ra", "NODEA", 91, "rb", "NODEB", 92);
	patch("rc", "NODEC", 92, "rd", "NODE1", 91);

	uint64_t mark = refl_event_mark(env.refl);
	int64_t began = live_mono_ms();
	play_into(91);
	sleep(2);
	/* Counted after the span is measured: whatever arrives in between only
	 * adds to the count. */
	int64_t span_ms = live_mono_ms() - began;
	bool ring = false;
	for (const char *login : logins) {
		size_t sent = count_events(login, REFL_RX, REFL_UDP, ZELK_UDP_AUDIO, mark);
		printf("ring: %s sent %zu datagrams in %lld ms (%.1f a second)\n", login, sent, (long long)span_ms,
				sent * 1000.0 / (double)span_ms);
		EXPECT_LE(sent, (size_t)(span_ms / 20 + 25)) << login << ": real time and the burst at most";
		ring = ring || (login == logins[0] && sent > 100);
	}
	EXPECT_TRUE(ring) << "the ring carried the talk on";

	uint64_t ended = refl_event_mark(env.refl);
	pbxhost_clock_advance_monotonic_ms(10000);
	for (const char *login : logins)
		EXPECT_TRUE(wait_event(login, REFL_TCP, ZELK_MSG_TALKER_STOP, ended)) << login << " timed out";
	/* Quiet for a second within ten: the ring is over. */
	refl_match audio = live_match(NULL, REFL_RX, REFL_UDP, ZELK_UDP_AUDIO);
	uint64_t quiet_from = refl_event_mark(env.refl);
	for (int i = 0; i < 10; i++) {
		quiet_from = refl_event_mark(env.refl);
		sleep(1);
		if (refl_count(env.refl, &audio, quiet_from) == 0)
			break;
	}
	EXPECT_EQ(refl_count(env.refl, &audio, quiet_from), 0u) << "no audio a second long";
	for (const char *login : logins)
		EXPECT_EQ(count_events(login, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_START, ended), 0u) << login;
}

/* At the default settings the stream carries FEC data: the reflector
 * decodes each audible packet's FEC data with a fresh decoder. */
TEST_F(Bounds, TheDefaultsSendFecData)
{
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "nodea", 91)), 0);
	a = open("a", "NODEA", 91);
	ASSERT_TRUE(a);
	refl_capture_start(env.refl, 91);
	uint64_t mark = refl_event_mark(env.refl);
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	play(talk(3000));
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	ASSERT_TRUE(wait_event("NODEA", REFL_TCP, ZELK_MSG_TALKER_STOP, mark));
	ASSERT_TRUE(wait_event("NODEA", REFL_UDP, ZELK_UDP_FLUSH, mark));

	int audible = 0, with_fec = 0;
	ASSERT_EQ(refl_capture_fec(env.refl, &audible, &with_fec), 0);
	printf("FEC data in %d of %d audible packets\n", with_fec, audible);
	EXPECT_GE(audible, 100);
	EXPECT_GE(with_fec * 10, audible * 9) << "FEC data in at least 90 % of the audible packets";
}

/* A reflector that floods the link: 100,000 talker starts, each ending
 * the talk before, and datagrams the link cannot take. The log gets the
 * allowance of 20 lines while the clock stands still, and then one a
 * second; zelk show counts everything. */
TEST_F(Bounds, AFloodingReflectorCannotFloodTheLog)
{
	const int messages = 100000;
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "nodea", 91)), 0);
	a = open("a", "NODEA", 91);
	ASSERT_TRUE(a);
	int zelk_before = live_log_count("ZELK");
	pbxhost_clock_hold();

	for (int i = 0; i < messages; i++) {
		char callsign[16];
		snprintf(callsign, sizeof(callsign), "FLOOD%d", i % 2);
		ASSERT_EQ(refl_inject_talker(env.refl, "NODEA", ZELK_MSG_TALKER_START, 91, (const uint8_t *)callsign,
					  strlen(callsign)),
				0);
	}
	std::vector<uint8_t> oversized(600, 0xfc);
	ASSERT_EQ(refl_inject_audio(env.refl, "NODEA", 1, oversized.data(), oversized.size()), 0);
	ASSERT_EQ(refl_inject_audio(env.refl, "NODEA", 2, oversized.data(), 0), 0);

	std::string want = "selected=" + std::to_string(messages);
	for (int i = 0; i < 1500 && show().find(want) == std::string::npos; i++)
		usleep(20000);
	ASSERT_NE(show().find(want), std::string::npos) << show();
	for (int i = 0; i < 250 && live_counter("a", "rx_bad_datagrams") < 2; i++)
		usleep(20000);
	EXPECT_EQ(live_counter("a", "rx_bad_datagrams"), 2) << "the oversized and the empty packet";

	int logged = live_log_count("ZELK") - zelk_before;
	printf("log lines per %d talker messages: %d\n", messages, logged);
	EXPECT_LE(logged, 20) << live_log_text();
	EXPECT_GE(live_counter("a", "talker"), messages) << "the lines held back are counted";
}

} // namespace
