/* The reflector program's play option heard through the module: the
 * program started as a user starts it, with lower-case logins in its user
 * file and a WAV file to play, and a ZELK channel of the stand-in host
 * that only listens on that talk group. What the channel gives the PBX is
 * the file. */
#include <gtest/gtest.h>

#include <unistd.h>

extern "C" {
#include "asterisk/frame.h"
}
#include "listen.h"
#include "live_fixture.h"
#include "program_run.h"
#include "speech_signal.h"

namespace {

const size_t frame = 160;

class PlayHeard : public LiveDriver {
      protected:
	program reflector;
	std::string users, wav;

	void TearDown() override
	{
		LiveDriver::TearDown();
		if (reflector.pid > 0)
			program_stop(&reflector);
		unlink(users.c_str());
	}
};

TEST_F(PlayHeard, TheChannelDeliversTheFileAsTheTalkerSpoke)
{
	std::vector<int16_t> sent(100 * frame); /* two seconds */
	speech_signal(sent.data(), sent.size(), 10000.0);
	wav = live_write_wav(&env, "speech.wav", sent);
	ASSERT_FALSE(wav.empty());
	users = write_temp_file("nodeb " LIVE_PASSWORD "\n");
	ASSERT_TRUE(program_run(
			&reflector, { "-u", users, "-p", "0", "--play", wav, "--tg", "91", "--callsign", "PLAYBACK" }));
	unsigned port = program_port(&reflector);
	ASSERT_GT(port, 0u) << reflector.seen;

	/* The section as a user writes it, for the program's port. */
	live_env at_program = env;
	at_program.port = (uint16_t)port;
	ASSERT_EQ(live_write_conf(&env, live_section(&at_program, "l", "nodeb", 91)), 0);
	pbxhost_chan *c = pbxhost_call("ZELK/l", PBXHOST_LISTEN);
	ASSERT_TRUE(c);
	chans.push_back(c);

	std::vector<seen_frame> all;
	int64_t end = live_mono_ms() + 15000;
	while (live_mono_ms() < end && !count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY)) {
		pbxhost_wait_frames(c, 1, 50);
		std::vector<seen_frame> got = take_frames(c);
		all.insert(all.end(), got.begin(), got.end());
	}
	ASSERT_TRUE(program_wait_output(&reflector, "played 100 frame(s) into talk group 91", 5000)) << reflector.seen;
	EXPECT_NE(reflector.seen.find("NODEB <- SelectTG(106) tg=91"), std::string::npos)
			<< "the driver's login matched the file's lower-case one: " << reflector.seen;
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_KEY), 1);
	EXPECT_EQ(count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY), 1);
	std::vector<int16_t> heard;
	for (const seen_frame &f : all)
		if (f.type == AST_FRAME_VOICE)
			heard.insert(heard.end(), f.pcm.begin(), f.pcm.end());
	ASSERT_GE(heard.size(), sent.size()) << "the whole file is heard";
	listen_report r = listen_compare(sent.data(), sent.size(), heard.data(), heard.size(), 25 * frame);
	double level_sent = level_dbfs(sent.data(), sent.size());
	double level_heard = level_dbfs(heard.data(), heard.size());
	printf("played file heard: %s; level %.1f dBFS sent, %.1f heard\n", listen_text(r).c_str(), level_sent,
			level_heard);
	EXPECT_EQ(listen_faults(r, live_counter("l", "plc")), "") << listen_text(r);
	EXPECT_GT(r.correlation, 0.8);
	/* What is heard holds the receive hold's silence after the file. */
	EXPECT_NEAR(level_heard, level_sent, 3.0);
	EXPECT_NE(live_cmd("zelk show").find("PLAYBACK"), std::string::npos) << live_cmd("zelk show");
}

} // namespace
