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

#include <string>
#include <vector>

#include "audio.h"
#include "live_fixture.h"

namespace {

// A macro rather than a constant, so that it joins neighbouring literals. Being a literal of its
// own also ends the last hex escape before the text that follows.
#define DASH "\xe2\x80\x94"

const char usage_show[] = "zelk show\n"
			  "       Show ZELKReflector channel state.\n";
const char usage_ladspa[] = "Usage: zelk ladspa list\n"
			    "       JSON catalogue of installed LADSPA plugins (for the web audio chain).\n";
const char usage_settg[] = "zelk settg <section> <tg>\n"
			   "       Switch the reflector TG of every channel of <section> live. The\n"
			   "       group stays, across reconnects too, until 'zelk revert' or 'zelk up',\n"
			   "       or until tg_timeout runs out when the section sets one.\n";
const char usage_revert[] = "zelk revert <section>\n"
			    "       Return every channel of <section> to its configured (default) TG.\n";
const char usage_down[] = "zelk down <section>\n"
			  "       Drop the reflector link of every channel of <section> and hold it\n"
			  "       down (no reconnect until 'zelk up').\n";
const char usage_up[] = "zelk up <section>\n"
			"       Bring the reflector link of every channel of <section> back up on\n"
			"       its default TG.\n";
const char usage_eq[] =
		"Usage: zelk eq <section> clear\n"
		"       zelk eq <section> set <dir>_gain=.. <dir>_agc=0|1 <dir>_agc_target=..\n"
		"                              <dir>_lim=.. <dir>_eq_on=0|1 <dir>_eq=a,b,c,d,e,f,g   (dir=rx|tx)\n"
		"  Live per-section audio preview, heard mid-call. 'clear' reverts to saved conf.\n";

// The host repeats the command as typed, so line must be the exact text given to live_cmd or
// client.
std::string failed(const std::string &line)
{
	return "Command '" + line + "' failed.\n";
}

const std::string tg_refused = "TG must be a number from 1 to 4294967295\n";

class Commands : public LiveDriver {
      protected:
	/* The lines of zelk show for the hub channel name as configured below,
	 * with no remote talker heard; down, when given, is its "down:" line. */
	std::string show(const std::string &name, uint32_t tg, const char *state, const char *suffix,
			const char *down = NULL)
	{
		// The counters and levels are fixed at their idle values, so this matches only a channel
		// that has carried no audio. The three strings after the first line are the down label,
		// its text and a newline; with no down they vanish together and leave no blank line.
		char text[2048];
		snprintf(text, sizeof(text),
				"%s: 127.0.0.1:%u TG %u login 'NODEB' " DASH " %s, tx idle\n%s%s%s"
				"    jitter=60ms jitter_max=200ms tx_hold=300ms rx_hold=100ms  rx[gain=6dB agc=on]  tx[gain=-3dB agc=off]\n"
				"    default_tg=91 tg_timeout=120s%s\n"
				"    txframes=0 txbadsize=0(last datalen=0) starts=0 stops=0\n"
				"    tx_key=radio\n"
				"    tx_timeout=180s timeouts=0 capped=0 loop_refused=0 rx_bad_datagrams=0\n"
				"    rxframes=0 fec=0 plc=0 late=0 duplicate=0 overflow=0 stretched=0 skipped=0 target=60ms\n"
				"    rx spurt: loss=0.0%% late=0.0%% fec=0.0%% concealed=0.0%% jitter=0ms delay=0ms (0 packets, 0 frames)\n"
				"    rx total: loss=0.0%% late=0.0%% fec=0.0%% concealed=0.0%% jitter=0ms delay=0ms (0 packets, 0 frames)\n"
				"    levels (dBFS): rx_in_rms=-96.0 rx_in_peak=-96.0 rx_rms=-96.0 rx_peak=-96.0 tx_rms=-96.0 tx_peak=-96.0\n"
				"    tx_state=idle\n"
				"    talker: none  last talker: none\n"
				"    talker msgs: selected=0 monitored=0 other=0 malformed=0\n"
				"    talker ends: without_stop=0  log lines held back: talker=0  events held back: talker=0\n",
				name.c_str(), (unsigned)env.port, (unsigned)tg, state, down ? "    down: " : "",
				down ? down : "", down ? "\n" : "", suffix);
		return text;
	}

	std::string hub_conf()
	{
		// The values are chosen to show how the listing prints them: rx_gain 6.4 appears as 6dB,
		// tx_gain -3.4 as -3dB, and tg_timeout=2, in minutes, as 120s.
		return live_section(&env, "hub", "nodeb", 91,
				"jitter=60\ntx_hold=300\nrx_hold=100\nrx_gain=6.4\nrx_agc=yes\ntx_gain=-3.4\ntg_timeout=2");
	}

	/* The state word, and the reason line that the worker records just
	 * after a link goes down. */
	int wait_state(const char *state, const char *reason = "")
	{
		// The dash ties the match to the state field, since a word such as "down" can also stand
		// elsewhere in the listing.
		std::string want = std::string(DASH " ") + state;
		// Polls for about 10 seconds, 1000 times 10 ms. The search covers the whole listing, so
		// with several channels one in the wanted state is enough.
		for (int i = 0; i < 1000; i++) {
			std::string out = live_cmd("zelk show");
			if (out.find(want) != std::string::npos && out.find(reason) != std::string::npos)
				return 0;
			usleep(10000);
		}
		return -1;
	}
};

TEST_F(Commands, ShowWithoutChannelsPrintsNothing)
{
	EXPECT_EQ(live_cmd("zelk show"), "");
	// Extra words must bring the usage text even while there is no channel to list.
	EXPECT_EQ(live_cmd("zelk show all of them"), usage_show) << "no word after show is taken for granted";
	EXPECT_EQ(live_cmd("zelk ladspa list extra"), usage_ladspa);
}

// One console exchange: the command as typed and the answer expected for it.
struct transcript_line {
	std::string line;
	std::string output; /* %TEMP%, %DOWN% and %DEFAULT% stand for a listing */
};

// The entries form one session and depend on their order, as each starts from the state the
// earlier ones left. The group set while the link is held down shows in the listing, yet up goes
// back to 91. In the eq part a set with no settings, or with one good setting among bad ones, is
// applied; only when settings were given and none was taken does it fail. Clearing where nothing
// is in force is no failure.
TEST_F(Commands, SessionTranscript)
{
	ASSERT_EQ(live_write_conf(&env, hub_conf()), 0);
	pbxhost_chan *c = open("hub", "NODEB", 91);
	ASSERT_TRUE(c);
	// The listing starts with the channel's name, which is known only once the call exists, so the
	// listings are built at run time.
	const std::string name = pbxhost_chan_name(c);

	// The large groups probe for wrapping: cut to 32 bits, 4294967297 and 18446744073709551617
	// would both become 1 and 4294967296 would become 0, while 4294967295 is the highest valid
	// group. Digits before other characters count, so 12abc is 12. The group is checked before the
	// section, which is why "nosuch x91" gets the group's message. Sections match in any case;
	// settg and revert answer with the configured spelling, eq with the typed one.
	const transcript_line session[] = {
		{ "zelk show", "%DEFAULT%" },
		{ "zelk settg hub 4000", "[hub]: TG -> 4000 on 1 channel\n" },
		{ "zelk show", "%TEMP4000%" },
		{ "zelk settg HUB 12abc", "[hub]: TG -> 12 on 1 channel\n" },
		{ "zelk settg hub 4294967295", "[hub]: TG -> 4294967295 on 1 channel\n" },
		{ "zelk settg hub 4294967297", tg_refused + failed("zelk settg hub 4294967297") },
		{ "zelk settg hub 4294967296", tg_refused + failed("zelk settg hub 4294967296") },
		{ "zelk settg hub 18446744073709551617", tg_refused + failed("zelk settg hub 18446744073709551617") },
		{ "zelk settg hub -1", tg_refused + failed("zelk settg hub -1") },
		{ "zelk settg hub 0", tg_refused + failed("zelk settg hub 0") },
		{ "zelk settg nosuch x91", tg_refused + failed("zelk settg nosuch x91") },
		{ "zelk settg nosuch 91", "No such ZELK section: nosuch\n" + failed("zelk settg nosuch 91") },
		{ "zelk settg hub", usage_settg },
		{ "zelk settg hub 5 6", usage_settg },
		{ "zelk revert Hub", "[hub]: TG -> default 91 on 1 channel\n" },
		{ "zelk show", "%DEFAULT%" },
		{ "zelk revert", usage_revert },
		{ "zelk revert hub now", usage_revert },
		{ "zelk revert nosuch", "No such ZELK section: nosuch\n" + failed("zelk revert nosuch") },
		{ "zelk down", usage_down },
		{ "zelk down hub now", usage_down },
		{ "zelk down nosuch", "No such ZELK section: nosuch\n" + failed("zelk down nosuch") },
		{ "zelk down " + std::string(100, 'h'),
				"No such ZELK section: '" + std::string(40, 'h') +
						"...' (100 characters; a section name has at most 79)\n" +
						failed("zelk down " + std::string(100, 'h')) },
		{ "zelk down hub", "[hub]: link DOWN (held) on 1 channel\n" },
		{ "zelk settg hub 4000", "[hub]: TG -> 4000 on 1 channel\n" },
		{ "zelk show", "%DOWN4000%" },
		{ "zelk down hub", "[hub]: link DOWN (held) on 1 channel\n" },
		{ "zelk up", usage_up },
		{ "zelk up hub now", usage_up },
		{ "zelk up nosuch", "No such ZELK section: nosuch\n" + failed("zelk up nosuch") },
		{ "zelk up hub", "[hub]: link UP (default TG 91) on 1 channel\n" },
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
		{ "zelk eq HUB Clear", "zelk eq: cleared live override for [HUB]\n" },
		{ "zelk eq hub clear whatever", "zelk eq: no live override in force for [hub]; nothing cleared\n" },
		{ "zelk eq hub set rx_gain=12abc rx_eq=0,99 tx_agc=maybe",
				"zelk eq: ignored 'rx_gain=12abc' (not a decimal number)\n"
				"zelk eq: ignored 'rx_eq=0,99' (out of range -12 to 12 dB)\n"
				"zelk eq: ignored 'tx_agc=maybe' (not yes, no, on, off or a whole number)\n"
				"zelk eq: [hub] unchanged: no setting was taken\n" +
						failed("zelk eq hub set rx_gain=12abc rx_eq=0,99 tx_agc=maybe") },
		{ "zelk eq nosuch set rx_agc=yes",
				"zelk eq: [nosuch] refused: zelk.conf has no such section\n" +
						failed("zelk eq nosuch set rx_agc=yes") },
	};
	for (const transcript_line &t : session) {
		std::string want = t.output;
		if (want == "%DEFAULT%") {
			// The link comes up on its own time, so the state is awaited before the listing is
			// compared byte for byte.
			ASSERT_EQ(wait_state("CONNECTED"), 0);
			want = show(name, 91, "CONNECTED", "");
		} else if (want == "%TEMP4000%") {
			// The full 120 s are expected to remain, so this entry has to follow its settg
			// directly.
			want = show(name, 4000, "CONNECTED", "  [temp TG " DASH " reverts to 91 in 120 s]");
		} else if (want == "%DOWN4000%") {
			// Waits for the reason as well as the state; a listing taken between the two would
			// lack the "down:" line.
			ASSERT_EQ(wait_state("down", "down: held by the operator"), 0);
			want = show(name, 4000, "down", "  [operator DOWN]", "held by the operator since 0 s");
		}
		// A mismatch does not end the test, so the rest of the session still runs and reports.
		EXPECT_EQ(live_cmd(t.line), want) << "command: " << t.line;
	}
	ASSERT_EQ(wait_state("CONNECTED"), 0) << "up brings the link back";
	// The first check asks the module, this one the reflector, which must see the login on 91 and
	// not on the 4000 set during the hold.
	ASSERT_EQ(refl_wait_client(env.refl, "NODEB", REFL_WAIT_TG, 91, 5000), 0) << "on the default group";
}

TEST_F(Commands, TemporaryGroupNoteSaysWhatHappens)
{
	// No tg_timeout is given here, unlike in hub_conf, so the listing shows 0s and the note names
	// the commands that end the temporary group.
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "hub", "nodeb", 91)), 0);
	pbxhost_chan *c = open("hub", "NODEB", 91);
	ASSERT_TRUE(c);
	live_cmd("zelk settg hub 5");
	EXPECT_NE(live_cmd("zelk show")
					.find("    default_tg=91 tg_timeout=0s  [temp TG " DASH
					      " kept until 'zelk revert' or 'zelk up']\n"),
			std::string::npos)
			<< "without tg_timeout nothing reverts";
	/* A reconnect keeps the group. */
	uint64_t mark = refl_event_mark(env.refl);
	// The mark is taken before the close, so the wait below looks for a link made after it and not
	// the one being closed.
	refl_close_client(env.refl, "NODEB");
	ASSERT_EQ(live_wait_connected(&env, "hub", "NODEB", 5, mark), 0) << "linked again on group 5";
}

TEST_F(Commands, LinkCommandsActOnEveryChannelOfTheSection)
{
	ASSERT_EQ(live_write_conf(&env,
				  hub_conf() + live_section(&env, "spare", "nodec", 92) +
						  "[bad\"name]\nhost = 127.0.0.1\nlogin = nodec\ntg = 92\n"),
			0);
	ASSERT_TRUE(open("hub", "NODEB", 91));
	// The third part of the dial string gives this channel a default group of its own, 77, so the
	// section has two channels with different defaults.
	pbxhost_chan *own_group = live_call_linked(&env, "ZELK/hub/77", "NODEB", 77);
	ASSERT_TRUE(own_group);
	// This call was not made through open, so it is added to the fixture's list by hand.
	chans.push_back(own_group);
	ASSERT_TRUE(open("spare", "NODEC", 92));
	EXPECT_EQ(live_cmd("zelk settg hub 500"), "[hub]: TG -> 500 on 2 channels\n");
	std::string listing = live_cmd("zelk show");
	// The second search starts one past the first hit, so it cannot find the same entry again. If
	// there is no first hit, npos + 1 wraps to 0 and the second search fails too, so one assertion
	// covers both.
	size_t first = listing.find("ZELK/hub-"), second = listing.find("ZELK/hub-", first + 1);
	ASSERT_NE(second, std::string::npos) << "both channels listed:\n" << listing;
	// The text is cut where the second channel starts, so each half must show the new group
	// itself. The spaces around the number keep 500 from matching part of a longer one.
	EXPECT_NE(listing.substr(first, second - first).find(" TG 500 "), std::string::npos) << listing;
	EXPECT_NE(listing.substr(second).find(" TG 500 "), std::string::npos) << listing;
	EXPECT_NE(listing.find(" TG 92 "), std::string::npos) << "another section is left alone";

	// Each channel returns to its own default, and the answer lists the differing groups in one
	// line.
	EXPECT_EQ(live_cmd("zelk revert hub"), "[hub]: TG -> default 91, 77 on 2 channels\n");
	EXPECT_EQ(live_cmd("zelk down hub"), "[hub]: link DOWN (held) on 2 channels\n");
	// Both hub channels log in as NODEB, so the login is gone only when the two links are down.
	EXPECT_EQ(refl_wait_client(env.refl, "NODEB", REFL_WAIT_GONE, 0, 3000), 0) << "neither link stays up";
	// With a timeout of 0 this asks for the state at this moment: the other section's link must
	// still be up.
	EXPECT_EQ(refl_wait_client(env.refl, "NODEC", REFL_WAIT_TG, 92, 0), 0);
	EXPECT_EQ(live_cmd("zelk up hub"), "[hub]: link UP (default TG 91, 77) on 2 channels\n");
	EXPECT_EQ(wait_state("CONNECTED"), 0);
}

TEST_F(Commands, EqFreesWhatItNoLongerNeedsAndRefusesWhatItCannotKeep)
{
	std::string long_name(200, 'x');
	// Dropping 121 of the 200 characters leaves 79, the longest name that is accepted.
	std::string fits = long_name.substr(121);
	// The file gets the 79-character section and s0 to s63, far more links than the 32 entries of
	// the override table, so the table can be filled using valid sections alone.
	std::string sections = live_section(&env, fits.c_str(), "nodec", 92);
	for (int i = 0; i < 64; i++)
		sections += live_section(&env, ("s" + std::to_string(i)).c_str(), "nodec", 92);
	sections += "[bad*name]\nhost = 127.0.0.1\nlogin = nodec\ntg = 92\n";
	ASSERT_EQ(live_write_conf(&env, sections), 0);

	std::string line = "zelk eq " + long_name + " set rx_gain=1";
	// The refusal quotes the first 40 characters and gives the full length, which keeps the answer
	// short however long the name is.
	EXPECT_EQ(live_cmd(line),
			"zelk eq: section name '" + long_name.substr(0, 40) +
					"...' (200 characters) refused: longer than 79 characters\n" + failed(line));
	EXPECT_EQ(live_cmd("zelk eq " + fits + " set"), "zelk eq: applied live override for [" + fits + "]\n")
			<< "79 characters fit";

	/* Only a link section of zelk.conf takes an override, so words that
	 * name none cannot take the table from the real ones. */
	static const struct {
		// The answer is held without its newline; the loop below adds that and the host's failure
		// line.
		const char *section, *answer;
	} refused[] = {
		{ "general", "zelk eq: [general] refused: it holds the module's settings, not a link" },
		{ "General", "zelk eq: [General] refused: it holds the module's settings, not a link" },
		{ "bad*name",
				"zelk eq: section name 'bad*name' refused: only letters, digits, '-', '_' and '.' name a "
				"link" },
		{ "web:alice",
				"zelk eq: section name 'web:alice' refused: only letters, digits, '-', '_' and '.' name a "
				"link" },
		{ "nosuch", "zelk eq: [nosuch] refused: zelk.conf has no such section" },
	};
	// The name is checked before the verb acts, so clear is refused in the same words as set.
	for (const auto &c : refused)
		for (const char *verb : { " set", " clear" })
			EXPECT_EQ(live_cmd(std::string("zelk eq ") + c.section + verb),
					c.answer + std::string("\n") +
							failed(std::string("zelk eq ") + c.section + verb));
	// 40 is more than the table's 32 entries, so if a refused name took one, none would be left
	// for s0 below.
	for (int i = 0; i < 40; i++) {
		std::string name = "gone" + std::to_string(i);
		ASSERT_EQ(live_cmd("zelk eq " + name + " set"),
				"zelk eq: [" + name + "] refused: zelk.conf has no such section\n" +
						failed("zelk eq " + name + " set"));
	}
	EXPECT_EQ(live_cmd("zelk eq s0 set rx_gain=3"), "zelk eq: applied live override for [s0]\n")
			<< "40 unknown sections later, a real one still finds a free entry";

	/* Cleared entries are free again. */
	for (int i = 0; i < 40; i++) {
		// Runs through s1 to s40, each cleared before the next is set. With two entries already
		// held, 30 are free, so a clear that kept its entry would make a later set fail.
		std::string name = "s" + std::to_string(i + 1);
		ASSERT_EQ(live_cmd("zelk eq " + name + " set"), "zelk eq: applied live override for [" + name + "]\n");
		ASSERT_EQ(live_cmd("zelk eq " + name + " clear"),
				"zelk eq: cleared live override for [" + name + "]\n");
	}
	/* The 79-character name and s0 hold one entry each. */
	for (int i = 1; i < 31; i++)
		ASSERT_EQ(live_cmd("zelk eq s" + std::to_string(i) + " set"),
				"zelk eq: applied live override for [s" + std::to_string(i) + "]\n");
	// The table is now full: two entries from before and s1 to s30. Setting s1 again must reuse
	// its entry and not ask for a new one.
	EXPECT_EQ(live_cmd("zelk eq S1 set rx_gain=2"), "zelk eq: applied live override for [S1]\n")
			<< "an entry's own section still finds it, in any case";
	// s32 would need a 33rd entry, so set fails. Clear needs no entry and so succeeds even on a
	// full table.
	EXPECT_EQ(live_cmd("zelk eq s32 set"),
			"zelk eq: no free override entry for [s32] (all 32 in use)\n" + failed("zelk eq s32 set"));
	EXPECT_EQ(live_cmd("zelk eq s32 clear"), "zelk eq: no live override in force for [s32]; nothing cleared\n");
	EXPECT_EQ(live_cmd("zelk eq s1 clear"), "zelk eq: cleared live override for [s1]\n");
	// The entry just freed by s1 is enough for s32, and the table is full again.
	EXPECT_EQ(live_cmd("zelk eq s32 set"), "zelk eq: applied live override for [s32]\n");

	/* Lapsed entries are free again, whether or not a channel looked. */
	pbxhost_clock_advance_monotonic_ms(30500);
	// The clock has moved on 30.5 s, past an override's life, so s2 counts as not in force
	// although nothing cleared it.
	EXPECT_EQ(live_cmd("zelk eq s2 clear"), "zelk eq: no live override in force for [s2]; nothing cleared\n");
	// s33 to s63 need 31 entries of a table that was full before the clock moved, so they fit only
	// if the lapsed ones are reused.
	for (int i = 33; i < 64; i++)
		ASSERT_EQ(live_cmd("zelk eq s" + std::to_string(i) + " set"),
				"zelk eq: applied live override for [s" + std::to_string(i) + "]\n");
}

/* Tab on the remote console: a command that acts on a link offers the open
 * channels' sections, eq every configured link section (not [general]) and
 * then its two verbs. */
TEST_F(Commands, TabCompletesSectionsAndVerbs)
{
	// The spare section gets no channel, which tells eq's completion, from the configuration,
	// apart from that of the link commands, from open channels. The section with a quote in its
	// name must not be offered at all.
	ASSERT_EQ(live_write_conf(&env,
				  hub_conf() + live_section(&env, "spare", "nodec", 92) +
						  "[bad\"name]\nhost = 127.0.0.1\nlogin = nodec\ntg = 92\n"),
			0);
	ASSERT_TRUE(open("hub", "NODEB", 91));

	// A reply is the longest common start of the matches, then the matches in order, then _EOF_.
	// Matches with nothing in common give an empty start, hence the leading space; a single match
	// appears twice, and no match leaves _EOF_ alone. Typed letters match in any case. The verbs
	// of eq are offered even after an unknown section.
	static const struct {
		const char *line, *word, *reply;
	} cases[] = {
		{ "zelk ", "", " down eq ladspa levels response revert settg show up _EOF_" },
		{ "zelk s", "s", "s settg show _EOF_" },
		{ "zelk response ", "", "hub hub _EOF_" },
		{ "zelk ladspa ", "", "list list _EOF_" },
		{ "zelk settg ", "", "hub hub _EOF_" },
		{ "zelk settg H", "H", "hub hub _EOF_" },
		{ "zelk settg hub ", "", "_EOF_" },
		{ "zelk revert ", "", "hub hub _EOF_" },
		{ "zelk down x", "x", "_EOF_" },
		{ "zelk up ", "", "hub hub _EOF_" },
		{ "zelk levels ", "", "hub hub _EOF_" },
		{ "zelk eq ", "", " hub spare _EOF_" },
		{ "zelk eq b", "b", "_EOF_" },
		{ "zelk eq S", "S", "spare spare _EOF_" },
		{ "zelk eq nosuch ", "", " clear set _EOF_" },
		{ "zelk eq hub s", "s", "set set _EOF_" },
		{ "zelk eq hub set ", "", "_EOF_" },
	};
	for (auto &c : cases) {
		// The console takes the whole line and the word being completed as two quoted arguments,
		// so neither may hold a double quote.
		std::string line = std::string("_command matchesarray \"") + c.line + "\" \"" + c.word + "\"";
		EXPECT_EQ(live_cmd(line), c.reply) << line;
	}
}

/* The same commands through the real command-line client against the
 * stand-in PBX daemon, which loads chan_zelk.so itself. */
class ThroughTheClient : public Commands {
      protected:
	// Set by start_daemon and passed by client with -C, so that each call reaches this test's
	// daemon.
	std::string conf;
	// Stays at -1 until the spawn succeeds, which tells TearDown whether there is a process to
	// stop.
	pid_t daemon = -1;

	// Asks the daemon to stop and gives it about 5 seconds, 100 times 50 ms, before killing it.
	// Once the loop has reaped the process, the next waitpid returns -1 and not 0, so the kill is
	// skipped and cannot hit a reused process number. The base class comes last because the
	// daemon's files lie in its directory.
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
		// The line is put in single quotes for the shell, so it may hold double quotes but no
		// single quote. Error output is merged in, so the exact comparisons cover it too.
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

	// Writes a private configuration, starts the daemon on it and returns when the module is
	// loaded. It returns void because the ASSERT macros leave a function with a plain return.
	void start_daemon()
	{
		std::string dir = std::string(env.dir) + "/daemon";
		// The empty entry makes the directory itself and must come first, as mkdir creates no
		// parents.
		for (const char *sub : { "", "/etc", "/log", "/run" })
			mkdir((dir + sub).c_str(), 0700);
		conf = dir + "/etc/asterisk.conf";
		FILE *f = fopen(conf.c_str(), "w");
		ASSERT_TRUE(f);
		// Separate directories keep this daemon's configuration, logs and run files apart from
		// those of an installed one.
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
		// Copies descriptor 1, so it must follow the redirection above for error output to go to
		// /dev/null as well.
		posix_spawn_file_actions_adddup2(&fa, 1, 2);
		ASSERT_EQ(posix_spawn(&daemon, PBXD, &fa, NULL, (char *const *)argv, environ), 0);
		posix_spawn_file_actions_destroy(&fa);
		// Tries for about 10 seconds, plus the time the client takes. Until the daemon answers,
		// the client's output lacks the module's name, so this waits for both the daemon and the
		// module.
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
	std::string channels = client("core show channels");
	size_t at = channels.find("ZELK/hub-");
	ASSERT_NE(at, std::string::npos) << channels;
	// The name is cut out by length: "ZELK/hub-" is 9 characters and 8 more follow, 17 in all.
	std::string want = show(channels.substr(at, 17), 91, "CONNECTED", "");
	// Call setup runs on in the daemon, so the listing is polled until it matches in full. The
	// check below asks once more, so a timeout reports the differing text.
	for (int i = 0; i < 300 && client("zelk show") != want; i++)
		usleep(20000);
	EXPECT_EQ(client("zelk show"), want);
	EXPECT_EQ(client("zelk settg hub 4000"), "[hub]: TG -> 4000 on 1 channel\n");
	EXPECT_EQ(client("zelk settg hub 0"), tg_refused + failed("zelk settg hub 0"));
	EXPECT_EQ(client("zelk settg nosuch 9"), "No such ZELK section: nosuch\n" + failed("zelk settg nosuch 9"));
	EXPECT_EQ(client("zelk up"), usage_up);
	// A band list shorter than seven values is accepted, as is a negative gain.
	EXPECT_EQ(client("zelk eq hub set rx_gain=-3 tx_eq=1,2"), "zelk eq: applied live override for [hub]\n");
	EXPECT_EQ(client("zelk eq hub"), usage_eq);
	EXPECT_EQ(client("zelk revert hub"), "[hub]: TG -> default 91 on 1 channel\n");
	EXPECT_EQ(client("_command matchesarray \"zelk settg \" \"\""), "hub hub _EOF_") << "Tab";
}

// Called by the catalogue walk for each plug-in, with ctx pointing to the test's vector. The label
// is copied into a string, so it does not depend on the plug-in's data after the call.
void note_label(const zelk_ladspa_plugin_info *plugin, void *ctx)
{
	((std::vector<std::string> *)ctx)->push_back(plugin->label);
}

/* The module lists, on one line, the plug-ins the catalogue walk finds, in
 * its order. */
TEST_F(Commands, LadspaListPrintsTheCatalogue)
{
	std::vector<std::string> labels;
	zelk_audio_ladspa_catalogue(note_label, &labels);
	std::string out = live_cmd("zelk ladspa list");
	// Three characters are the least possible, "[]" and a newline for an empty catalogue. The
	// assertion also keeps out.size() - 2 below from wrapping.
	ASSERT_GE(out.size(), 3u);
	EXPECT_EQ(out.substr(0, 1), "[");
	EXPECT_EQ(out.substr(out.size() - 2), "]\n");
	// The first newline must be the last character.
	EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
	size_t at = 0;
	for (const std::string &label : labels) {
		// Each search starts at the previous hit, so a label listed out of order is not found. Two
		// equal labels in a row could match the same entry, which the count below would show.
		at = out.find("{\"label\":\"" + label + "\",", at);
		ASSERT_NE(at, std::string::npos) << label << " listed, in the walk's order";
	}
	// Counts the entries whatever their label, so an extra or a missing one makes the number
	// differ from the walk's.
	size_t listed = 0;
	for (size_t p = out.find("{\"label\":"); p != std::string::npos; p = out.find("{\"label\":", p + 1))
		listed++;
	EXPECT_EQ(listed, labels.size()) << "no plug-in beyond the walk's";
}

} // namespace
