/* Every operator command's output, byte for byte, and its failures, as the
 * host's command line prints them: a failing handler's own message followed
 * by the host's "Command '...' failed." line, the usage text for a wrong
 * word count. */
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio.h"
#include "live_fixture.h"

namespace {

#define DASH "\xe2\x80\x94"

const char usage_settg[] = "zelk settg <section> <tg>\n"
			   "       Switch <section>'s reflector TG live (temporary; reverts to the\n"
			   "       configured TG on 'zelk revert', 'up', tg_timeout, or reconnect).\n";
const char usage_revert[] = "zelk revert <section>\n"
			    "       Return <section> to its configured (default) TG.\n";
const char usage_down[] = "zelk down <section>\n"
			  "       Drop <section>'s reflector link and hold it down (no reconnect\n"
			  "       until 'zelk up').\n";
const char usage_up[] = "zelk up <section>\n"
			"       Bring <section>'s reflector link back up on the default TG.\n";
const char usage_eq[] =
		"Usage: zelk eq <section> clear\n"
		"       zelk eq <section> set <dir>_gain=.. <dir>_agc=0|1 <dir>_agc_target=..\n"
		"                              <dir>_lim=.. <dir>_eq_on=0|1 <dir>_eq=a,b,c,d,e,f,g   (dir=rx|tx)\n"
		"  Live per-section audio preview, heard mid-call. 'clear' reverts to saved conf.\n";

std::string failed(const std::string &line)
{
	return "Command '" + line + "' failed.\n";
}

const std::string tg_refused = "TG must be a number from 1 to 4294967295\n";

class Commands : public LiveDriver {
      protected:
	/* The eight lines of zelk show for the hub link as configured below,
	 * with no remote talker heard. */
	std::string show(uint32_t tg, const char *state, const char *suffix)
	{
		char text[1024];
		snprintf(text, sizeof(text),
				"ZELK/hub: 127.0.0.1:%u TG %u login 'NODEB' " DASH " %s, tx idle\n"
				"    jitter=60ms tx_hold=300ms rx_hold=100ms  rx[gain=6dB agc=on]  tx[gain=-3dB agc=off]\n"
				"    default_tg=91 tg_timeout=120s%s\n"
				"    txframes=0 txbadsize=0(last datalen=0) starts=0 stops=0\n"
				"    tx_key=radio\n"
				"    rxframes=0 fec=0 plc=0 late=0 duplicate=0 overflow=0 rx_clock=auto\n"
				"    talker: none  last talker: none\n"
				"    talker msgs: selected=0 monitored=0 other=0 malformed=0\n",
				(unsigned)env.port, (unsigned)tg, state, suffix);
		return text;
	}

	std::string hub_conf()
	{
		return live_section(&env, "hub", "nodeb", 91,
				"jitter=60\ntx_hold=300\nrx_hold=100\nrx_gain=6.4\nrx_agc=yes\ntx_gain=-3.4\ntg_timeout=2");
	}

	int wait_state(const char *state)
	{
		std::string want = std::string(DASH " ") + state;
		for (int i = 0; i < 1000; i++) {
			if (live_cmd("zelk show").find(want) != std::string::npos)
				return 0;
			usleep(10000);
		}
		return -1;
	}
};

TEST_F(Commands, ShowWithoutChannelsPrintsNothing)
{
	EXPECT_EQ(live_cmd("zelk show"), "");
	EXPECT_EQ(live_cmd("zelk show all of them"), "") << "show accepts any number of words";
}

struct transcript_line {
	const char *line;
	std::string output; /* %TEMP%, %DOWN% and %DEFAULT% stand for a listing */
};

TEST_F(Commands, SessionTranscript)
{
	ASSERT_EQ(live_write_conf(&env, hub_conf()), 0);
	ASSERT_TRUE(open("hub", "NODEB", 91));

	const transcript_line session[] = {
		{ "zelk show", "%DEFAULT%" },
		{ "zelk settg hub 4000", "ZELK/hub: TG -> 4000\n" },
		{ "zelk show", "%TEMP4000%" },
		{ "zelk settg HUB 12abc", "ZELK/hub: TG -> 12\n" },
		{ "zelk settg hub 4294967295", "ZELK/hub: TG -> 4294967295\n" },
		{ "zelk settg hub 4294967297", tg_refused + failed("zelk settg hub 4294967297") },
		{ "zelk settg hub 4294967296", tg_refused + failed("zelk settg hub 4294967296") },
		{ "zelk settg hub 18446744073709551617", tg_refused + failed("zelk settg hub 18446744073709551617") },
		{ "zelk settg hub -1", tg_refused + failed("zelk settg hub -1") },
		{ "zelk settg hub 0", tg_refused + failed("zelk settg hub 0") },
		{ "zelk settg nosuch x91", tg_refused + failed("zelk settg nosuch x91") },
		{ "zelk settg nosuch 91", "No such ZELK section: nosuch\n" + failed("zelk settg nosuch 91") },
		{ "zelk settg hub", usage_settg },
		{ "zelk settg hub 5 6", usage_settg },
		{ "zelk revert Hub", "ZELK/hub: TG -> default 91\n" },
		{ "zelk show", "%DEFAULT%" },
		{ "zelk revert", usage_revert },
		{ "zelk revert hub now", usage_revert },
		{ "zelk revert nosuch", "No such ZELK section: nosuch\n" + failed("zelk revert nosuch") },
		{ "zelk down", usage_down },
		{ "zelk down hub now", usage_down },
		{ "zelk down nosuch", "No such ZELK section: nosuch\n" + failed("zelk down nosuch") },
		{ "zelk down hub", "ZELK/hub: link DOWN (held)\n" },
		{ "zelk settg hub 4000", "ZELK/hub: TG -> 4000\n" },
		{ "zelk show", "%DOWN4000%" },
		{ "zelk down hub", "ZELK/hub: link DOWN (held)\n" },
		{ "zelk up", usage_up },
		{ "zelk up hub now", usage_up },
		{ "zelk up nosuch", "No such ZELK section: nosuch\n" + failed("zelk up nosuch") },
		{ "zelk up hub", "ZELK/hub: link UP (default TG 91)\n" },
		{ "zelk eq", usage_eq },
		{ "zelk eq hub", usage_eq },
		{ "zelk eq hub frob", usage_eq },
		{ "zelk eq hub set", "zelk eq: applied live override for [hub]\n" },
		{ "zelk eq Hub SET rx_gain=6 tx_eq_on=1 tx_eq=3,0,0,0,0,0,-3",
				"zelk eq: applied live override for [Hub]\n" },
		{ "zelk eq hub set rx_gian=6 tx_eq_on=1 gain=3 rx_gain =2 rx_gain",
				"zelk eq: ignored 'rx_gian=6' (not a known key=value)\n"
				"zelk eq: ignored 'gain=3' (not a known key=value)\n"
				"zelk eq: ignored 'rx_gain' (not a known key=value)\n"
				"zelk eq: ignored '=2' (not a known key=value)\n"
				"zelk eq: ignored 'rx_gain' (not a known key=value)\n"
				"zelk eq: applied live override for [hub]\n" },
		{ "zelk eq hub Clear", "zelk eq: cleared live override for [hub]\n" },
		{ "zelk eq hub clear whatever", "zelk eq: cleared live override for [hub]\n" },
		{ "zelk eq nosuch set rx_agc=yes", "zelk eq: applied live override for [nosuch]\n" },
	};
	for (const transcript_line &t : session) {
		std::string want = t.output;
		if (want == "%DEFAULT%") {
			ASSERT_EQ(wait_state("CONNECTED"), 0);
			want = show(91, "CONNECTED", "");
		} else if (want == "%TEMP4000%") {
			want = show(4000, "CONNECTED", "  [temp TG " DASH " will auto-revert]");
		} else if (want == "%DOWN4000%") {
			ASSERT_EQ(wait_state("down"), 0);
			want = show(4000, "down", "  [operator DOWN]");
		}
		EXPECT_EQ(live_cmd(t.line), want) << "command: " << t.line;
	}
	ASSERT_EQ(wait_state("CONNECTED"), 0) << "up brings the link back";
	ASSERT_EQ(refl_wait_client(env.refl, "NODEB", REFL_WAIT_TG, 91, 5000), 0) << "on the default group";
}

TEST_F(Commands, LowerSlotActsWhenASectionHasTwoChannels)
{
	ASSERT_EQ(live_write_conf(&env, hub_conf()), 0);
	ASSERT_TRUE(open("hub", "NODEB", 91));
	ASSERT_TRUE(open("hub", "NODEB", 91));
	EXPECT_EQ(live_cmd("zelk settg hub 500"), "ZELK/hub: TG -> 500\n");
	std::string listing = live_cmd("zelk show");
	size_t first = listing.find("ZELK/hub: "), second = listing.find("ZELK/hub: ", first + 1);
	ASSERT_NE(second, std::string::npos) << "both channels listed:\n" << listing;
	EXPECT_NE(listing.substr(first, second - first).find(" TG 500 "), std::string::npos) << listing;
	EXPECT_NE(listing.substr(second).find(" TG 91 "), std::string::npos) << listing;
}

TEST_F(Commands, EqRefusesWhatItCannotKeep)
{
	std::string long_name(80, 'x');
	std::string line = "zelk eq " + long_name + " set rx_gain=1";
	EXPECT_EQ(live_cmd(line), "zelk eq: section name longer than 79 characters refused\n" + failed(line));
	EXPECT_EQ(live_cmd("zelk eq " + long_name.substr(1) + " set"),
			"zelk eq: applied live override for [" + long_name.substr(1) + "]\n")
			<< "79 characters fit";

	for (int i = 1; i < 32; i++) /* the 79-character name holds one entry */
		ASSERT_EQ(live_cmd("zelk eq s" + std::to_string(i) + " set"),
				"zelk eq: applied live override for [s" + std::to_string(i) + "]\n");
	EXPECT_EQ(live_cmd("zelk eq s1 set rx_gain=2"), "zelk eq: applied live override for [s1]\n")
			<< "an entry's own name still finds it";
	EXPECT_EQ(live_cmd("zelk eq s32 set"),
			"zelk eq: no free override entry for [s32] (all 32 in use)\n" + failed("zelk eq s32 set"));
	EXPECT_EQ(live_cmd("zelk eq s32 clear"), "zelk eq: cleared live override for [s32]\n");
}

/* Tab on the remote console: a command that acts on a link offers the open
 * channels' sections, eq every configured link section (not [general]) and
 * then its two verbs. */
TEST_F(Commands, TabCompletesSectionsAndVerbs)
{
	ASSERT_EQ(live_write_conf(&env, hub_conf() + live_section(&env, "spare", "nodec", 92)), 0);
	ASSERT_TRUE(open("hub", "NODEB", 91));

	static const struct {
		const char *line, *word, *reply;
	} cases[] = {
		{ "zelk ", "", " down eq ladspa revert settg show up _EOF_" },
		{ "zelk s", "s", "s settg show _EOF_" },
		{ "zelk ladspa ", "", "list list _EOF_" },
		{ "zelk settg ", "", "hub hub _EOF_" },
		{ "zelk settg H", "H", "hub hub _EOF_" },
		{ "zelk settg hub ", "", "_EOF_" },
		{ "zelk revert ", "", "hub hub _EOF_" },
		{ "zelk down x", "x", "_EOF_" },
		{ "zelk up ", "", "hub hub _EOF_" },
		{ "zelk eq ", "", " hub spare _EOF_" },
		{ "zelk eq S", "S", "spare spare _EOF_" },
		{ "zelk eq nosuch ", "", " clear set _EOF_" },
		{ "zelk eq hub s", "s", "set set _EOF_" },
		{ "zelk eq hub set ", "", "_EOF_" },
	};
	for (auto &c : cases) {
		std::string line = std::string("_command matchesarray \"") + c.line + "\" \"" + c.word + "\"";
		EXPECT_EQ(live_cmd(line), c.reply) << line;
	}
}

/* The same commands through the real command-line client against the
 * stand-in PBX daemon, which loads chan_zelk.so itself. */
class ThroughTheClient : public Commands {
      protected:
	std::string conf;
	pid_t daemon = -1;

	void TearDown() override
	{
		if (daemon > 0) {
			client("core stop now");
			for (int i = 0; i < 100 && waitpid(daemon, NULL, WNOHANG) == 0; i++)
				usleep(50000);
			if (waitpid(daemon, NULL, WNOHANG) == 0) {
				kill(daemon, SIGKILL);
				waitpid(daemon, NULL, 0);
			}
		}
		Commands::TearDown();
	}

	std::string client(const std::string &line)
	{
		std::string cmd = std::string(PBX_CLIENT) + " -C " + conf + " -rx '" + line + "' 2>&1";
		FILE *p = popen(cmd.c_str(), "r");
		std::string out;
		char buf[4096];
		size_t n;
		while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
			out.append(buf, n);
		if (p)
			pclose(p);
		return out;
	}

	void start_daemon()
	{
		std::string dir = std::string(env.dir) + "/daemon";
		for (const char *sub : { "", "/etc", "/log", "/run" })
			mkdir((dir + sub).c_str(), 0700);
		conf = dir + "/etc/asterisk.conf";
		FILE *f = fopen(conf.c_str(), "w");
		ASSERT_TRUE(f);
		fprintf(f, "[directories]\nastetcdir => %s/etc\nastmoddir => %s\nastlogdir => %s/log\nastrundir => %s/run\n",
				dir.c_str(), ZELK_MODULE_DIR, dir.c_str(), dir.c_str());
		fclose(f);
		f = fopen((dir + "/etc/modules.conf").c_str(), "w");
		ASSERT_TRUE(f);
		fprintf(f, "[modules]\nload => chan_zelk.so\n");
		fclose(f);
		f = fopen((dir + "/etc/zelk.conf").c_str(), "w");
		ASSERT_TRUE(f);
		fputs(live_conf_text(&env, hub_conf()).c_str(), f);
		fclose(f);

		const char *argv[] = { PBXD, "-C", conf.c_str(), NULL };
		posix_spawn_file_actions_t fa;
		posix_spawn_file_actions_init(&fa);
		posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_adddup2(&fa, 1, 2);
		ASSERT_EQ(posix_spawn(&daemon, PBXD, &fa, NULL, (char *const *)argv, environ), 0);
		posix_spawn_file_actions_destroy(&fa);
		for (int i = 0; i < 200 && client("module show like chan_zelk").find("chan_zelk") == std::string::npos;
				i++)
			usleep(50000);
		ASSERT_NE(client("module show like chan_zelk").find("chan_zelk"), std::string::npos) << "daemon up";
	}
};

TEST_F(ThroughTheClient, ShowsWhatTheConsoleShows)
{
	start_daemon();
	EXPECT_EQ(client("zelk show"), "") << "no channels yet";
	client("channel originate ZELK/hub");
	std::string want = show(91, "CONNECTED", "");
	for (int i = 0; i < 300 && client("zelk show") != want; i++)
		usleep(20000);
	EXPECT_EQ(client("zelk show"), want);
	EXPECT_EQ(client("zelk settg hub 4000"), "ZELK/hub: TG -> 4000\n");
	EXPECT_EQ(client("zelk settg hub 0"), tg_refused + failed("zelk settg hub 0"));
	EXPECT_EQ(client("zelk settg nosuch 9"), "No such ZELK section: nosuch\n" + failed("zelk settg nosuch 9"));
	EXPECT_EQ(client("zelk up"), usage_up);
	EXPECT_EQ(client("zelk eq hub set rx_gain=-3 tx_eq=1,2"), "zelk eq: applied live override for [hub]\n");
	EXPECT_EQ(client("zelk eq hub"), usage_eq);
	EXPECT_EQ(client("zelk revert hub"), "ZELK/hub: TG -> default 91\n");
	EXPECT_EQ(client("_command matchesarray \"zelk settg \" \"\""), "hub hub _EOF_") << "Tab";
}

TEST_F(Commands, LadspaListPrintsTheCatalogue)
{
	char *json = zelk_audio_ladspa_enumerate_json();
	ASSERT_TRUE(json);
	std::string want = std::string(json) + "\n";
	free(json);
	EXPECT_EQ(live_cmd("zelk ladspa list"), want);
	EXPECT_EQ(live_cmd("zelk ladspa list extra words"), want);
}

} // namespace
