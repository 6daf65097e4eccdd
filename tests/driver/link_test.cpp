/* The link worker of the real module against the test reflector: handshake,
 * its failures and their causes, the waits between attempts, heartbeats, the
 * dead-link rule and talk-group control. Timers are driven by advancing the
 * host's wall and monotonic clocks, held still wherever a test says that
 * something has not happened yet, so that only the test moves them. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver_fixture.h"
#include "slow_lookup.h"

namespace {

struct failure_case;
void PrintTo(const failure_case &c, std::ostream *os);

/* The first event matching m from the index from, awaited for about
 * timeout_ms of naps. For use once the monotonic clock has been advanced or
 * held: the reflector's own waits take their deadline from that clock and
 * would wait the advance longer, or not at all. */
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
	const char node_info[] = "{\n  \"nodeClass\": \"Bridge\",\n  \"qth\": \"JO62\"\n}\n";
	ASSERT_EQ(live_write_file(&env, "node_info.json", node_info, strlen(node_info)), 0);

	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(pbxhost_chan_answered(c), 1) << "the call must queue an answer";
	const std::string name = pbxhost_chan_name(c);

	refl_client cl;
	ASSERT_EQ(refl_client_get(env.refl, NET1_LOGIN, &cl), 1);
	std::string line = name + ": authenticated, client_id=" + std::to_string(cl.client_id);
	EXPECT_TRUE(pbxhost_log_wait(line.c_str(), 5000)) << line;
	EXPECT_TRUE(pbxhost_log_wait((name + ": CONNECTED, TG 91").c_str(), 5000));
	EXPECT_EQ(cl.monitored_count, 2u) << "TgMonitor sorted and without duplicates";

	char text[512];
	ASSERT_EQ(refl_node_info(env.refl, NET1_LOGIN, text, sizeof(text)), 1);
	EXPECT_STREQ(text,
			"{\"callsign\":\"NODE1\",\"sw\":\"chan_zelk\",\"swVer\":\"0.1\",\"nodeClass\":\"Bridge\",\"qth\":\"JO62\"}");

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
	pbxhost_clock_advance_monotonic_ms(15000);
	refl_event next;
	refl_match udp_hb = live_match(NET1_LOGIN, REFL_RX, REFL_UDP, ZELK_UDP_HEARTBEAT);
	ASSERT_EQ(refl_wait_event(env.refl, &udp_hb, mark, 10000, &next), 0);
	EXPECT_EQ(next.seq, 1);

	char *log = pbxhost_log_text();
	EXPECT_EQ(strstr(log, LIVE_PASSWORD), nullptr) << "the password must never be logged";
	free(log);
	pbxhost_hangup(c);
}

/* A handshake that fails, and the cause it must log and show. */
struct failure_case {
	const char *name;
	refl_faults faults;
	const char *dial;
	const char *cause; /* after "<channel>: " in the log and "down: " in zelk show */
	/* A wait on the handshake's 10 s clock: nothing before it runs out. */
	bool times_out = false;
};

void PrintTo(const failure_case &c, std::ostream *os)
{
	*os << c.name;
}

class HandshakeFailure : public DriverTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(HandshakeFailure, NamesItsCause)
{
	const failure_case &fc = GetParam();
	refl_settings s = live_reflector_settings();
	s.faults = fc.faults;
	ASSERT_EQ(start_net1(&s), 0);
	std::string net2 = "[net2]\nhost = 127.0.0.1\nport = " + std::to_string(env.port) +
			"\nlogin = node2\npassword = not-it\ntg = 5\n";
	ASSERT_EQ(live_write_conf(&env, net1() + net2), 0);

	if (fc.times_out)
		pbxhost_clock_hold();
	struct pbxhost_chan *c = pbxhost_call(fc.dial, PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);
	const std::string line = std::string(pbxhost_chan_name(c)) + ": " + fc.cause;
	if (fc.times_out) {
		refl_match accepted = live_match(NULL, 0, REFL_CONN, REFL_EV_ACCEPT);
		ASSERT_TRUE(event_within(env.refl, accepted, 0, 10000, NULL));
		/* The wait starts after the accept, so 9.9 s later it still runs;
		 * however late it started, 10 s more end it. */
		pbxhost_clock_advance_monotonic_ms(9900);
		usleep(600000);
		EXPECT_EQ(live_log_count(fc.cause), 0) << "the wait ended early";
		pbxhost_clock_advance_monotonic_ms(10000);
	}
	ASSERT_TRUE(pbxhost_log_wait(line.c_str(), 10000)) << "expected: " << line << "\nlog:\n" << live_log_text();
	EXPECT_NE(live_cmd("zelk show").find(std::string("\n    down: ") + fc.cause + " since "), std::string::npos)
			<< live_cmd("zelk show");
	pbxhost_hangup(c);
}

/* A frame whose length field is below the least a receiver accepts, and a
 * well-formed frame of a type nobody defined. */
const uint8_t short_length[] = { 0, 0, 0, 1, 0 };
const uint8_t unknown_type[] = { 0, 0, 0, 4, 0x7e, 0x7e, 0xaa, 0x55 };

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeFailure,
		::testing::Values(failure_case{ "WrongPassword", {}, "ZELK/net2",
						  "login refused: authentication failed" },
				failure_case{ "ProtoVerAnsweredWithError",
						faults_with(&refl_faults::error_on_proto_ver), "ZELK/net1",
						"login refused: protocol version refused" },
				failure_case{ "SilentReflector", faults_with(&refl_faults::silent_after_accept),
						"ZELK/net1", "handshake timed out waiting for AuthChallenge", true },
				failure_case{ "SilentAfterAuthOk", faults_with(&refl_faults::silent_after_auth_ok),
						"ZELK/net1", "handshake timed out waiting for ServerInfo", true },
				failure_case{ "ClosedRightAway", faults_with(&refl_faults::close_at, REFL_STEP_ACCEPT),
						"ZELK/net1",
						"connection closed by the reflector before AuthChallenge" },
				failure_case{ "UnknownTypeBeforeLogin",
						garbage_first(unknown_type, sizeof(unknown_type)), "ZELK/net1",
						"unexpected message type 32382 instead of AuthChallenge" },
				failure_case{ "ShortLengthBeforeLogin",
						garbage_first(short_length, sizeof(short_length)), "ZELK/net1",
						"frame length 1 refused while waiting for AuthChallenge" },
				failure_case{ "OversizedChallengeFrame", challenge_of(0, ZELK_TCP_MAX_LEN + 1),
						"ZELK/net1",
						"frame length 1048577 refused while waiting for AuthChallenge" },
				failure_case{ "ChallengeOf65Bytes", challenge_of(65, 0), "ZELK/net1",
						"challenge of 65 bytes refused (at most 64)" },
				failure_case{ "TruncatedChallenge", challenge_of(0, 10), "ZELK/net1",
						"AuthChallenge cut short: 20 challenge bytes announced, 6 sent" }),
		[](const ::testing::TestParamInfo<failure_case> &i) { return std::string(i.param.name); });

/* Whether a connection is accepted within ms of real time after the mark. */
bool accepted_within(refl_server *r, uint64_t mark, int ms, refl_event *ev = NULL)
{
	refl_match accept = live_match(NULL, 0, REFL_CONN, REFL_EV_ACCEPT);
	return event_within(r, accept, mark, ms, ev);
}

/* Waits until zelk show gives the link a down reason: its worker has ended
 * the link or the attempt, and its wait for the next one runs from then. */
bool shown_down(void)
{
	for (int i = 0; i < 750; i++) {
		if (live_cmd("zelk show").find("\n    down: ") != std::string::npos)
			return true;
		usleep(20000);
	}
	return false;
}

/* Waits until zelk show gives the link no down reason: it is up, and
 * counts its time up from then. */
bool shown_up(void)
{
	for (int i = 0; i < 750; i++) {
		if (live_cmd("zelk show").find("\n    down: ") == std::string::npos)
			return true;
		usleep(20000);
	}
	return false;
}

/* Whether the client login has selected tg within about ms of real time:
 * the reflector's own wait would not time out on a held clock. */
bool on_tg_within(refl_server *r, const char *login, uint32_t tg, int ms)
{
	for (int waited = 0;; waited += 50) {
		refl_client cl;
		if (refl_client_get(r, login, &cl) == 1 && cl.tg == tg)
			return true;
		if (waited >= ms)
			return false;
		usleep(50000);
	}
}

/* Whether the reflector has no authenticated connection of login within
 * about ms of real time. */
bool gone_within(refl_server *r, const char *login, int ms)
{
	for (int waited = 0;; waited += 50) {
		refl_client cl;
		if (refl_client_get(r, login, &cl) == 0)
			return true;
		if (waited >= ms)
			return false;
		usleep(50000);
	}
}

TEST_F(Link, AFailedAttemptIsRetriedFiveSecondsLater)
{
	refl_settings s = live_reflector_settings();
	s.faults.error_on_proto_ver = 1;
	ASSERT_EQ(start_net1(&s), 0);
	pbxhost_clock_hold();
	struct pbxhost_chan *c = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);

	refl_event first;
	ASSERT_TRUE(accepted_within(env.refl, 0, 10000, &first));
	ASSERT_TRUE(shown_down());
	pbxhost_clock_advance_monotonic_ms(4900);
	EXPECT_FALSE(accepted_within(env.refl, first.index + 1, 300)) << "no attempt within 5 s";
	pbxhost_clock_advance_monotonic_ms(100);
	refl_event second;
	EXPECT_TRUE(accepted_within(env.refl, first.index + 1, 10000, &second))
			<< "the next attempt 5 s after the failure";
	ASSERT_TRUE(shown_down());
	EXPECT_EQ(live_cmd("zelk up net1"), "[net1]: link UP (default TG 91) on 1 channel\n");
	EXPECT_TRUE(accepted_within(env.refl, second.index + 1, 10000)) << "an operator's up retries at once";
	pbxhost_hangup(c);
}

/* A reflector that takes each login and closes the connection at once: the
 * wait before the next attempt doubles from 1 s to 60 s, and the failure is
 * logged once and then once a minute. A link that lasts resets the wait. */
TEST_F(Link, ShortLinksBackOffDoublingToAMinute)
{
	refl_settings s = live_reflector_settings();
	s.faults.close_at = REFL_STEP_SERVER_INFO;
	s.idle_timeout_ms = 6000000;
	ASSERT_EQ(start_net1(&s), 0);
	pbxhost_clock_hold();
	struct pbxhost_chan *c = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);
	const std::string up = std::string(pbxhost_chan_name(c)) + ": CONNECTED";

	int links = 1;
	refl_event ev;
	ASSERT_TRUE(accepted_within(env.refl, 0, 10000, &ev));
	for (int64_t wait_ms : { 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000 }) {
		ASSERT_TRUE(pbxhost_log_wait(up.c_str(), 10000) && live_log_count(up.c_str()) == links && shown_down())
				<< "link " << links << " came up and went down";
		/* The wait starts once the node has seen the close, which the
		 * reflector's clock (the host's monotonic one) dates. */
		refl_match closed = live_match(NULL, 0, REFL_CONN, REFL_EV_CLOSE);
		closed.conn = ev.conn;
		refl_event close_ev;
		ASSERT_TRUE(event_within(env.refl, closed, ev.index, 10000, &close_ev));
		int64_t since_ms = (refl_now_us(env.refl) - close_ev.time_us) / 1000;
		if (wait_ms - 1000 - since_ms > 0) {
			pbxhost_clock_advance_monotonic_ms(wait_ms - 1000 - since_ms);
			EXPECT_FALSE(accepted_within(env.refl, ev.index + 1, 150))
					<< "no attempt before " << wait_ms << " ms";
		}
		since_ms = (refl_now_us(env.refl) - close_ev.time_us) / 1000;
		if (wait_ms + 200 - since_ms > 0)
			pbxhost_clock_advance_monotonic_ms(wait_ms + 200 - since_ms);
		ASSERT_TRUE(accepted_within(env.refl, ev.index + 1, 10000, &ev))
				<< "an attempt after " << wait_ms << " ms";
		for (int i = 0; i < 500 && live_log_count(up.c_str()) == links; i++)
			usleep(20000);
		links++;
	}
	/* Nine links lost, at 0, 1, 3, 7, 15, 31, 63, 123 and 183 s: the first
	 * line, then one a minute. */
	ASSERT_TRUE(shown_down());
	EXPECT_EQ(live_log_count(": connection closed by the reflector"), 4) << live_log_text();
	EXPECT_EQ(live_log_count(": connection closed by the reflector (6 times in the last 6"), 1);
	EXPECT_EQ(live_log_count(": connection closed by the reflector (1 time in the last 6"), 2);

	/* A link that lasts 10 s resets the wait: its loss is retried at once. */
	refl_faults none = {};
	refl_set_faults(env.refl, &none);
	pbxhost_clock_advance_monotonic_ms(60000);
	ASSERT_TRUE(on_tg_within(env.refl, NET1_LOGIN, NET1_TG, 10000));
	ASSERT_TRUE(shown_up());
	pbxhost_clock_advance_monotonic_ms(10000);
	uint64_t mark = refl_event_mark(env.refl);
	refl_set_faults(env.refl, &s.faults);
	ASSERT_EQ(refl_close_client(env.refl, NET1_LOGIN), 1);
	EXPECT_TRUE(accepted_within(env.refl, mark, 10000, &ev)) << "retried at once";

	/* Short links again, and an operator's up cuts the back-off short. */
	for (int lost = 0; lost < 3; lost++) {
		ASSERT_TRUE(shown_down());
		/* The timing is shown above; here the waits only have to grow. */
		bool again = false;
		for (int tries = 0; tries < 5 && !again; tries++) {
			pbxhost_clock_advance_monotonic_ms(1000 << lost);
			again = accepted_within(env.refl, ev.index + 1, 500, &ev);
		}
		ASSERT_TRUE(again);
	}
	ASSERT_TRUE(shown_down());
	live_cmd("zelk up net1");
	EXPECT_TRUE(accepted_within(env.refl, ev.index + 1, 10000)) << "up retries without waiting 8 s";
	pbxhost_hangup(c);
}

/* A cause that repeats is logged at its first failure and then once a
 * minute, and zelk show says since when the link is down. */
TEST_F(Link, RepeatedFailureIsLoggedOnceAMinute)
{
	const struct {
		const char *what;
		std::string host; /* empty: the environment's reflector, refusing */
		std::string cause;
	} cases[] = {
		{ "refused", "", "connection refused by 127.0.0.1:" },
		{ "name lookup", "nonexistent.invalid", "name lookup of nonexistent.invalid failed: " },
	};
	for (const auto &k : cases) {
		ASSERT_EQ(start_net1(), 0);
		ASSERT_EQ(refl_set_accepting(env.refl, 0), 0);
		std::string conf = net1();
		if (!k.host.empty())
			conf.replace(conf.find("127.0.0.1"), 9, k.host);
		ASSERT_EQ(live_write_conf(&env, conf), 0);
		pbxhost_clock_hold();
		struct pbxhost_chan *c = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
		ASSERT_NE(c, nullptr);
		ASSERT_TRUE(pbxhost_log_wait(k.cause.c_str(), 10000)) << k.what;
		ASSERT_TRUE(shown_down());
		/* Attempts every 5 s: three more within the minute, then one past
		 * it. Each attempt shows in its name lookup. A wait that started
		 * after an advance (its failure was slow to come) ends 5 s later
		 * than the test thought: it advances again, and counts the time. */
		int64_t passed_ms = 0;
		for (int i = 0; i < 3; i++) {
			int lookups = slow_lookup_answered();
			for (int tries = 0; tries < 3 && slow_lookup_answered() == lookups; tries++) {
				pbxhost_clock_advance_monotonic_ms(5000);
				passed_ms += 5000;
				for (int waited = 0; waited < 5000 && slow_lookup_answered() == lookups; waited += 10)
					usleep(10000);
			}
			ASSERT_GT(slow_lookup_answered(), lookups) << k.what << ": attempt " << i + 2;
		}
		ASSERT_LT(passed_ms, 60000) << k.what;
		/* The fifth attempt is held in its name lookup, which shows that
		 * the fourth has failed within the minute, while the clock passes
		 * the minute by less than the lookup's own 10 s limit; it fails
		 * when let go. It starts at 55 s, or at 60 s when the fourth failed
		 * only after the clock had moved on. */
		slow_lookup_hold_every();
		pbxhost_clock_advance_monotonic_ms(55000 - passed_ms);
		passed_ms = 55000;
		if (!slow_lookup_wait_held(1, 5000)) {
			pbxhost_clock_advance_monotonic_ms(5000);
			passed_ms += 5000;
			slow_lookup_wait_held(1, 5000);
		}
		int fifth_held = slow_lookup_held();
		EXPECT_EQ(live_log_count(k.cause.c_str()), 1) << k.what << ": repeats within the minute";
		pbxhost_clock_advance_monotonic_ms(64000 - passed_ms);
		slow_lookup_release();
		slow_lookup_hold();
		ASSERT_EQ(fifth_held, 1) << k.what << ": attempt 5";
		ASSERT_TRUE(pbxhost_log_wait("(4 times in the last 64 s)", 10000)) << k.what << "\n" << live_log_text();
		EXPECT_EQ(live_log_count(k.cause.c_str()), 2) << k.what;
		std::string show = live_cmd("zelk show");
		EXPECT_NE(show.find("\n    down: " + k.cause), std::string::npos) << show;
		EXPECT_NE(show.find(" since 1 min\n"), std::string::npos) << show;
		pbxhost_hangup(c);
		live_stop(&env);
	}
}

TEST_F(Link, OddHandshakesStillConnect)
{
	struct {
		int refl_faults::*fault;
		const char *line;
	} cases[] = {
		{ &refl_faults::heartbeat_before_server_info, ": CONNECTED, TG 91" },
		{ &refl_faults::short_server_info, ": authenticated, client_id=0" },
	};
	for (const auto &k : cases) {
		refl_settings s = live_reflector_settings();
		s.faults.*k.fault = 1;
		ASSERT_EQ(start_net1(&s), 0);
		/* With a short ServerInfo the link keeps client id 0, which this
		 * reflector refuses on UDP; the control link still comes up. */
		struct pbxhost_chan *c = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
		ASSERT_NE(c, nullptr);
		const std::string name = pbxhost_chan_name(c);
		EXPECT_TRUE(pbxhost_log_wait((name + k.line).c_str(), 5000)) << k.line << "\nlog:\n" << live_log_text();
		EXPECT_TRUE(pbxhost_log_wait((name + ": CONNECTED, TG 91").c_str(), 5000));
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

TEST_F(Link, SilentControlConnectionIsEndedOnTheMonotonicClock)
{
	refl_settings s = live_reflector_settings();
	s.heartbeat_ms = 600000;
	/* The reflector reads the advanced clock too; its own idle rule must
	 * not be the one that ends the connection. It answers none of the
	 * driver's Heartbeats: the link falls silent. */
	s.idle_timeout_ms = 6000000;
	s.faults.heartbeats_unanswered = 1;
	ASSERT_EQ(start_net1(&s), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	pbxhost_clock_hold();

	/* A wall-clock step must not count as silence. */
	pbxhost_clock_advance_ms(120000);

	refl_match closed = live_match(NET1_LOGIN, 0, REFL_CONN, REFL_EV_CLOSE);
	pbxhost_clock_advance_monotonic_ms(55000);
	usleep(600000);
	EXPECT_EQ(refl_count(env.refl, &closed, 0), 0u) << "alive 55 s after the last byte received";

	pbxhost_clock_advance_monotonic_ms(6000);
	refl_event close_ev;
	ASSERT_TRUE(event_within(env.refl, closed, 0, 10000, &close_ev)) << "a link silent for 60 s must be ended";
	refl_match sent = live_match(NET1_LOGIN, REFL_TX, REFL_TCP, 0);
	int64_t last_tx_us = 0;
	for (const refl_event &e : live_events(env.refl, sent, 0))
		if (e.index < close_ev.index)
			last_tx_us = e.time_us;
	EXPECT_GE((close_ev.time_us - last_tx_us) / 1000, 60000) << "ended only after 60 s without a byte";

	refl_match auth_ok = live_match(NULL, 0, REFL_CONN, REFL_EV_AUTH_OK);
	EXPECT_TRUE(event_within(env.refl, auth_ok, close_ev.index, 10000, NULL)) << "and retried at once";
	EXPECT_TRUE(live_log_has(": nothing received for 60 s"));
	pbxhost_hangup(c);
}

TEST_F(Link, HeartbeatsFollowTheMonotonicClock)
{
	refl_settings s = live_reflector_settings();
	s.heartbeat_ms = 600000;
	ASSERT_EQ(start_net1(&s), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	pbxhost_clock_hold();
	refl_match tcp_hb = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_HEARTBEAT);
	refl_match udp_hb = live_match(NET1_LOGIN, REFL_RX, REFL_UDP, ZELK_UDP_HEARTBEAT);
	uint64_t mark = refl_event_mark(env.refl);

	/* The clocks are held: only the steps move the timers, which the link's
	 * start set going; each due time is tested a step either side. */
	pbxhost_clock_advance_monotonic_ms(8000);
	usleep(600000);
	EXPECT_EQ(refl_count(env.refl, &tcp_hb, mark), 0u) << "no Heartbeat before 10 s";

	pbxhost_clock_advance_monotonic_ms(2000);
	refl_event first;
	ASSERT_TRUE(event_within(env.refl, tcp_hb, mark, 10000, &first)) << "Heartbeat at 10 s";
	EXPECT_TRUE(event_within(env.refl, tcp_hb, first.index + 1, 10000, NULL)) << "the reflector's answer answered";
	usleep(600000);
	EXPECT_EQ(refl_count(env.refl, &tcp_hb, mark), 2u)
			<< "the Heartbeat at 10 s and the answer to the reflector's answer";
	EXPECT_EQ(refl_count(env.refl, &udp_hb, mark), 0u) << "no UDP heartbeat before 15 s";

	pbxhost_clock_advance_monotonic_ms(5000);
	EXPECT_TRUE(event_within(env.refl, udp_hb, mark, 10000, NULL)) << "UDP heartbeat at 15 s";
	usleep(400000);
	EXPECT_EQ(refl_count(env.refl, &tcp_hb, mark), 2u) << "no further Heartbeat at 15 s";

	pbxhost_clock_advance_monotonic_ms(6000);
	for (int i = 0; i < 500 && refl_count(env.refl, &tcp_hb, mark) < 4; i++)
		usleep(20000);
	usleep(300000);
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
	refl_match from_refl = live_match(NET1_LOGIN, REFL_TX, REFL_TCP, ZELK_MSG_HEARTBEAT);
	refl_match from_node = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_HEARTBEAT);
	/* Half a dozen of the reflector's Heartbeats, time enough for answers
	 * to bounce; however slowly they come. */
	for (int i = 0; i < 1000 &&
			(refl_count(env.refl, &from_refl, mark) < 6 || !refl_count(env.refl, &from_node, mark));
			i++)
		usleep(20000);
	size_t sent = refl_count(env.refl, &from_refl, mark);
	size_t answered = refl_count(env.refl, &from_node, mark);
	EXPECT_GE(answered, 1u) << "the reflector's Heartbeats are answered";
	EXPECT_LE(answered, sent + 1) << "Heartbeats must not bounce between the two ends";
	pbxhost_hangup(c);
}

/* The seconds zelk show gives until the temporary talk group reverts, or
 * -1 when it shows none. */
long revert_in(void)
{
	const std::string note = "[temp TG \xe2\x80\x94 reverts to 91 in ";
	std::string show = live_cmd("zelk show");
	size_t at = show.find(note);
	return at == std::string::npos ? -1 : strtol(show.c_str() + at + note.size(), NULL, 10);
}

TEST_F(Link, TemporaryTalkGroupRevertsAfterTheTimeout)
{
	ASSERT_EQ(start_net1(NULL, "tg_timeout = 2\n"), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);

	const std::string name = pbxhost_chan_name(c);
	pbxhost_clock_hold();
	live_cmd("zelk settg net1 777");
	EXPECT_TRUE(on_tg_within(env.refl, NET1_LOGIN, 777, 10000));
	EXPECT_TRUE(pbxhost_log_wait((name + ": operator TG set to 777").c_str(), 10000));
	EXPECT_NEAR(revert_in(), 120, 1);

	ASSERT_EQ(live_pass_linked_ms(&env, NET1_LOGIN, 118000), 0);
	usleep(600000);
	EXPECT_FALSE(live_log_has("auto-revert")) << "not before 120 s";
	EXPECT_NEAR(revert_in(), 2, 1) << "the whole seconds of the monotonic clock count";
	pbxhost_clock_advance_monotonic_ms(2000);
	EXPECT_TRUE(pbxhost_log_wait((name + ": TG auto-revert to default 91 (120 s timeout)").c_str(), 10000));
	EXPECT_TRUE(on_tg_within(env.refl, NET1_LOGIN, 91, 10000));
	EXPECT_TRUE(pbxhost_log_wait((name + ": operator TG set to 91").c_str(), 10000));

	/* The section's own talk group starts no timer. */
	live_cmd("zelk settg net1 91");
	ASSERT_EQ(live_pass_linked_ms(&env, NET1_LOGIN, 200000), 0);
	usleep(600000);
	EXPECT_EQ(live_log_count("auto-revert"), 1);
	pbxhost_hangup(c);
}

TEST_F(Link, OperatorDownHoldsAndUpReconnectsOnTheDefault)
{
	ASSERT_EQ(start_net1(), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	/* Held, no timer runs out by itself: a link that comes back does so
	 * without waiting one out, however long the machine takes. */
	pbxhost_clock_hold();
	live_cmd("zelk settg net1 600");
	ASSERT_TRUE(on_tg_within(env.refl, NET1_LOGIN, 600, 10000));

	live_cmd("zelk down net1");
	EXPECT_TRUE(gone_within(env.refl, NET1_LOGIN, 10000));
	ASSERT_TRUE(shown_down());
	uint64_t mark = refl_event_mark(env.refl);
	pbxhost_clock_advance_monotonic_ms(120000);
	usleep(500000);
	refl_match accept = live_match(NULL, 0, REFL_CONN, REFL_EV_ACCEPT);
	EXPECT_EQ(refl_count(env.refl, &accept, mark), 0u) << "held down: no attempt";
	std::string show = live_cmd("zelk show");
	EXPECT_NE(show.find("\n    down: held by the operator since 2 min\n"), std::string::npos) << show;

	live_cmd("zelk up net1");
	EXPECT_TRUE(on_tg_within(env.refl, NET1_LOGIN, NET1_TG, 10000)) << "up selects the default at once";

	/* A down at once followed by an up still cycles the link. */
	mark = refl_event_mark(env.refl);
	live_cmd("zelk down net1");
	live_cmd("zelk up net1");
	EXPECT_TRUE(event_within(env.refl, accept, mark, 10000, NULL)) << "a new connection";
	EXPECT_TRUE(on_tg_within(env.refl, NET1_LOGIN, NET1_TG, 10000));
	pbxhost_hangup(c);
}

TEST_F(Link, TalkGroupSetWhileDownIsSelectedOnReconnect)
{
	ASSERT_EQ(start_net1(), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);

	ASSERT_EQ(refl_set_accepting(env.refl, 0), 0);
	refl_close_client(env.refl, NET1_LOGIN);
	ASSERT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_GONE, 0, 10000), 0);
	ASSERT_TRUE(shown_down());
	live_cmd("zelk settg net1 555");
	uint64_t mark = refl_event_mark(env.refl);
	ASSERT_EQ(refl_set_accepting(env.refl, 1), 0);

	ASSERT_EQ(refl_wait_client(env.refl, NET1_LOGIN, REFL_WAIT_TG, 555, 10000), 0);
	refl_match select = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_SELECT_TG);
	int selects = 0;
	for (int i = 0; i < 500 && selects < 2; i++) {
		usleep(20000);
		selects = 0;
		for (const refl_event &e : live_events(env.refl, select, mark))
			selects += e.tg == 555;
	}
	/* And no third one after a while. */
	usleep(600000);
	selects = 0;
	for (const refl_event &e : live_events(env.refl, select, mark))
		selects += e.tg == 555;
	EXPECT_EQ(selects, 2) << "selected by the handshake and again by the first pass";
	pbxhost_hangup(c);
}

} // namespace
