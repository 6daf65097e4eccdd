/* Command dispatch: the longest matching entry runs, usage and failure
 * replies, unknown commands and the host's own replies. */
#include "host_fixture.h"

#include <sstream>

// Sends command lines to a running host and compares the replies, mostly as whole texts, so a
// changed blank or line end fails here. Each test gets a fresh host with the test module loaded,
// so counters and the verbose level start anew. Replies come back through run(); what the host
// logs is read with log_text() or awaited with pbxhost_log_wait(). Rows of a table share one host
// and run in order.
class Cli : public HostTest {
      protected:
	void SetUp() override
	{
		// The base must go first: it makes the directories and starts the host that the module is
		// then loaded into.
		HostTest::SetUp();
		ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	}
};

/* A word that takes the hint past the PBX's 79 bytes, and what is left of
 * it after "core show ". */
#define LONG_WORD "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
// The PBX's 79 bytes less the 10 of "core show " leave 69 letters, so the closing " x" of the
// command never reaches the hint.
#define LONG_WORD_CUT "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"

TEST_F(Cli, HandlerResultsAndUnknownCommands)
{
	// Words match in any letter case and with any run of blanks between them. A failing handler's
	// own output comes first, and the host adds its "failed" line after it.
	static const struct {
		const char *line;
		const char *reply;
	} cases[] = {
		{ "testmod loads", "loads=1 channels=0\n" },
		{ "TESTMOD   loads", "loads=1 channels=0\n" },
		{ "testmod fail", "failing as asked\nCommand 'testmod fail' failed.\n" },
		{ "testmod", "Usage: testmod loads|fail|conf <file> <section> <key>\n" },
		{ "testmod loads extra", "Usage: testmod loads|fail|conf <file> <section> <key>\n" },
		{ "nosuch thing",
				"No such command 'nosuch thing' (type 'core show help nosuch thing' for other possible commands)\n" },
		{ "core show", "No such command 'core show' (type 'core show help core show' for other possible commands)\n" },
		/* The hint keeps the leading words some command of one word more
		 * shares, and one word past them, as the PBX's own does. */
		{ "nosuch a b c d",
				"No such command 'nosuch a b c d' (type 'core show help nosuch a' for other possible "
				"commands)\n" },
		{ "core nosuch a b",
				"No such command 'core nosuch a b' (type 'core show help core nosuch a' for other possible "
				"commands)\n" },
		{ "CORE SHOW nosuch x",
				"No such command 'CORE SHOW nosuch x' (type 'core show help CORE SHOW nosuch x' for other "
				"possible commands)\n" },
		{ "zelk eq hub set rx_gain=0",
				"No such command 'zelk eq hub set rx_gain=0' (type 'core show help zelk eq' for other possible "
				"commands)\n" },
		{ "core show " LONG_WORD " x",
				"No such command 'core show " LONG_WORD
				" x' (type 'core show help core show " LONG_WORD_CUT
				"' for other possible commands)\n" },
		{ "", "" },
		{ "core set verbose 3", "Console verbose was OFF and is now 3.\n" },
		{ "core set verbose 0", "Console verbose was 3 and is now OFF.\n" },
		{ "core set verbose loud",
				"Usage: core set verbose <level>\n"
				"       Sets level of verbose messages to be displayed.\n"
				"       0 or off means no messages should be displayed.\n" },
		{ "module load nosuch.so",
				"Unable to load module nosuch.so\nCommand 'module load nosuch.so' failed.\n" },
		{ "module unload nosuch.so",
				"Unable to unload resource nosuch.so\nCommand 'module unload nosuch.so' failed.\n" },
		{ "channel request hangup TEST/none", "TEST/none is not a known channel\n" },
	};
	// Order matters: the row that sets verbose back to 0 expects to find the 3 left by the row
	// before the last, and the first one expects OFF.
	for (auto &c : cases)
		EXPECT_EQ(run(c.line), c.reply) << c.line;
}

/* What the remote console gets for Tab: the longest common beginning of the
 * matches, the matches sorted without duplicates, then the end marker. */
TEST_F(Cli, CompletesCommandWordsAndWhatHandlersOffer)
{
	// With several matches the first field is what they share: "core s" gives "s" and then the
	// three words. When they share nothing it is empty, so the reply begins with a blank. A single
	// match appears twice, and no match leaves the end marker alone.
	static const struct {
		const char *line, *word, *reply;
	} cases[] = {
		{ "co", "co", "core core _EOF_" },
		{ "core s", "s", "s set show stop _EOF_" },
		{ "CORE SHOW ", "", " channels help settings version _EOF_" },
		{ "h", "h", "host host _EOF_" },
		{ "testmod ", "", " conf fail loads poke queue _EOF_" },
		{ "testmod LO", "LO", "loads loads _EOF_" },
		{ "testmod loads ", "", "_EOF_" },
		{ "nosuch ", "", "_EOF_" },
		{ "_", "_", "_EOF_" },
	};
	for (auto &c : cases) {
		// Both arguments are quoted: the line holds blanks, and a blank at its end asks for the
		// next word, while an empty word must still arrive as an argument.
		std::string line = std::string("_command matchesarray \"") + c.line + "\" \"" + c.word + "\"";
		EXPECT_EQ(run(line.c_str()), c.reply) << line;
	}
	EXPECT_EQ(run("_command matchesarray \"core \""),
			"Usage: _command matchesarray \"<line>\" text \n"
			"       This function is used internally to help with command completion and should.\n"
			"       never be called by the user directly.\n");
	EXPECT_EQ(run("core show help _command").find("matchesarray"), std::string::npos) << "hidden from help";
}

/* "core show help" as the PBX's: a topic naming one command exactly shows
 * its usage; any other lists the commands that begin with it. */
TEST_F(Cli, HelpShowsTheUsageOfACommandAndListsTheRest)
{
	// "testmod" is both a command and the beginning of others such as "testmod poke". The exact
	// name wins, so the next check gets one usage text and no list.
	EXPECT_EQ(run("core show help testmod poke"), "Usage: testmod poke <channel> <slot>\n");
	std::string list = run("core show help testmod");
	EXPECT_EQ(list, "Usage: testmod loads|fail|conf <file> <section> <key>\n") << "testmod itself is a command";
	// "testm" names no command, so this one gives the list.
	list = run("core show help testm");
	char row[64];
	// The name is padded to 30 columns, then come 4 more characters. The description after them is
	// left unchecked.
	snprintf(row, sizeof(row), "%-30s -- ", "testmod");
	EXPECT_EQ(list.compare(0, strlen(row), row), 0) << list;
	// The leading newline ties the match to the start of a row, so the name cannot be found inside
	// a description.
	snprintf(row, sizeof(row), "\n%-30s -- ", "testmod poke");
	EXPECT_NE(list.find(row), std::string::npos) << list;
	EXPECT_EQ(run("core show help nosuch thing"), "No such command 'nosuch thing'.\n");
}

TEST_F(Cli, QuotesGroupAWord)
{
	write_conf("q.conf", "[my hub]\nhost = quoted\n");
	EXPECT_EQ(run("testmod conf q.conf \"my hub\" host"), "host=quoted\n");
	// Without quotes the section falls into two words, which makes four arguments where the
	// command takes three.
	EXPECT_EQ(run("testmod conf q.conf my hub host"), "Usage: testmod loads|fail|conf <file> <section> <key>\n");
}

TEST_F(Cli, SettingsShowDirectoriesAtColumn32)
{
	std::istringstream out(run("core show settings"));
	std::string line, conf_line;
	int directories = 0;
	while (std::getline(out, line)) {
		directories |= line == "* Directories";
		// Searching backwards from position 0 can only match at the start, which makes this a
		// prefix test.
		if (line.rfind("  Configuration directory:", 0) == 0)
			conf_line = line;
	}
	EXPECT_TRUE(directories);
	EXPECT_EQ(conf_line, "  Configuration directory:     " + etc);
	// Offsets count from 0: 26 characters of label and 5 blanks put the value at offset 31, the
	// 32nd column.
	EXPECT_EQ(conf_line.find(etc), 31u) << "value starts in column 32";
}

TEST_F(Cli, VerboseLinesFollowTheLevel)
{
	run("core set verbose 2");
	pbxhost_log_clear();
	struct pbxhost_chan *quiet = pbxhost_call("TEST/quiet", PBXHOST_MANUAL);
	// The two calls use different names, so a line from this channel cannot satisfy the wait for
	// the other one.
	EXPECT_EQ(log_text().find("TEST/quiet: channel made"), std::string::npos) << "level 3 line shown at level 2";
	pbxhost_hangup(quiet);
	run("core set verbose 3");
	struct pbxhost_chan *c = pbxhost_call("TEST/loud", PBXHOST_MANUAL);
	EXPECT_TRUE(pbxhost_log_wait("    -- TEST/loud: channel made", 1000)) << log_text();
	pbxhost_hangup(c);
}

TEST_F(Cli, LogLinesCarryLevelThreadPlaceAndFunction)
{
	pbxhost_log_clear();
	// A refused request yields no channel, so there is nothing to hang up.
	EXPECT_EQ(pbxhost_call("TEST/fail", PBXHOST_MANUAL), nullptr);
	std::string text = log_text();
	// The line is checked in pieces because the time, the thread and the source line number
	// between them vary.
	EXPECT_NE(text.find("] WARNING["), std::string::npos) << text;
	EXPECT_NE(text.find("]: test_module.cpp:"), std::string::npos) << text;
	EXPECT_NE(text.find(" test_request: TEST/fail: refusing as asked\n"), std::string::npos) << text;
	FILE *f = fopen((log + "/messages").c_str(), "r");
	ASSERT_NE(f, nullptr);
	char buf[4096];
	// One byte is kept for the terminator, and the line has to lie within the first 4095 bytes of
	// the file.
	size_t n = fread(buf, 1, sizeof(buf) - 1, f);
	buf[n] = '\0';
	fclose(f);
	EXPECT_NE(std::string(buf).find("TEST/fail: refusing as asked"), std::string::npos)
			<< "log file holds the line too";
}
