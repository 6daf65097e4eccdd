/* The zelk-reflector program as a user runs it: a user file, port 0, the
 * event lines on standard output, a clean stop on SIGTERM, and a WAV file
 * played into a talk group. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "program_run.h"
#include "protocol.h"
#include "test_client.h"

namespace {

/* A tenth of a second of silence in any PCM format. */
std::string write_wav_of_format(uint32_t rate, uint16_t channels, uint16_t bits)
{
	// The size is fixed at 1600 bytes whatever the format: 0.1 s at 8000 Hz mono 16-bit, but 400
	// sample pairs, about 9 ms, at 44100 Hz stereo. The length does not matter to the callers,
	// whose files are refused for their format.
	return write_pcm_wav(rate, channels, bits, std::vector<uint8_t>(1600));
}

/* The user file is written as people write it, in lower case; nodes send
 * their login in upper case. */
TEST(ReflectorProgram, ServesTheUsersOfItsFileAndLogsToStandardOutput)
{
	// A comment line, an empty line, a tab as separator and a comment after an entry are all in
	// here, so the count of 2 users below shows that just the real entries are taken.
	std::string users = write_temp_file("# test accounts\nalpha secret-a\n\nbravo\tsecret-b  # trailing comment\n");
	program p;
	// Port 0 lets the system pick a free port, so runs side by side do not collide.
	ASSERT_TRUE(program_run(&p, { "-u", users, "-p", "0" }));
	unsigned port = program_port(&p);
	ASSERT_GT(port, 0u) << p.seen;
	EXPECT_NE(p.seen.find("(TCP and UDP), 2 user(s)\n"), std::string::npos) << p.seen;

	test_client c{ -1, -1, 0, 0, {} };
	EXPECT_TRUE(client_join(&c, (uint16_t)port, "BRAVO", "secret-b", 9)) << "the driver's upper-case login";
	EXPECT_TRUE(program_wait_output(&p, "BRAVO <- SelectTG(106) tg=9", 10000)) << p.seen;
	test_client d{ -1, -1, 0, 0, {} };
	EXPECT_TRUE(client_join(&d, (uint16_t)port, "Alpha", "secret-a", 9)) << "any case";
	// Both passwords contain the word secret, so one search of the output gathered so far covers
	// the two.
	EXPECT_EQ(p.seen.find("secret"), std::string::npos) << "passwords never reach the log";
	client_close(&c);
	client_close(&d);

	// Stopped before the last search, because the closing line is printed on the way out.
	EXPECT_EQ(program_stop(&p), 0);
	EXPECT_NE(p.seen.find("zelk-reflector: stopped\n"), std::string::npos) << p.seen;
	unlink(users.c_str());
}

TEST(ReflectorProgram, RefusesBadFilesAndOptions)
{
	std::string stereo = write_wav_of_format(44100, 2, 16);
	std::string eight_bit = write_wav_of_format(8000, 1, 8);
	struct {
		const char *users;
		std::vector<std::string> args;
		int status;
		std::string says;
	} cases[] = {
		{ "alpha secret-a\nbravo\n", {}, 1, ":2: expected \"login password\"" },
		{ "alpha a\nbravo b\nALPHA c\n", {}, 1,
				":3: login ALPHA given twice (logins match without regard to case)" },
		{ "alpha a\n", { "--play", stereo }, 2, "--play and --tg go together" },
		{ "alpha a\n", { "--tg", "9" }, 2, "--play and --tg go together" },
		{ "alpha a\n", { "--play", stereo, "--tg", "0" }, 2, "bad talk group: 0 (1 to 4294967295)" },
		{ "alpha a\n", { "--play", stereo, "--tg", "9", "--callsign", "TWO WORDS" }, 2,
				"bad callsign: TWO WORDS" },
		{ "alpha a\n", { "--play", stereo, "--tg", "9" }, 1,
				stereo + " is PCM, 44100 Hz, 2 channel(s), 16-bit; only 8000 Hz mono 16-bit PCM plays" },
		{ "alpha a\n", { "--play", eight_bit, "--tg", "9" }, 1,
				eight_bit + " is PCM, 8000 Hz, 1 channel(s), 8-bit; only 8000 Hz mono 16-bit PCM plays" },
		{ "alpha a\n", { "--play", "/nonexistent.wav", "--tg", "9" }, 1,
				"cannot open /nonexistent.wav: No such file or directory" },
	};
	for (auto &k : cases) {
		std::string users = write_temp_file(k.users);
		// These options are good by themselves, so what a case adds, in its user file or its args,
		// is the one reason to refuse.
		std::vector<std::string> args = { "-u", users, "-p", "0" };
		args.insert(args.end(), k.args.begin(), k.args.end());
		program p;
		ASSERT_TRUE(program_run(&p, args));
		EXPECT_EQ(program_exit_status(&p), k.status) << k.says;
		EXPECT_NE(p.seen.find(k.says), std::string::npos) << p.seen;
		EXPECT_EQ(p.seen.find("listening"), std::string::npos) << "stops before serving: " << p.seen;
		unlink(users.c_str());
	}
	unlink(stereo.c_str());
	unlink(eight_bit.c_str());
}

/* Waits for the next TalkerStart or TalkerStop, counting the datagrams
 * that come before it. */
bool next_talker(test_client *c, uint16_t *type, std::string *callsign, int *datagrams)
{
	*datagrams = 0;
	// Each turn counts as 20 ms even when a message cuts it short, so this is a limit of 500 turns
	// and at most about 10 s.
	for (int64_t waited = 0; waited < 10000; waited += 20) {
		std::vector<uint8_t> d;
		// Datagrams are drained without waiting; the time of a turn is spent in the TCP receive
		// below.
		while (client_recv_datagram(c, &d, 0))
			++*datagrams;
		test_msg m;
		if (!client_recv(c, &m, 20))
			continue;
		if (m.type != ZELK_MSG_TALKER_START && m.type != ZELK_MSG_TALKER_STOP)
			continue;
		uint32_t tg = 0;
		char call[64];
		// A message that does not parse or names a group other than 9 ends the wait at once, so
		// the caller's ASSERT fails there instead of after the full wait.
		if (!zelk_parse_talker_msg(m.payload.data(), m.payload.size(), &tg, call, sizeof call) || tg != 9)
			return false;
		*type = m.type;
		*callsign = call;
		return true;
	}
	return false;
}

/* Played as a talker, in a loop: each round is a TalkerStart with the
 * callsign, the file's frames, a TalkerStop. */
TEST(ReflectorProgram, PlaysAWavIntoATalkGroupAsATalker)
{
	std::string users = write_temp_file("bravo secret-b\n");
	std::string tone = write_tone_wav(10);
	program p;
	ASSERT_TRUE(program_run(
			&p, { "-u", users, "-p", "0", "--play", tone, "--tg", "9", "--callsign", "W1AW/R", "--loop" }));
	unsigned port = program_port(&p);
	ASSERT_GT(port, 0u) << p.seen;
	test_client c{ -1, -1, 0, 0, {} };
	ASSERT_TRUE(client_join(&c, (uint16_t)port, "BRAVO", "secret-b", 9));
	// Two rounds are needed to show that the loop starts over with a new TalkerStart.
	for (int round = 0; round < 2; round++) {
		uint16_t type = 0;
		std::string callsign;
		int datagrams = 0;
		ASSERT_TRUE(next_talker(&c, &type, &callsign, &datagrams)) << p.seen;
		EXPECT_EQ(type, ZELK_MSG_TALKER_START) << "round " << round;
		EXPECT_EQ(callsign, "W1AW/R");
		// The count starts from zero in each call, so this one covers just the frames between the
		// TalkerStart and the TalkerStop.
		ASSERT_TRUE(next_talker(&c, &type, &callsign, &datagrams)) << p.seen;
		EXPECT_EQ(type, ZELK_MSG_TALKER_STOP);
		EXPECT_EQ(datagrams, 10) << "every frame of the file in round " << round;
	}
	client_close(&c);
	// The file is still looping here, so a status of 0 also shows that playing does not hold up
	// the stop.
	EXPECT_EQ(program_stop(&p), 0);
	EXPECT_NE(p.seen.find("zelk-reflector: playing " + tone + " into talk group 9 as W1AW/R\n"), std::string::npos)
			<< p.seen;
	EXPECT_NE(p.seen.find("zelk-reflector: played 10 frame(s) into talk group 9\n"), std::string::npos) << p.seen;
	unlink(users.c_str());
	unlink(tone.c_str());
}

} // namespace
