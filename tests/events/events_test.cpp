/* Manager events and remote talkers as a monitoring dashboard meets them: a
 * manager client logged in over TCP reads ZelkLink, ZelkTalkGroup and
 * ZelkTalker while the test reflector relays other nodes' talker messages,
 * drops or refuses the link, and zelk show names who talks. Timers run on
 * the host's advanced clocks. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ami_client.h"
#include "http_client.h"
#include "live_fixture.h"
#include "process_stats.h"
#include "protocol.h"

namespace {

typedef std::vector<std::string> lines;

/* One driver event in the words the tests compare. */
std::string summary(const ami_block &ev)
{
	std::string name = ami_get(&ev, "Event");
	if (name == "ZelkTalker") {
		std::string cause = ami_get(&ev, "Cause");
		return "Talker " + ami_get(&ev, "Direction") + " " + ami_get(&ev, "State") + " tg " +
				ami_get(&ev, "TG") + " " + ami_get(&ev, "Callsign") +
				(cause.empty() ? "" : " by " + cause);
	}
	if (name == "ZelkTalkGroup")
		return "TalkGroup " + ami_get(&ev, "TG") + " from " + ami_get(&ev, "Previous") + " by " +
				ami_get(&ev, "Cause");
	std::string reason = ami_get(&ev, "Reason");
	return "Link " + ami_get(&ev, "State") + (reason.empty() ? "" : ": " + reason);
}

class Events : public LiveTest {
      protected:
	ami_client dash = ami_client();

	Events()
	{
		dash.fd = -1;
	}

	/* Environment with the manager on, the dashboard logged in, and
	 * section a (login NODEA, talk group 91) configured with extra. */
	void begin(const char *extra = "", const refl_settings *settings = NULL, int flags = LIVE_MANAGER)
	{
		start(settings, flags);
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "NODEA", 91, extra)), 0);
		ASSERT_NE(pbxhost_manager_port(), 0);
		ASSERT_TRUE(ami_open(&dash, (uint16_t)pbxhost_manager_port(), 5000));
		ASSERT_TRUE(ami_login(&dash, LIVE_AMI_USER, LIVE_AMI_SECRET, 5000));
	}

	/* Opens section a and takes its ZelkLink Connected. */
	pbxhost_chan *open_a()
	{
		pbxhost_chan *c = open("a", "NODEA", 91);
		EXPECT_TRUE(c) << "link connects";
		EXPECT_EQ(next(1), lines{ "Link Connected" });
		return c;
	}

	void TearDown() override
	{
		ami_close(&dash);
		EXPECT_FALSE(live_log_has("is not a series of 'Key: value' lines"))
				<< "every event is Key: value lines";
		LiveTest::TearDown();
	}

	/* Checks one block: its shape always, and a driver event's section,
	 * channel, class and reflector; driver events are added to out. */
	void take(const ami_block &ev, const char *section, lines *out)
	{
		EXPECT_TRUE(ev.well_formed) << ev.raw;
		std::string name = ami_get(&ev, "Event");
		if (name.compare(0, 4, "Zelk") != 0) {
			EXPECT_EQ(name, "FullyBooted") << "no other event: " << ev.raw;
			return;
		}
		EXPECT_EQ(ami_get(&ev, "Section"), section) << ev.raw;
		/* ZELK/<section>-<8 hex digits>: each call's own. */
		std::string channel = ami_get(&ev, "Channel"), head = std::string("ZELK/") + section + "-";
		EXPECT_TRUE(channel.compare(0, head.size(), head) == 0 && channel.size() == head.size() + 8) << ev.raw;
		if (name == "ZelkLink") {
			EXPECT_EQ(ami_get(&ev, "Privilege"), "system,all") << ev.raw;
			EXPECT_EQ(ami_get(&ev, "Reflector"), "127.0.0.1:" + std::to_string(env.port)) << ev.raw;
		} else {
			EXPECT_EQ(ami_get(&ev, "Privilege"), "call,all") << ev.raw;
		}
		out->push_back(summary(ev));
	}

	/* The driver's next count events, waiting up to 20 s without one: a
	 * loaded machine may keep the worker from the processor a while. */
	lines next(size_t count, const char *section = "a")
	{
		lines out;
		ami_block ev;
		for (int idle = 0; out.size() < count && idle < 200;) {
			if (ami_next_event(&dash, nullptr, &ev, 100))
				take(ev, section, &out);
			else
				idle++;
		}
		return out;
	}

	/* The driver's events raised so far and not taken: the answer to a
	 * Ping comes after every event raised before it. */
	lines rest(const char *section = "a")
	{
		lines out;
		ami_block ev;
		EXPECT_TRUE(ami_action(&dash, "Ping", {}, nullptr, 5000));
		while (ami_next_event(&dash, nullptr, &ev, 0))
			take(ev, section, &out);
		return out;
	}

	void talker(uint16_t type, uint32_t tg, const std::string &callsign)
	{
		ASSERT_EQ(refl_inject_talker(env.refl, "NODEA", type, tg, (const uint8_t *)callsign.data(),
					  callsign.size()),
				0);
	}

	/* zelk show's talker lines of the one open link. */
	std::string talker_lines()
	{
		std::string show = live_cmd("zelk show");
		size_t at = show.find("    talker: ");
		return at == std::string::npos ? "" : show.substr(at);
	}
};

const uint16_t START = ZELK_MSG_TALKER_START;
const uint16_t STOP = ZELK_MSG_TALKER_STOP;

TEST_F(Events, RemoteTalkersOfTheSelectedGroupInOrder)
{
	begin("monitor = 9, 240, 9\n");
	open_a();
	/* Held, the clocks give the talk times shown exactly. */
	pbxhost_clock_hold();
	talker(START, 91, "XA9TST");
	talker(START, 9, "XB2MON");
	/* The reflector lets one node talk at a time: a new start ends the
	 * talk whose stop was never sent. */
	talker(START, 91, "XC3NEW");
	talker(STOP, 91, "XA9TST");
	talker(START, 91, "XC3NEW");
	talker(START, 31337, "XD4ANY");
	EXPECT_EQ(next(3),
			(lines{ "Talker RX Start tg 91 XA9TST", "Talker RX Stop tg 91 XA9TST",
					"Talker RX Start tg 91 XC3NEW" }));

	/* The duplicate start and the unmonitored group raise nothing: wait
	 * for the worker to have counted the last message. */
	std::string show;
	for (int i = 0; i < 500 && (show = talker_lines()).find("other=1") == std::string::npos; i++)
		usleep(20000);
	EXPECT_NE(show.find("    talker: XC3NEW (0 s)  last talker: XA9TST (0 s ago)\n"), std::string::npos) << show;
	EXPECT_NE(show.find("    talker msgs: selected=4 monitored=1 (9:1 240:0) other=1 malformed=0\n"),
			std::string::npos)
			<< show;
	/* Short of rx_hold plus the five seconds after which a quiet talk ends. */
	pbxhost_clock_advance_monotonic_ms(4000);
	EXPECT_NE(talker_lines().find("talker: XC3NEW (4 s)  last talker: XA9TST (4 s ago)"), std::string::npos);

	talker(STOP, 91, "XC3NEW");
	EXPECT_EQ(next(1), lines{ "Talker RX Stop tg 91 XC3NEW" });
	EXPECT_NE(talker_lines().find("talker: none  last talker: XC3NEW (0 s ago)"), std::string::npos);
	EXPECT_EQ(rest(), lines{});
	/* The first line about remote talkers; the others are held back. */
	EXPECT_TRUE(live_log_has(": RX talker XA9TST on tg=91"));
}

TEST_F(Events, MalformedTalkerMessagesAreCountedAndDropped)
{
	begin();
	open_a();
	const std::string callsign = "XA9TST";
	struct {
		const char *what;
		std::string callsign;
		size_t keep; /* payload bytes sent; 0: all */
	} cases[] = {
		{ "talk group cut", callsign, 3 },
		{ "callsign length cut", callsign, 5 },
		{ "callsign shorter than its length", callsign, 6 + 2 },
		{ "empty callsign", "", 0 },
	};
	for (const auto &c : cases) {
		const uint8_t *bytes = (const uint8_t *)c.callsign.data();
		int sent = c.keep
				? refl_inject_talker_cut(env.refl, "NODEA", START, 91, bytes, c.callsign.size(), c.keep)
				: refl_inject_talker(env.refl, "NODEA", START, 91, bytes, c.callsign.size());
		ASSERT_EQ(sent, 0) << c.what;
	}
	talker(START, 91, callsign);
	EXPECT_EQ(next(1), lines{ "Talker RX Start tg 91 XA9TST" }) << "the link reads on after each";
	EXPECT_EQ(rest(), lines{});
	EXPECT_NE(talker_lines().find("selected=1 monitored=0 other=0 malformed=4\n"), std::string::npos)
			<< talker_lines();
	EXPECT_EQ(live_log_count("malformed talker message"), 1) << "logged once, counted always";
}

TEST_F(Events, CallsignsFromTheReflectorAreInert)
{
	begin();
	open_a();
	pbxhost_clock_hold();
	struct {
		std::string sent;
		const char *shown;
	} cases[] = {
		{ "Q\"uo'te\\", "Q\"uo'te\\" },
		{ "AB\r\nEvent: Fake\r\n\r\nX", "AB??Event: Fake????X" },
		{ "DL1\xc3\x84\xc3\x96", "DL1????" },
		{ std::string("N\0UL\x7f\x1b", 6), "N?UL??" },
		{ std::string(40, 'W'), "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW" },
	};
	for (const auto &c : cases) {
		talker(START, 91, c.sent);
		EXPECT_EQ(next(1), lines{ std::string("Talker RX Start tg 91 ") + c.shown });
		EXPECT_EQ(talker_lines().rfind(std::string("    talker: ") + c.shown + " (0 s)", 0), 0u)
				<< talker_lines();
		/* The stop names the talker in the same bytes. */
		talker(STOP, 91, c.sent);
		EXPECT_EQ(next(1), lines{ std::string("Talker RX Stop tg 91 ") + c.shown });
	}
	EXPECT_EQ(rest(), lines{}) << "no event made of a callsign's lines";

	std::string log = live_log_text();
	std::string show = live_cmd("zelk show");
	for (const std::string &text : { log, show }) {
		EXPECT_EQ(text.find('\r'), std::string::npos);
		EXPECT_EQ(text.find("\nEvent: Fake"), std::string::npos);
		EXPECT_EQ(text.find("\xc3\x84"), std::string::npos);
	}
}

TEST_F(Events, OwnTransmissionsNameTheSectionsCallsign)
{
	begin("callsign = N0CALL\ntx_hold = 250\n");
	pbxhost_chan *a = open_a();
	ASSERT_TRUE(a);
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	EXPECT_EQ(next(1), lines{ "Talker TX Start tg 91 N0CALL" });
	/* No more writes: the worker ends the hold. */
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	EXPECT_EQ(next(1), lines{ "Talker TX Stop tg 91 N0CALL" });

	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	EXPECT_EQ(next(1), lines{ "Talker TX Start tg 91 N0CALL" });
	hangup(a);
	EXPECT_EQ(next(2), (lines{ "Talker TX Stop tg 91 N0CALL", "Link Down: hangup" }));
	EXPECT_EQ(rest(), lines{});
}

/* A link lost while the key is held ends the transmission with it: the
 * dashboard sees its Stop before the link's Down, and the returning link
 * opens a new one with a Start of its own, so Starts and Stops pair. */
TEST_F(Events, ALinkLostDuringATransmissionEndsIt)
{
	begin("callsign = N0CALL\n");
	pbxhost_chan *a = open_a();
	ASSERT_TRUE(a);
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	EXPECT_EQ(next(1), lines{ "Talker TX Start tg 91 N0CALL" });
	refl_close_client(env.refl, "NODEA");
	EXPECT_EQ(next(4),
			(lines{ "Talker TX Stop tg 91 N0CALL by link", "Link Down: connection lost", "Link Connected",
					"Talker TX Start tg 91 N0CALL" }));
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	EXPECT_EQ(next(1), lines{ "Talker TX Stop tg 91 N0CALL" });

	/* Taken down by the operator: the same Stop, and no Start while it is
	 * held. */
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	EXPECT_EQ(next(1), lines{ "Talker TX Start tg 91 N0CALL" });
	live_cmd("zelk down a");
	EXPECT_EQ(next(2), (lines{ "Talker TX Stop tg 91 N0CALL by link", "Link Down: operator" }));
	EXPECT_EQ(rest(), lines{});
}

/* A transmission that outlasts tx_timeout, and a remote talk that goes
 * quiet without its TalkerStop, end with a Stop that says why; zelk show
 * follows. */
TEST_F(Events, TalksThatDoNotEndAreEndedWithTheirCause)
{
	begin("tx_timeout = 10\nrx_hold = 200\n");
	pbxhost_chan *a = open_a();
	ASSERT_TRUE(a);

	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	EXPECT_EQ(next(1), lines{ "Talker TX Start tg 91 NODEA" });
	pbxhost_clock_advance_monotonic_ms(9000);
	pbxhost_clock_advance_monotonic_ms(1000);
	EXPECT_EQ(next(1), lines{ "Talker TX Stop tg 91 NODEA by timeout" });
	EXPECT_NE(live_cmd("zelk show").find("[tx timed out: release the key]"), std::string::npos);
	EXPECT_TRUE(live_log_has("TX TalkerStop (tx_timeout of 10 s reached; release the key to transmit again)"));
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	EXPECT_EQ(next(1), lines{ "Talker TX Start tg 91 NODEA" }) << "released and keyed again";
	EXPECT_EQ(live_cmd("zelk show").find("tx timed out"), std::string::npos);
	EXPECT_EQ(live_counter("a", "timeouts"), 1);

	talker(START, 91, "STUCK1");
	EXPECT_EQ(next(1), lines{ "Talker RX Start tg 91 STUCK1" });
	/* rx_hold and five seconds: 5.2 s without audio or TalkerStop. */
	pbxhost_clock_advance_monotonic_ms(5100);
	EXPECT_NE(talker_lines().find("talker: STUCK1"), std::string::npos) << "not yet";
	pbxhost_clock_advance_monotonic_ms(200);
	EXPECT_EQ(next(1), lines{ "Talker RX Stop tg 91 STUCK1 by silence" });
	EXPECT_NE(talker_lines().find("talker: none  last talker: STUCK1"), std::string::npos) << talker_lines();
	EXPECT_EQ(live_counter("a", "without_stop"), 1);
	EXPECT_EQ(rest(), lines{});
}

TEST_F(Events, TalkGroupChangesCarryTheirCause)
{
	begin("tg_timeout = 2\n");
	open_a();
	talker(START, 91, "XA9TST");
	EXPECT_EQ(next(1), lines{ "Talker RX Start tg 91 XA9TST" });

	/* Who talks on the new group is unknown until it says. */
	live_cmd("zelk settg a 777");
	EXPECT_EQ(next(2), (lines{ "Talker RX Stop tg 91 XA9TST", "TalkGroup 777 from 91 by operator" }));
	EXPECT_NE(talker_lines().find("talker: none  last talker: XA9TST"), std::string::npos);
	talker(START, 91, "XA9TST");
	talker(START, 777, "XE5NEW");
	EXPECT_EQ(next(1), lines{ "Talker RX Start tg 777 XE5NEW" });

	/* Two minutes without its audio: the talk ends by its silence long
	 * before the group reverts. */
	ASSERT_EQ(live_pass_linked_ms(&env, "NODEA", 121000), 0);
	EXPECT_EQ(next(2), (lines{ "Talker RX Stop tg 777 XE5NEW by silence", "TalkGroup 91 from 777 by timeout" }));

	live_cmd("zelk settg a 91");
	live_cmd("zelk settg a 600");
	live_cmd("zelk revert a");
	EXPECT_EQ(next(2), (lines{ "TalkGroup 600 from 91 by operator", "TalkGroup 91 from 600 by revert" }))
			<< "a change to the group already selected is none";

	live_cmd("zelk settg a 500");
	live_cmd("zelk down a");
	EXPECT_EQ(next(2), (lines{ "TalkGroup 500 from 91 by operator", "Link Down: operator" }));
	live_cmd("zelk up a");
	EXPECT_EQ(next(2), (lines{ "TalkGroup 91 from 500 by up", "Link Connected" }));
	EXPECT_EQ(rest(), lines{});
}

TEST_F(Events, LinkEndsCarryTheirReasonAndReconnectsAreReported)
{
	refl_settings s = live_reflector_settings();
	/* Only the driver's silence rule may end a quiet link. */
	s.heartbeat_ms = 600000;
	s.idle_timeout_ms = 6000000;
	begin("", &s);
	open_a();

	struct {
		const char *reason;
		void (*end)(live_env *e);
	} cases[] = {
		{ "connection lost", [](live_env *e) { refl_close_client(e->refl, "NODEA"); } },
		{ "protocol error", [](live_env *e) { refl_inject_frame(e->refl, "NODEA", 1, 0, 0); } },
		{ "heartbeat lost", [](live_env *) { pbxhost_clock_advance_monotonic_ms(61000); } },
	};
	for (const auto &c : cases) {
		/* Its event also shows that the worker runs the link and has
		 * received since the link came up. */
		talker(START, 91, "XA9TST");
		EXPECT_EQ(next(1), lines{ "Talker RX Start tg 91 XA9TST" }) << c.reason;
		c.end(&env);
		/* The talk in progress ends with the link. */
		EXPECT_EQ(next(3),
				(lines{ "Talker RX Stop tg 91 XA9TST", std::string("Link Down: ") + c.reason,
						"Link Connected" }))
				<< c.reason;
		EXPECT_NE(talker_lines().find("talker: none  last talker: XA9TST"), std::string::npos) << c.reason;
	}
	EXPECT_EQ(rest(), lines{});
}

TEST_F(Events, RefusedLoginIsReportedOnceNotAtEveryRetry)
{
	begin();
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "x", "NOBODY", 91)), 0);
	uint64_t mark = refl_event_mark(env.refl);
	pbxhost_chan *x = pbxhost_call("ZELK/x", PBXHOST_MANUAL);
	ASSERT_TRUE(x);
	chans.push_back(x);
	EXPECT_EQ(next(1, "x"), lines{ "Link Down: login refused" });

	/* The retry five seconds later is refused alike. */
	refl_match refused = live_match(NULL, 0, REFL_CONN, REFL_EV_AUTH_FAIL);
	refl_event first;
	ASSERT_EQ(refl_wait_event(env.refl, &refused, mark, 15000, &first), 0);
	ASSERT_EQ(refl_wait_event(env.refl, &refused, first.index + 1, 20000, NULL), 0);
	usleep(200000);
	EXPECT_EQ(rest("x"), lines{});
	hangup(x);
	EXPECT_EQ(next(1, "x"), lines{ "Link Down: hangup" });
}

TEST_F(Events, SessionsNotLoggedInReceiveNothing)
{
	begin();
	open_a();
	uint16_t port = (uint16_t)pbxhost_manager_port();
	ami_client idle = ami_client(), wrong = ami_client();
	idle.fd = wrong.fd = -1;
	ASSERT_TRUE(ami_open(&idle, port, 5000));
	ASSERT_TRUE(ami_open(&wrong, port, 5000));
	/* The refusal is answered after a delay, in which the session is
	 * still open while the event is raised. */
	ASSERT_TRUE(ami_send_raw(&wrong, "Action: Login\r\nUsername: " LIVE_AMI_USER "\r\nSecret: guess\r\n\r\n"));
	usleep(100000);
	talker(START, 91, "XA9TST");
	EXPECT_EQ(next(1), lines{ "Talker RX Start tg 91 XA9TST" });

	EXPECT_TRUE(ami_wait_closed(&wrong, 5000)) << "the refused session is closed";
	ami_block response;
	EXPECT_TRUE(ami_next_response(&wrong, &response, 0));
	EXPECT_EQ(ami_get(&response, "Response"), "Error");
	ami_pump(&idle, 200);
	EXPECT_TRUE(wrong.events.empty()) << wrong.events.front().raw;
	EXPECT_TRUE(idle.events.empty()) << idle.events.front().raw;
	ami_close(&idle);
	ami_close(&wrong);
}

/* Only the driver's rules may end a link the clocks move on for. */
refl_settings patient_reflector()
{
	refl_settings s = live_reflector_settings();
	s.heartbeat_ms = 600000;
	s.idle_timeout_ms = 6000000;
	/* The reflector's own record of what it relayed stays small, so the
	 * memory measured is the PBX's. */
	s.event_limit = 1000;
	return s;
}

/* A node talking every 3 s for 5 minutes, on the host's clock: every
 * event and every log line, nothing held back. */
TEST_F(Events, ANormalStreamKeepsEveryEventAndLine)
{
	refl_settings s = patient_reflector();
	begin("", &s);
	open_a();
	pbxhost_clock_hold();
	int lines_before = live_log_count(": RX talker ");
	const int talks = 100;
	for (int i = 0; i < talks; i++) {
		std::string callsign = "XA9T" + std::to_string(i);
		talker(START, 91, callsign);
		pbxhost_clock_advance_monotonic_ms(1500);
		talker(STOP, 91, callsign);
		ASSERT_EQ(next(2), (lines{ "Talker RX Start tg 91 " + callsign, "Talker RX Stop tg 91 " + callsign }))
				<< "talk " << i;
		pbxhost_clock_advance_monotonic_ms(1500);
	}
	EXPECT_EQ(rest(), lines{});
	EXPECT_EQ(live_log_count(": RX talker ") - lines_before, 2 * talks) << "a line for every start and end";
	EXPECT_EQ(live_log_count("held back"), 0);
	EXPECT_NE(talker_lines().find("log lines held back: talker=0  events held back: talker=0"), std::string::npos)
			<< talker_lines();
}

/* 100,000 talker starts, each ending the talk before: 199,999 events and
 * as many lines asked for, 20 of each sent while the clock stands still;
 * the next ones say how many were held back, and memory stays flat. */
TEST_F(Events, AFloodOfTalkerMessagesIsBoundedAndCounted)
{
	refl_settings s = patient_reflector();
	begin("", &s, LIVE_MANAGER | LIVE_METRICS);
	open_a();
	/* A session over the manager's HTTP interface that never asks for its
	 * events keeps every one, as on the PBX: the memory measured includes
	 * what it holds. */
	http_answer login = {};
	ASSERT_TRUE(http_get((uint16_t)pbxhost_http_port(),
			"/rawman?action=Login&username=" LIVE_AMI_USER "&secret=" LIVE_AMI_SECRET, 10000, &login));
	size_t at = login.head.find("mansession_id=\"");
	ASSERT_NE(at, std::string::npos) << login.head;
	const std::string cookie = login.head.substr(at + 15, 8);
	/* A first burst, so that what is measured is the flood and not the
	 * first use of the queues it passes. */
	for (int i = 0; i < 2000; i++)
		talker(START, 91, i % 2 ? "WARM1" : "WARM0");
	std::string want = "selected=2000 ";
	for (int i = 0; i < 1500 && talker_lines().find(want) == std::string::npos; i++)
		usleep(20000);
	ASSERT_NE(talker_lines().find(want), std::string::npos) << talker_lines();
	const size_t warm_events = rest().size();
	/* The warm-up's last talk ends by silence, the worker says what the
	 * warm-up held back, and once the allowance is whole again (20 s
	 * later; the link hears nothing meanwhile, so less than a minute in
	 * all) the flood begins. */
	pbxhost_clock_advance_monotonic_ms(21000);
	EXPECT_EQ(next(1), lines{ "Talker RX Stop tg 91 WARM1 by silence" });
	for (int i = 0; i < 1500 && talker_lines().find("log lines held back: talker=0 ") == std::string::npos; i++)
		usleep(20000);
	ASSERT_NE(talker_lines().find("log lines held back: talker=0 "), std::string::npos) << talker_lines();
	pbxhost_clock_advance_monotonic_ms(21000);
	pbxhost_clock_hold();
	int lines_before = live_log_count(": RX talker ");
	long rss_before = process_rss_kib();

	const int messages = 100000;
	for (int i = 0; i < messages; i++)
		talker(START, 91, i % 2 ? "FLOOD1" : "FLOOD0");
	want = "selected=" + std::to_string(2000 + messages) + " ";
	for (int i = 0; i < 3000 && talker_lines().find(want) == std::string::npos; i++)
		usleep(20000);
	ASSERT_NE(talker_lines().find(want), std::string::npos) << talker_lines();
	long rss_after = process_rss_kib();
	lines sent = rest();
	int logged = live_log_count(": RX talker ") - lines_before;
	printf("per %d talker messages: %zu ZelkTalker events, %d log lines; resident memory %ld KiB before, "
	       "%ld KiB after\n",
			messages, sent.size(), logged, rss_before, rss_after);
	EXPECT_EQ(sent.size(), 20u) << "the allowance, while the clock stands still: "
				    << ::testing::PrintToString(sent);
	EXPECT_EQ(logged, 20);
#ifndef __SANITIZE_ADDRESS__
	/* AddressSanitizer keeps freed blocks in quarantine, so there the
	 * resident size grows with what was freed, not with what is held. */
	EXPECT_LT(rss_after - rss_before, 8 * 1024) << "memory stays flat";
#endif
	http_answer kept = {};
	ASSERT_TRUE(http_exchange((uint16_t)pbxhost_http_port(),
			"GET /rawman?action=WaitEvent&Timeout=0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: "
			"mansession_id=\"" +
					cookie + "\"\r\n\r\n",
			10000, &kept));
	size_t held = 0;
	for (size_t p = kept.body.find("Event: ZelkTalker\r\n"); p != std::string::npos;
			p = kept.body.find("Event: ZelkTalker\r\n", p + 1))
		held++;
	/* The warm-up's, its end by silence, and the flood's. */
	EXPECT_EQ(held, warm_events + 1 + sent.size()) << "the idle HTTP session held every event the others got";
	/* Each start but the first ends the talk before it: a Stop and a
	 * Start. */
	const unsigned asked = 2 * messages - 1;
	EXPECT_NE(talker_lines().find("events held back: talker=" + std::to_string(asked - 20)), std::string::npos)
			<< talker_lines();

	/* Two seconds on: the worker says what the lines held back, and two
	 * events pass, the first with the count. */
	pbxhost_clock_advance_monotonic_ms(2000);
	ASSERT_TRUE(pbxhost_log_wait("remote talker lines held back in the last 2 s", 10000));
	talker(START, 91, "AFTER1");
	ami_block ev;
	ASSERT_TRUE(ami_next_event(&dash, "ZelkTalker", &ev, 20000));
	EXPECT_EQ(summary(ev), "Talker RX Stop tg 91 FLOOD1");
	EXPECT_EQ(ami_get(&ev, "Held"), std::to_string(asked - 20));
	EXPECT_EQ(next(1), lines{ "Talker RX Start tg 91 AFTER1" });
	EXPECT_EQ(rest(), lines{});
}

} // namespace
