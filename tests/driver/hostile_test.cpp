/* The real module beside a hostile reflector: one section links to a
 * well-behaved reflector, another to one that stops reading, floods, closes,
 * refuses or sends a broken handshake. No command, no channel request and no
 * hang-up may wait for the hostile one. (How a link ends on a peer that
 * takes nothing is shown on a real connection in the unit tests: a deaf
 * reflector's kernel here goes on taking the node's small messages for
 * megabytes.) */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/frame.h"
}
#include "driver_fixture.h"
#include "slow_lookup.h"

namespace {

struct hostile_case {
	const char *name;
	refl_faults faults;
	bool refusing;
	/* The event of the bad reflector that shows the fault has struck. */
	uint16_t struck;
	int struck_transport;
};

void PrintTo(const hostile_case &c, std::ostream *os)
{
	*os << c.name;
}

refl_faults deaf_flood(void)
{
	refl_faults f = {};
	f.deaf_at = REFL_STEP_SELECT_TG;
	f.deaf_flood = 1;
	return f;
}

const uint8_t garbage[] = "GET / HTTP/1.0\r\n\r\n";

class Hostile : public DriverTest, public ::testing::WithParamInterface<hostile_case> {
      protected:
	refl_server *bad = NULL;

	void TearDown() override
	{
		DriverTest::TearDown();
		refl_stop(bad);
	}

	/* [good] on the environment's reflector, [bad] on a second one with the
	 * case's faults. */
	void start_both(const hostile_case &hc)
	{
		ASSERT_EQ(live_start(&env, NULL, 0), 0);
		refl_settings s = live_reflector_settings();
		s.faults = hc.faults;
		s.idle_timeout_ms = 6000000;
		bad = refl_start(&s);
		ASSERT_NE(bad, nullptr);
		if (hc.refusing) {
			ASSERT_EQ(refl_set_accepting(bad, 0), 0);
		}
		std::string bad_section = live_section(&env, "bad", "node2", 92);
		bad_section.replace(bad_section.find(std::to_string(env.port)), std::to_string(env.port).size(),
				std::to_string(refl_port(bad)));
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "good", "node1", 91) + bad_section), 0);
	}
};

/* What a prompt answer may take: what it must not wait for never lets go
 * (a reflector that takes no data, a lookup held), and a loaded machine
 * may keep the processor from the answer for a while. */
const int PROMPT_MS = 5000;

int64_t timed_ms(const std::string &line, std::string *out = NULL)
{
	int64_t t0 = live_mono_ms();
	std::string text = live_cmd(line);
	if (out)
		*out = text;
	return live_mono_ms() - t0;
}

TEST_P(Hostile, NothingWaitsForIt)
{
	const hostile_case &hc = GetParam();
	start_both(hc);
	struct pbxhost_chan *good = pbxhost_call("ZELK/good", PBXHOST_MANUAL);
	ASSERT_NE(good, nullptr);
	chans.push_back(good);
	ASSERT_EQ(refl_wait_client(env.refl, "NODE1", REFL_WAIT_TG, 91, 5000), 0);
	struct pbxhost_chan *victim = pbxhost_call("ZELK/bad", PBXHOST_MANUAL);
	ASSERT_NE(victim, nullptr);
	if (!hc.refusing) {
		refl_match m = live_match(NULL, 0, hc.struck_transport, hc.struck);
		ASSERT_EQ(refl_wait_event(bad, &m, 0, 5000, NULL), 0) << "the fault struck";
	}
	/* Long enough for a node that answers every Heartbeat of a flood to
	 * fill its send buffer, and for a blocked worker to hold its locks. */
	usleep(1500000);
	pbxhost_indicate(victim, AST_CONTROL_RADIO_KEY);

	const char *const commands[] = {
		"zelk show",
		"zelk settg bad 5",
		"zelk settg good 6",
		"zelk revert bad",
		"zelk eq bad set rx_gain=-3",
		"zelk down good",
		"zelk up good",
		"zelk down bad",
		"zelk up bad",
		"core show channels",
	};
	for (const char *line : commands)
		EXPECT_LT(timed_ms(line), PROMPT_MS) << line << " waited for the hostile reflector";
	int64_t t0 = live_mono_ms();
	struct pbxhost_chan *another = pbxhost_call("ZELK/good", PBXHOST_MANUAL);
	EXPECT_NE(another, nullptr);
	pbxhost_hangup(another);
	EXPECT_LT(live_mono_ms() - t0, PROMPT_MS) << "a new channel request and its hang-up";

	t0 = live_mono_ms();
	pbxhost_hangup(victim);
	EXPECT_LT(live_mono_ms() - t0, PROMPT_MS) << "the hang-up of the hostile reflector's channel";
	EXPECT_EQ(refl_wait_client(env.refl, "NODE1", REFL_WAIT_TG, 91, 5000), 0) << "the good link is back up";
}

INSTANTIATE_TEST_SUITE_P(Modes, Hostile,
		::testing::Values(hostile_case{ "StopsReadingAndFloods", deaf_flood(), false, REFL_EV_DEAF, REFL_CONN },
				hostile_case{ "SilentAfterAccept", faults_with(&refl_faults::silent_after_accept, 1),
						false, ZELK_MSG_PROTO_VER, REFL_TCP },
				hostile_case{ "ClosesAfterLogin",
						faults_with(&refl_faults::close_at, REFL_STEP_SERVER_INFO), false,
						REFL_EV_AUTH_OK, REFL_CONN },
				hostile_case{ "Refuses", {}, true, 0, 0 },
				hostile_case{ "OversizedChallenge", challenge_of(0, ZELK_TCP_MAX_LEN + 1), false,
						REFL_EV_ACCEPT, REFL_CONN },
				hostile_case{ "ChallengeOf65Bytes", challenge_of(65, 0), false, REFL_EV_ACCEPT,
						REFL_CONN },
				hostile_case{ "TruncatedChallenge", challenge_of(0, 10), false, REFL_EV_ACCEPT,
						REFL_CONN },
				hostile_case{ "GarbageBeforeLogin", garbage_first(garbage, sizeof(garbage) - 1), false,
						REFL_EV_INJECTED, REFL_CONN }),
		[](const ::testing::TestParamInfo<hostile_case> &i) { return std::string(i.param.name); });

class SlowLookup : public DriverTest {
      protected:
	void TearDown() override
	{
		/* The module's unload waits for the lookups it gave up on. */
		slow_lookup_release();
		DriverTest::TearDown();
		slow_lookup_hold();
	}
};

/* A resolver that does not answer holds up no command and no hang-up, and
 * the handshake's clock ends the wait for it. */
TEST_F(SlowLookup, HoldsUpNothing)
{
	ASSERT_EQ(live_start(&env, NULL, 0), 0);
	std::string slow = live_section(&env, "slow", "node2", 92);
	slow.replace(slow.find("127.0.0.1"), 9, "reflector.slow.test");
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "good", "node1", 91) + slow), 0);
	struct pbxhost_chan *good = pbxhost_call("ZELK/good", PBXHOST_MANUAL);
	ASSERT_NE(good, nullptr);
	chans.push_back(good);

	struct pbxhost_chan *c = pbxhost_call("ZELK/slow", PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);
	ASSERT_TRUE(slow_lookup_wait_held(1, 5000));
	for (const char *line : { "zelk show", "zelk settg slow 5", "zelk down slow", "zelk up slow" })
		EXPECT_LT(timed_ms(line), PROMPT_MS) << line << " waited for the resolver";
	ASSERT_TRUE(slow_lookup_wait_held(2, 5000)) << "up starts a new attempt at once";

	/* The worker dates its wait just after the lookup starts: a second
	 * step covers an advance that came before. */
	const std::string line = std::string(pbxhost_chan_name(c)) + ": name lookup of reflector.slow.test timed out";
	bool timed_out = false;
	for (int step = 0; step < 2 && !timed_out; step++) {
		pbxhost_clock_advance_monotonic_ms(10000);
		timed_out = pbxhost_log_wait(line.c_str(), 10000);
	}
	ASSERT_TRUE(timed_out) << live_log_text();
	EXPECT_NE(live_cmd("zelk show").find("\n    down: name lookup of reflector.slow.test timed out since "),
			std::string::npos)
			<< live_cmd("zelk show");

	int64_t t0 = live_mono_ms();
	pbxhost_hangup(c);
	EXPECT_LT(live_mono_ms() - t0, PROMPT_MS) << "the hang-up waited for the resolver";
	EXPECT_EQ(refl_wait_client(env.refl, "NODE1", REFL_WAIT_TG, 91, 5000), 0) << "the good link is up";
}

} // namespace
