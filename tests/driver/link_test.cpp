/* The link worker of the real module against the test reflector: handshake,
 * its failures, reconnection, heartbeats, the dead-link rule and talk-group
 * control. Timers are driven by advancing the host's wall and monotonic
 * clocks; only the 10 s handshake waits and the 5 s back-off, which run on
 * poll timeouts and sleeps, take real time. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

struct failure_case;
void PrintTo(const failure_case &c, std::ostream *os);

/* The first event matching m from the index from, awaited for about
 * timeout_ms of naps. For use once the monotonic clock has been advanced:
 * the reflector's own waits take their deadline from that clock and would
 * wait the advance longer. */
bool event_within(refl_server *r, const refl_match &m, uint64_t from, int timeout_ms, refl_event *out)
{
	for (int waited = 0;; waited += 50) {
		std::vector<refl_event> found = live_events(r, m, from);
		if (!found.empty()) {
			if (out)
				*out = found.front();
			return true;
		}
		if (waited >= timeout_ms)
			return false;
		usleep(50000);
	}
}

class Link : public DriverTest {};

TEST_F(Link, HandshakeAnnouncesSelectsAndMonitors)
{
	ASSERT_EQ(start_net1(NULL, "monitor = 240, 9,240\n"), 0);
	const char node_info[] = "{\n  \"nodeClass\": \"Bridge\",\n  \"qth\": \"JO62\",\n}\n";
	ASSERT_EQ(live_write_file(&env, "node_info.json", node_info, strlen(node_info)), 0);

	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(pbxhost_chan_answered(c), 1) << "the call must queue an answer";
	EXPECT_STREQ(pbxhost_chan_name(c), "ZELK/net1");

	refl_client cl;
	ASSERT_EQ(refl_client_get(env.refl, NET1_LOGIN, &cl), 1);
	char line[96];
	snprintf(line, sizeof(line), "ZELK/net1: authenticated, client_id=%u", (unsigned)cl.client_id);
	EXPECT_TRUE(pbxhost_log_wait(line, 5000)) << line;
	EXPECT_TRUE(pbxhost_log_wait("ZELK/net1: CONNECTED, TG 91", 5000));
	EXPECT_EQ(cl.monitored_count, 2u) << "TgMonitor sorted and without duplicates";

	char text[512];
	ASSERT_EQ(refl_node_info(env.refl, NET1_LOGIN, text, sizeof(text)), 1);
	EXPECT_STREQ(text,
			"{\"callsign\":\"NODE1\",\"sw\":\"chan_zelk\",\"swVer\":\"0.1\",\"nodeClass\": \"Bridge\",\n"
			"  \"qth\": \"JO62\"\n}\n");

	/* Order of the client's messages after the login. */
	std::vector<uint16_t> types;
	refl_match on_conn = live_match(NULL, REFL_RX, REFL_TCP, 0);
	on_conn.conn = cl.conn;
	for (const refl_event &e : live_events(env.refl, on_conn, 0))
		if (e.type != ZELK_MSG_HEARTBEAT)
			types.push_back(e.type);
	std::vector<uint16_t> expected = { ZELK_MSG_PROTO_VER, ZELK_MSG_AUTH_RESPONSE, ZELK_MSG_NODE_INFO,
		ZELK_MSG_SELECT_TG, ZELK_MSG_TG_MONITOR };
	EXPECT_EQ(types, expected);

	/* The first datagram of the connection carries 0, the next one 1. */
	std::vector<refl_event> udp = live_events(env.refl, live_match(NET1_LOGIN, REFL_RX, REFL_UDP, 0), 0);
	ASSERT_GE(udp.size(), 1u);
	EXPECT_EQ(udp[0].type, ZELK_UDP_HEARTBEAT);
	EXPECT_EQ(udp[0].seq, 0);
	uint64_t mark = refl_event_mark(env.refl);
	pbxhost_clock_advance_ms(15000);
	refl_event next;
	refl_match udp_hb = live_match(NET1_LOGIN, REFL_RX, REFL_UDP, ZELK_UDP_HEARTBEAT);
	ASSERT_EQ(refl_wait_event(env.refl, &udp_hb, mark, 3000, &next), 0);
	EXPECT_EQ(next.seq, 1);

	char *log = pbxhost_log_text();
	EXPECT_EQ(strstr(log, LIVE_PASSWORD), nullptr) << "the password must never be logged";
	free(log);
	pbxhost_hangup(c);
}

/* A handshake that fails, and the line it must log. */
struct failure_case {
	const char *name;
	refl_faults faults;
	const char *dial;
	const char *line;
	/* The step at which the failure clock starts, and the least time the
	 * line may take after it (0: no bound). */
	uint16_t after_rx_type;
	int min_ms;
};

void PrintTo(const failure_case &c, std::ostream *os)
{
	*os << c.name;
}

class HandshakeFailure : public DriverTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(HandshakeFailure, LogsItsLine)
{
	const failure_case &fc = GetParam();
	refl_settings s = live_reflector_settings();
	s.faults = fc.faults;
	ASSERT_EQ(start_net1(&s), 0);
	std::string net2 = "[net2]\nhost = 127.0.0.1\nport = " + std::to_string(env.port) +
			"\nlogin = node2\npassword = not-it\ntg = 5\n";
	ASSERT_EQ(live_write_conf(&env, net1() + net2), 0);

	struct pbxhost_chan *c = pbxhost_call(fc.dial, PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);
	refl_event start = {};
	if (fc.after_rx_type) {
		refl_match m = live_match(NULL, REFL_RX, REFL_TCP, fc.after_rx_type);
		ASSERT_EQ(refl_wait_event(env.refl, &m, 0, 5000, &start), 0);
	}
	int64_t t0 = live_mono_ms();
	ASSERT_TRUE(pbxhost_log_wait(fc.line, 15000)) << "expected: " << fc.line << "\nlog:\n" << live_log_text();
	if (fc.min_ms) {
		EXPECT_GE(live_mono_ms() - t0, fc.min_ms - 300) << "the wait ended too early";
	}
	pbxhost_hangup(c);
}

refl_faults faults_with(int refl_faults::*field)
{
	refl_faults f = {};
	f.*field = 1;
	return f;
}

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeFailure,
		::testing::Values(failure_case{ "WrongPassword", {}, "ZELK/net2", "ZELK/net2: auth rejected: ", 0, 0 },
				failure_case{ "ProtoVerAnsweredWithError",
						faults_with(&refl_faults::error_on_proto_ver), "ZELK/net1",
						"ZELK/net1: expected AuthChallenge, got 13", 0, 0 },
				failure_case{ "SilentReflector", faults_with(&refl_faults::silent_after_accept),
						"ZELK/net1", "ZELK/net1: expected AuthChallenge, got 0",
						ZELK_MSG_PROTO_VER, 10000 },
				failure_case{ "SilentAfterAuthOk", faults_with(&refl_faults::silent_after_auth_ok),
						"ZELK/net1", "ZELK/net1: expected ServerInfo, got 12",
						ZELK_MSG_AUTH_RESPONSE, 10000 }),
		[](const ::testing::TestParamInfo<failure_case> &i) { return std::string(i.param.name); });

TEST_F(Link, RetriesFiveSecondsAfterAFailedAttempt)
{
	refl_settings s = live_reflector_settings();
	s.faults.error_on_proto_ver = 1;
	ASSERT_EQ(start_net1(&s), 0);
	struct pbxhost_chan *c = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);

	refl_match accept = live_match(NULL, 0, REFL_CONN, REFL_EV_ACCEPT);
	refl_event first, second;
	ASSERT_EQ(refl_wait_event(env.refl, &accept, 0, 5000, &first), 0);
	ASSERT_EQ(refl_wait_event(env.refl, &accept, first.index + 1, 10000, &second), 0);
	int64_t gap_ms = (second.time_us - first.time_us) / 1000;
	EXPECT_GE(gap_ms, 4900) << "back-off of 5 s after a failed attempt";
	EXPECT_LT(gap_ms, 8000);
	pbxhost_hangup(c);
}

TEST_F(Link, OddHandshakesStillConnect)
{
	struct {
		int refl_faults::*fault;
		const char *line;
	} cases[] = {
		{ &refl_faults::heartbeat_before_server_info, "ZELK/net1: CONNECTED, TG 91" },
		{ &refl_faults::short_server_info, "ZELK/net1: authenticated, client_id=0" },
	};
	for (const auto &k : cases) {
		refl_settings s = live_reflector_settings();
		s.faults.*k.fault = 1;
		ASSERT_EQ(start_net1(&s), 0);
		/* With a short ServerInfo the link keeps client id 0, which this
		 * reflector refuses on UDP; the control link still comes up. */
		struct pbxhost_chan *c = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
		ASSERT_NE(c, nullptr);
		EXPECT_TRUE(pbxhost_log_wait(k.line, 5000)) << k.line << "\nlog:\n" << live_log_text();
		EXPECT_TRUE(pbxhost_log_wait("ZELK/net1: CONNECTED, TG 91", 5000));
		EXPECT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_TG, NET1_TG, 5000), 0);
		if (k.fault == &refl_faults::heartbeat_before_server_info) {
			std::vector<uint16_t> types;
			for (const refl_event &e :
					live_events(env.refl, live_match(NET1_LOGIN, REFL_RX, REFL_TCP, 0), 0))
				types.push_back(e.type);
			ASSERT_GE(types.size(), 2u);
			EXPECT_EQ(types[1], ZELK_MSG_HEARTBEAT)
					<< "answered right after AuthResponse, within the handshake";
		}
		pbxhost_hangup(c);
		live_stop(&env);
	}
}

TEST_F(Link, ReconnectsAtOnceThenEveryFiveSeconds)
{
	ASSERT_EQ(start_net1(), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);

	refl_match auth_ok = live_match(NULL, 0, REFL_CONN, REFL_EV_AUTH_OK);
	uint64_t mark = refl_event_mark(env.refl);
	int64_t t0 = live_mono_ms();
	ASSERT_EQ(refl_close_client(env.refl, NET1_LOGIN), 1);
	ASSERT_EQ(refl_wait_event(env.refl, &auth_ok, mark, 3000, NULL), 0);
	EXPECT_LT(live_mono_ms() - t0, 2000) << "a live link that ends is retried at once";

	/* Away: every connection is dropped as soon as it is accepted. */
	refl_faults away = {};
	away.close_at = REFL_STEP_ACCEPT;
	refl_set_faults(env.refl, &away);
	mark = refl_event_mark(env.refl);
	refl_close_client(env.refl, NET1_LOGIN);
	refl_match accept = live_match(NULL, 0, REFL_CONN, REFL_EV_ACCEPT);
	refl_event a1, a2, a3;
	ASSERT_EQ(refl_wait_event(env.refl, &accept, mark, 3000, &a1), 0);
	ASSERT_EQ(refl_wait_event(env.refl, &accept, a1.index + 1, 10000, &a2), 0);
	ASSERT_EQ(refl_wait_event(env.refl, &accept, a2.index + 1, 10000, &a3), 0);
	for (int64_t gap : { a2.time_us - a1.time_us, a3.time_us - a2.time_us }) {
		EXPECT_GE(gap / 1000, 4900);
		EXPECT_LT(gap / 1000, 8000);
	}
	pbxhost_hangup(c);
}

TEST_F(Link, SilentControlConnectionIsEndedOnTheMonotonicClock)
{
	refl_settings s = live_reflector_settings();
	s.heartbeat_ms = 600000;
	/* The reflector reads the advanced clock too; its own idle rule must
	 * not be the one that ends the connection. */
	s.idle_timeout_ms = 6000000;
	ASSERT_EQ(start_net1(&s), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);

	/* A wall-clock step makes the driver send a Heartbeat, which the
	 * reflector answers and the driver answers again: that last one shows
	 * the reflector's answer has been read. The step itself must not count
	 * as silence. */
	uint64_t mark = refl_event_mark(env.refl);
	pbxhost_clock_advance_ms(120000);
	refl_match from_node = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_HEARTBEAT);
	refl_event first, answer;
	ASSERT_EQ(refl_wait_event(env.refl, &from_node, mark, 3000, &first), 0);
	ASSERT_EQ(refl_wait_event(env.refl, &from_node, first.index + 1, 3000, &answer), 0);

	refl_match closed = live_match(NET1_LOGIN, 0, REFL_CONN, REFL_EV_CLOSE);
	pbxhost_clock_advance_monotonic_ms(55000);
	usleep(600000);
	EXPECT_EQ(refl_count(env.refl, &closed, 0), 0u) << "alive 55 s after the last byte received";

	pbxhost_clock_advance_monotonic_ms(6000);
	refl_event close_ev;
	ASSERT_TRUE(event_within(env.refl, closed, 0, 3000, &close_ev)) << "a link silent for 60 s must be ended";
	refl_match sent = live_match(NET1_LOGIN, REFL_TX, REFL_TCP, 0);
	int64_t last_tx_us = 0;
	for (const refl_event &e : live_events(env.refl, sent, 0))
		if (e.index < close_ev.index)
			last_tx_us = e.time_us;
	EXPECT_GE((close_ev.time_us - last_tx_us) / 1000, 60000) << "ended only after 60 s without a byte";

	refl_match auth_ok = live_match(NULL, 0, REFL_CONN, REFL_EV_AUTH_OK);
	EXPECT_TRUE(event_within(env.refl, auth_ok, close_ev.index, 3000, NULL)) << "and retried at once";
	pbxhost_hangup(c);
}

TEST_F(Link, HeartbeatsFollowTheWallClock)
{
	refl_settings s = live_reflector_settings();
	s.heartbeat_ms = 600000;
	ASSERT_EQ(start_net1(&s), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	refl_match tcp_hb = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_HEARTBEAT);
	refl_match udp_hb = live_match(NET1_LOGIN, REFL_RX, REFL_UDP, ZELK_UDP_HEARTBEAT);
	uint64_t mark = refl_event_mark(env.refl);

	/* The timers compare whole seconds, so a step may come up to a second
	 * early or late against the link's start: test a second either side. */
	pbxhost_clock_advance_ms(8000);
	usleep(600000);
	EXPECT_EQ(refl_count(env.refl, &tcp_hb, mark), 0u) << "no Heartbeat before 10 s";

	pbxhost_clock_advance_ms(2000);
	EXPECT_EQ(refl_wait_event(env.refl, &tcp_hb, mark, 2000, NULL), 0) << "Heartbeat at 10 s";
	usleep(1500000);
	EXPECT_EQ(refl_count(env.refl, &tcp_hb, mark), 2u)
			<< "the Heartbeat at 10 s and the answer to the reflector's answer";
	EXPECT_EQ(refl_count(env.refl, &udp_hb, mark), 0u) << "no UDP heartbeat before 15 s";

	pbxhost_clock_advance_ms(5000);
	EXPECT_EQ(refl_wait_event(env.refl, &udp_hb, mark, 2000, NULL), 0) << "UDP heartbeat at 15 s";
	usleep(400000);
	EXPECT_EQ(refl_count(env.refl, &tcp_hb, mark), 2u) << "no further Heartbeat at 15 s";

	pbxhost_clock_advance_ms(6000);
	usleep(600000);
	EXPECT_EQ(refl_count(env.refl, &tcp_hb, mark), 4u)
			<< "second Heartbeat 10 s after the first, and its answer answered";
	EXPECT_EQ(refl_count(env.refl, &udp_hb, mark), 1u);
	pbxhost_hangup(c);
}

TEST_F(Link, ReflectorHeartbeatsAreAnsweredWithoutBouncing)
{
	refl_settings s = live_reflector_settings();
	s.heartbeat_ms = 500;
	ASSERT_EQ(start_net1(&s), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	uint64_t mark = refl_event_mark(env.refl);
	usleep(3000000);
	refl_match from_refl = live_match(NET1_LOGIN, REFL_TX, REFL_TCP, ZELK_MSG_HEARTBEAT);
	refl_match from_node = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_HEARTBEAT);
	size_t sent = refl_count(env.refl, &from_refl, mark);
	size_t answered = refl_count(env.refl, &from_node, mark);
	EXPECT_GE(answered, 1u) << "the reflector's Heartbeats are answered";
	EXPECT_LE(answered, sent + 1) << "Heartbeats must not bounce between the two ends";
	pbxhost_hangup(c);
}

TEST_F(Link, TemporaryTalkGroupRevertsAfterTheTimeout)
{
	ASSERT_EQ(start_net1(NULL, "tg_timeout = 2\n"), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);

	live_cmd("zelk settg net1 777");
	EXPECT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_TG, 777, 2000), 0);
	EXPECT_TRUE(pbxhost_log_wait("ZELK/net1: operator TG set to 777", 2000));

	pbxhost_clock_advance_ms(118000);
	usleep(600000);
	EXPECT_FALSE(live_log_has("auto-revert")) << "not before 120 s";
	pbxhost_clock_advance_ms(2000);
	EXPECT_TRUE(pbxhost_log_wait("ZELK/net1: TG auto-revert to default 91 (120 s timeout)", 2000));
	EXPECT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_TG, 91, 2000), 0);
	EXPECT_TRUE(pbxhost_log_wait("ZELK/net1: operator TG set to 91", 2000));

	/* The section's own talk group starts no timer. */
	live_cmd("zelk settg net1 91");
	pbxhost_clock_advance_ms(200000);
	usleep(600000);
	EXPECT_EQ(live_log_count("auto-revert"), 1);
	pbxhost_hangup(c);
}

TEST_F(Link, OperatorDownHoldsAndUpReconnectsOnTheDefault)
{
	ASSERT_EQ(start_net1(), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	live_cmd("zelk settg net1 600");
	ASSERT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_TG, 600, 2000), 0);

	live_cmd("zelk down net1");
	EXPECT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_GONE, 0, 2000), 0);
	uint64_t mark = refl_event_mark(env.refl);
	usleep(1500000);
	refl_match accept = live_match(NULL, 0, REFL_CONN, REFL_EV_ACCEPT);
	EXPECT_EQ(refl_count(env.refl, &accept, mark), 0u) << "held down: no attempt";

	int64_t t0 = live_mono_ms();
	live_cmd("zelk up net1");
	EXPECT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_TG, NET1_TG, 3000), 0) << "up selects the default";
	EXPECT_LT(live_mono_ms() - t0, 2000);
	pbxhost_hangup(c);
}

TEST_F(Link, TalkGroupSetWhileDownIsSelectedOnReconnect)
{
	ASSERT_EQ(start_net1(), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);

	ASSERT_EQ(refl_set_accepting(env.refl, 0), 0);
	refl_close_client(env.refl, NET1_LOGIN);
	ASSERT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_GONE, 0, 2000), 0);
	usleep(300000);
	live_cmd("zelk settg net1 555");
	uint64_t mark = refl_event_mark(env.refl);
	ASSERT_EQ(refl_set_accepting(env.refl, 1), 0);

	ASSERT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_TG, 555, 10000), 0);
	usleep(600000);
	refl_match select = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_SELECT_TG);
	int selects = 0;
	for (const refl_event &e : live_events(env.refl, select, mark))
		selects += e.tg == 555;
	EXPECT_EQ(selects, 2) << "selected by the handshake and again by the first pass";
	pbxhost_hangup(c);
}

} // namespace
