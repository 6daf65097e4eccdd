/* The dial plan and the two-party bridge, with quiet test channels on both
 * sides: an originated channel runs its extension, Dial calls the second
 * channel and bridges the two, and whatever one driver queues or returns
 * from a read reaches the other driver's callbacks. */
#include "host_fixture.h"

#include <unistd.h>

namespace {

const char *const plan = "[default]\n"
			 "exten => patch,1,Dial(TEST/quiet-b)\n"
			 "same => n,NoOp(after the bridge)\n"
			 "exten => wait,1,Answer()\n"
			 "same => n,Wait(0.1)\n"
			 "same => n,Hangup()\n"
			 "same => n,NoOp(never)\n"
			 "exten => fails,1,Dial(TEST/fail)\n"
			 "same => n,NoOp(next)\n"
			 "exten => unknown,1,Frobnicate(x)\n"
			 "exten => broken\n"
			 "include => other\n"
			 "[other]\n"
			 "exten => s,1,NoOp(other context)\n";

class Bridge : public HostTest {
      protected:
	void SetUp() override
	{
		HostTest::SetUp();
		pbxhost_set_verbose(3);
		ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
		write_conf("extensions.conf", plan);
		// The two unusable lines of the plan do not fail the reload; they only leave messages in
		// the log.
		ASSERT_EQ(run("dialplan reload"), "Dialplan reloaded.\n");
	}

	/* Waits until no channel is left. */
	bool all_gone()
	{
		// 200 polls with 10 ms sleeps give the channels at least 2 s to go.
		for (int i = 0; i < 200; i++) {
			// The leading newline keeps a count such as "10 active channels" from matching.
			if (run("core show channels").find("\n0 active channels") != std::string::npos)
				return true;
			usleep(10000);
		}
		return false;
	}

	void bridge_up()
	{
		// Empty output only means that the call was accepted. The bridge forms afterwards, so the
		// log line is what shows it is up. A failed ASSERT here leaves this helper, not the
		// calling test.
		ASSERT_EQ(run("channel originate TEST/quiet-a extension patch@default"), "");
		ASSERT_TRUE(pbxhost_log_wait("Channel TEST/quiet-a joined bridge with TEST/quiet-b", 5000))
				<< log_text();
	}
};

size_t count(const std::string &text, const std::string &needle)
{
	size_t n = 0;
	// The search resumes one character after each hit, so overlapping matches count too.
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		n++;
	return n;
}

TEST_F(Bridge, CarriesVoiceKeyAndDigitsBothWays)
{
	bridge_up();
	std::string listing = run("core show channels");
	// The column padding is part of the expected text. The called channel has no extension of its
	// own and is listed at s@default:1 under AppDial.
	EXPECT_NE(listing.find("TEST/quiet-a         patch@default:1      Up      Dial(TEST/quiet-b)"),
			std::string::npos)
			<< listing;
	EXPECT_NE(listing.find("TEST/quiet-b         s@default:1          Up      AppDial((Outgoing Line))"),
			std::string::npos)
			<< listing;
	EXPECT_NE(listing.find("\n2 active channels\n1 active call\n"), std::string::npos) << listing;

	struct direction {
		const char *from, *to, *sample, *digit;
	};
	// Each direction has its own sample and digit, so a line logged for one cannot pass for the
	// other.
	for (const direction &d : { direction{ "TEST/quiet-a", "TEST/quiet-b", "7", "5" },
			     direction{ "TEST/quiet-b", "TEST/quiet-a", "8", "9" } }) {
		std::string from = d.from, to = d.to;
		EXPECT_EQ(run(("testmod queue " + from + " voice " + d.sample).c_str()), "");
		// 320 bytes are 160 samples of 16 bits, 20 ms at 8 kHz.
		EXPECT_TRUE(pbxhost_log_wait((to + ": voice of 320 bytes, first sample " + d.sample).c_str(), 2000))
				<< from << " queued voice";
		EXPECT_EQ(run(("testmod queue " + from + " key").c_str()), "");
		// The far side logs a key as indication 12 and an unkey as 13.
		EXPECT_TRUE(pbxhost_log_wait((to + ": indicated 12").c_str(), 2000)) << from << " keyed";
		EXPECT_EQ(run(("testmod queue " + from + " unkey").c_str()), "");
		EXPECT_TRUE(pbxhost_log_wait((to + ": indicated 13").c_str(), 2000)) << from << " un-keyed";
		EXPECT_EQ(run(("testmod queue " + from + " dtmf " + d.digit + " 120").c_str()), "");
		EXPECT_TRUE(pbxhost_log_wait((to + ": digit " + d.digit + " begins").c_str(), 2000));
		EXPECT_TRUE(pbxhost_log_wait((to + ": digit " + d.digit + " ends after 120 ms").c_str(), 2000));
		/* A descriptor other than the first wakes the read, whose frame
		 * goes across too. */
		EXPECT_EQ(run(("testmod poke " + from + " 3").c_str()), "");
		EXPECT_TRUE(pbxhost_log_wait((from + ": read on descriptor 3").c_str(), 2000));
		// The test channel's read returns 100 plus the descriptor's slot as its first sample,
		// hence 103 for slot 3.
		EXPECT_TRUE(pbxhost_log_wait((to + ": voice of 320 bytes, first sample 103").c_str(), 2000))
				<< "what " << from << "'s read returned";
	}
	std::string log = log_text();
	// The log now covers both directions. Each side was keyed once, so a key sent back to its
	// sender would raise a count to 2.
	EXPECT_EQ(count(log, "TEST/quiet-b: indicated 12"), 1u) << "nothing comes back around";
	EXPECT_EQ(count(log, "TEST/quiet-a: indicated 12"), 1u);
	// This needle is a prefix that 70 would match as well; the other samples used here, 8 and 103,
	// do not.
	EXPECT_EQ(count(log, "first sample 7"), 1u);

	EXPECT_EQ(run("channel request hangup TEST/quiet-a"), "Requested Hangup on channel 'TEST/quiet-a'\n");
	EXPECT_TRUE(all_gone());
}

/* Whichever side ends, both are hung up and the module's uses released;
 * after the callee's end the dial plan goes on, after the caller's it
 * does not. */
TEST_F(Bridge, HangupOfEitherSideEndsBoth)
{
	struct ending {
		const char *command;
		bool caller;
	};
	// Each side ends once through the host's hangup request and once through a hangup queued by
	// its driver. The originated quiet-a is the caller.
	const ending cases[] = {
		{ "channel request hangup TEST/quiet-a", true },
		{ "channel request hangup TEST/quiet-b", false },
		{ "testmod queue TEST/quiet-a hangup", true },
		{ "testmod queue TEST/quiet-b hangup", false },
	};
	for (const ending &c : cases) {
		// Every round reuses the same channel names, so lines left from the round before would
		// satisfy the waits at once.
		pbxhost_log_clear();
		bridge_up();
		run(c.command);
		EXPECT_TRUE(pbxhost_log_wait("Hungup 'TEST/quiet-a'", 3000)) << c.command;
		EXPECT_TRUE(pbxhost_log_wait("Hungup 'TEST/quiet-b'", 3000)) << c.command;
		EXPECT_TRUE(all_gone()) << c.command;
		// Read only after both channels are gone, when the dial plan has had its chance to reach
		// priority 2.
		bool went_on = log_text().find("Executing [patch@default:2] NoOp") != std::string::npos;
		EXPECT_EQ(went_on, !c.caller) << c.command;
		// The space before the 0 keeps a use count such as 10 from matching.
		EXPECT_NE(run("module show like test").find(" 0          Running"), std::string::npos) << c.command;
	}
}

TEST_F(Bridge, DialPlanApplicationsAndFailures)
{
	// The reload ran in SetUp, so its messages are already in the log.
	std::string reload_log = log_text();
	EXPECT_NE(reload_log.find("Invalid extension at line 11 of"), std::string::npos) << reload_log;
	EXPECT_NE(reload_log.find("'include' at line 12 of"), std::string::npos) << reload_log;

	struct dp_case {
		const char *where;
		const char *channel;
		const char *expect;
		const char *never;
	};
	// A Dial that fails lets the plan go on to priority 2, while Hangup at priority 3 of wait must
	// keep priority 4 from running. The quotes in "never" match the argument as the NoOp line logs
	// it.
	const dp_case cases[] = {
		{ "wait@default", "TEST/quiet-w",
				"Spawn extension (default, wait, 3) exited non-zero on 'TEST/quiet-w'", "\"never\"" },
		{ "fails@default", "TEST/quiet-f", "Executing [fails@default:2] NoOp(\"TEST/quiet-f\", \"next\")",
				NULL },
		{ "nosuch@default", "TEST/quiet-n",
				"Channel 'TEST/quiet-n' sent to invalid extension but no invalid handler: "
				"context,exten,priority=default,nosuch,1",
				NULL },
		{ "unknown@default", "TEST/quiet-u", "No application 'Frobnicate' for extension (default, unknown, 1)",
				NULL },
		{ "s@other", "TEST/quiet-o", "Executing [s@other:1] NoOp(\"TEST/quiet-o\", \"other context\")", NULL },
	};
	for (const dp_case &c : cases) {
		std::string line = std::string("channel originate ") + c.channel + " extension " + c.where;
		// Even a missing extension or application leaves the command's output empty; the failure
		// shows only in the log.
		EXPECT_EQ(run(line.c_str()), "") << line;
		EXPECT_TRUE(pbxhost_log_wait(c.expect, 3000)) << line << "\n" << log_text();
		// Waiting for the hangup first means the plan has ended before the absence of a line is
		// judged.
		EXPECT_TRUE(pbxhost_log_wait((std::string("Hungup '") + c.channel + "'").c_str(), 3000)) << line;
		if (c.never) {
			EXPECT_EQ(log_text().find(c.never), std::string::npos) << line;
		}
	}
	EXPECT_TRUE(all_gone());

	// When no channel can be created, the command itself reports the failure, unlike the cases
	// above.
	EXPECT_EQ(run("channel originate NOSUCH/x extension s@default"),
			"No channel type registered for 'NOSUCH'\n"
			"Command 'channel originate NOSUCH/x extension s@default' failed.\n");
	EXPECT_EQ(run("channel originate TEST/fail extension patch@default"),
			"Unable to request channel TEST/fail\n"
			"Command 'channel originate TEST/fail extension patch@default' failed.\n");
}

/* Stopping the host with a bridge up ends it: the test's teardown stops
 * the host and must neither hang nor leak. */
TEST_F(Bridge, HostStopEndsTheBridge)
{
	bridge_up();
}

/* A forced unload ends bridged calls of the module before its library
 * goes. */
TEST_F(Bridge, ForcedUnloadEndsTheBridge)
{
	bridge_up();
	// Without force the unload is refused while the bridged channels hold the module, and the call
	// stays up for the forced unload to end.
	EXPECT_EQ(pbxhost_unload_module("chan_test.so", 0), -1) << "in use";
	EXPECT_EQ(pbxhost_unload_module("chan_test.so", 1), 0);
	EXPECT_TRUE(all_gone());
}

} // namespace
