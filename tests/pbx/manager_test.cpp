/* The manager interface as a dashboard meets it: logins, events filtered by
 * the account's read classes, refused logins, malformed requests, a client
 * that stops reading, and the settings of manager.conf. Events come from
 * the test module's "testevent" command. */
#include "host_fixture.h"

#include <sys/stat.h>

#include "ami_client.h"
#include "http_client.h"

// Four accounts that differ in their classes: dash reads system and call, caller just call, sysop
// just system, and cfg may write config, which the module's own action asks for. With port 0 the
// system picks a free port, which pbxhost_manager_port() reports once the host runs.
static const char MANAGER_CONF[] = "[general]\nenabled = yes\nport = 0\n\n"
				   "[dash]\nsecret = dash-pw\nread = system,call\nwrite = system\n\n"
				   "[caller]\nsecret = call-pw\nread = call\n\n"
				   "[sysop]\nsecret = sys-pw\nread = system\n\n"
				   "[cfg]\nsecret = cfg-pw\nread = system\nwrite = config\n";

class ManagerTest : public ::testing::Test {
      protected:
	temp_dir dir;
	// Held by value, while connect() and login() hand out pointers into this vector. Growth moves
	// the elements and leaves earlier pointers dangling, so a test that keeps more than one client
	// reserves room before it connects the first.
	std::vector<ami_client> clients;

	/* Starts the host with conf as manager.conf (none when null) and the
	 * test module loaded. */
	void start(const char *conf)
	{
		// Named strings, since dirs below holds bare pointers into them, which must stay valid
		// through pbxhost_start().
		std::string etc = dir.sub("etc");
		std::string log = dir.sub("log");
		// A test may call start() several times on the same directory, so a null conf has to
		// remove a file that an earlier start wrote. When there is none, unlink() fails and the
		// result is ignored.
		if (conf)
			dir.write("etc/manager.conf", conf);
		else
			unlink((etc + "/manager.conf").c_str());
		struct pbxhost_dirs dirs = { etc.c_str(), PBX_TEST_MODULE_DIR, log.c_str(), NULL };
		// A failed ASSERT returns from start() alone, and the calling test carries on. It also
		// compiles just in functions returning void, so start() has to stay void.
		ASSERT_EQ(pbxhost_start(&dirs), 0);
		pbxhost_set_verbose(2);
		ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	}

	// Runs after a failed test too. Some tests have stopped the host themselves by then, so
	// pbxhost_stop() is called a second time here.
	void TearDown() override
	{
		for (ami_client &c : clients)
			ami_close(&c);
		pbxhost_stop();
	}

	/* A connected client, owned by the fixture. */
	ami_client *connect(int rcvbuf = 0)
	{
		clients.push_back(ami_client());
		ami_client *c = &clients.back();
		// Descriptor 0 is a real one, so -1 marks the client as having no socket yet. TearDown()
		// closes it even when the opening below fails.
		c->fd = -1;
		// EXPECT rather than ASSERT, because this function returns a value. A test gets its
		// pointer even when no banner came, and the failure is already recorded.
		EXPECT_TRUE(ami_open(c, (uint16_t)pbxhost_manager_port(), 5000, rcvbuf)) << "no banner";
		return c;
	}

	ami_client *login(const char *user, const char *secret, const char *events = nullptr)
	{
		ami_client *c = connect();
		EXPECT_TRUE(ami_login(c, user, secret, 5000, events)) << user;
		return c;
	}
};

/* Names of the events received so far, after a Ping has made sure that
 * everything raised before it arrived. */
static std::vector<std::string> event_names(ami_client *c)
{
	EXPECT_TRUE(ami_action(c, "Ping", {}, nullptr, 5000));
	std::vector<std::string> names;
	ami_block ev;
	// A null name takes an event of any name, and a wait of 0 ends the loop once nothing that has
	// arrived is left. The client's events are used up by this, so a second call returns just the
	// newer ones.
	while (ami_next_event(c, nullptr, &ev, 0)) {
		EXPECT_TRUE(ev.well_formed) << ev.raw;
		names.push_back(ami_get(&ev, "Event"));
	}
	return names;
}

TEST_F(ManagerTest, EventsReachTheSessionsWhoseClassesCoverThem)
{
	clients.reserve(8);
	start(MANAGER_CONF);
	ASSERT_NE(pbxhost_manager_port(), 0);
	// An event needs all its classes in the session's set. TestBoth carries system,call, so it
	// reaches dash with both but neither caller nor sysop, which have one each. FullyBooted goes
	// by system, hence not to caller. DASH shows that names match in any letter case, "off" leaves
	// nothing, and "call" narrows dash to TestCall, which shuts out TestBoth as well.
	struct {
		const char *user, *secret, *events;
		std::vector<std::string> want;
	} cases[] = {
		{ "dash", "dash-pw", nullptr, { "FullyBooted", "TestCall", "TestSys", "TestBoth" } },
		{ "caller", "call-pw", nullptr, { "TestCall" } },
		{ "sysop", "sys-pw", nullptr, { "FullyBooted", "TestSys" } },
		{ "DASH", "dash-pw", "off", {} },
		{ "dash", "dash-pw", "call", { "TestCall" } },
	};
	std::vector<ami_client *> sessions;
	for (const auto &tc : cases) {
		ami_client *c = connect();
		EXPECT_EQ(c->banner, "Asterisk Call Manager/9.0.0");
		ami_block r;
		EXPECT_TRUE(ami_login(c, tc.user, tc.secret, 5000, tc.events, &r)) << tc.user;
		// Each client numbers its own actions, so the login is test-1 in all five sessions.
		EXPECT_EQ(r.raw, "Response: Success\r\nActionID: test-1\r\nMessage: Authentication accepted");
		sessions.push_back(c);
	}
	// Raised after the last login, so that a missing event can be put down to the classes and not
	// to a session that came too late.
	EXPECT_EQ(run("testevent call TestCall 1"), "raised 1\n");
	run("testevent system TestSys 1");
	run("testevent system,call TestBoth 1");

	for (size_t i = 0; i < sessions.size(); i++) {
		SCOPED_TRACE(std::string(cases[i].user) + " events " + (cases[i].events ? cases[i].events : "(all)"));
		EXPECT_EQ(event_names(sessions[i]), cases[i].want);
	}
	/* The whole text of one event, as a dashboard parses it. */
	run("testevent system,call TestBoth 1");
	ami_block ev;
	// event_names() has emptied this session's events, so the TestBoth found here is the second
	// one. Its Seq is 1 again because the numbering starts afresh with each testevent command.
	ASSERT_TRUE(ami_next_event(sessions[0], "TestBoth", &ev, 5000));
	EXPECT_EQ(ev.raw, "Event: TestBoth\r\nPrivilege: system,call,all\r\nSeq: 1\r\nChannel: TEST/TestBoth");
	EXPECT_EQ(log_text().find("is not a series"), std::string::npos) << "well-formed events raise no warning";
}

TEST_F(ManagerTest, RefusedLoginsGetAnErrorAfterADelayAndNothingElse)
{
	clients.reserve(8);
	start(MANAGER_CONF);
	// Near misses of the secret (shorter, longer, empty), then a valid secret under an unknown
	// name; the client can't tell these apart by the reply. The last name holds a bare line feed,
	// which doesn't end a request line, so it reaches the log as part of the name, written there
	// as the four characters \x0a.
	struct {
		const char *user, *secret, *logged_as;
	} cases[] = {
		{ "dash", "wrong-secret-1", "dash" },
		{ "dash", "dash-p", "dash" }, /* a prefix of the secret */
		{ "dash", "dash-pwX", "dash" },
		{ "dash", "", "dash" },
		{ "nobody", "dash-pw", "nobody" },
		{ "evil\nNOTICE[1]: forged", "x", "evil\\x0aNOTICE[1]: forged" },
	};
	std::vector<ami_client *> refused;
	// Sends all the requests before reading any answer, so that the refusals are pending together
	// when the events are raised. The answers are then read in the second loop, which pairs
	// refused[i] with cases[i].
	for (const auto &tc : cases) {
		ami_client *c = connect();
		ami_send_raw(c,
				std::string("Action: Login\r\nActionID: bad-1\r\nUsername: ") + tc.user +
						"\r\nSecret: " + tc.secret + "\r\n\r\n");
		refused.push_back(c);
	}
	/* Raised while the refusals are still pending. */
	for (const char *logged : { "dash", "evil\\x0aNOTICE[1]: forged" })
		EXPECT_TRUE(pbxhost_log_wait(
				("127.0.0.1 failed to authenticate as '" + std::string(logged) + "'").c_str(), 5000));
	run("testevent system,call Leak 3");

	for (size_t i = 0; i < refused.size(); i++) {
		SCOPED_TRACE(cases[i].user + std::string("/") + cases[i].secret);
		ami_block r;
		ASSERT_TRUE(ami_next_response(refused[i], &r, 5000));
		EXPECT_EQ(r.raw, "Response: Error\r\nActionID: bad-1\r\nMessage: Authentication failed");
		// Has to come before the two checks below: once the connection is closed nothing more can
		// arrive, so finding no events and no left-over input is final.
		EXPECT_TRUE(ami_wait_closed(refused[i], 5000)) << "the session ends after a refused login";
		EXPECT_TRUE(refused[i]->events.empty()) << "a refused session receives no event";
		EXPECT_TRUE(refused[i]->in.empty());
		EXPECT_NE(log_text().find("failed to authenticate as '" + std::string(cases[i].logged_as) + "'\n"),
				std::string::npos);
	}
	std::string log = log_text();
	EXPECT_EQ(log.find("wrong-secret-1"), std::string::npos) << "secrets never reach the log";
	// The escaped name also contains "NOTICE[1]: forged", so the search includes the line feed in
	// front of it, which is there just when the text starts a line of its own.
	EXPECT_EQ(log.find("\nNOTICE[1]: forged"), std::string::npos) << "a login name cannot forge a log line";
}

TEST_F(ManagerTest, MalformedAndUnknownRequestsAreAnsweredAndTheSessionGoesOn)
{
	start(MANAGER_CONF);
	ami_client *c = connect();
	// With the 200 lines added below the request has 202, well over the limit of 128. The ActionID
	// stands ahead of the excess, and the error reply is expected to carry it; the long-line cases
	// are laid out the same way.
	std::string many_lines = "Action: Ping\r\nActionID: m5\r\n";
	for (int i = 0; i < 200; i++)
		many_lines += "X" + std::to_string(i) + ": y\r\n";
	struct {
		const char *name;
		bool logged_in;
		std::string request;
		std::string reply;
	} cases[] = {
		{ "action before login", false, "Action: Ping\r\nActionID: m1\r\n\r\n",
				"Response: Error\r\nActionID: m1\r\nMessage: Permission denied" },
		{ "no action", false, "ActionID: m2\r\nFoo: bar\r\n\r\n",
				"Response: Error\r\nActionID: m2\r\nMessage: Missing action in request" },
		{ "line over 1024 bytes", false,
				"Action: Ping\r\nActionID: m3\r\nX: " + std::string(2000, 'a') + "\r\n\r\n",
				"Response: Error\r\nActionID: m3\r\nMessage: Failed to parse message: line too long" },
		{ "line longer than one read", false,
				"Action: Ping\r\nActionID: m4\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
				"Response: Error\r\nActionID: m4\r\nMessage: Failed to parse message: line too long" },
		{ "more than 128 lines", false, many_lines + "\r\n",
				"Response: Error\r\nActionID: m5\r\nMessage: Too many lines in message or allocation "
				"failure" },
		{ "unknown action", true, "Action: Frobnicate\r\nActionID: m6\r\n\r\n",
				"Response: Error\r\nActionID: m6\r\nMessage: Invalid/unknown command: Frobnicate. Use "
				"Action: ListCommands to show available commands." },
		{ "second login", true, "Action: Login\r\nActionID: m7\r\nUsername: caller\r\nSecret: call-pw\r\n\r\n",
				"Response: Success\r\nActionID: m7\r\nMessage: Already authenticated" },
	};
	// The session is shared by all the cases and stays logged in once it is, so cases with
	// logged_in false have to come first. After the login, "action before login" would get a Pong
	// instead of its refusal.
	bool logged_in = false;
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.name);
		if (tc.logged_in && !logged_in) {
			ASSERT_TRUE(ami_login(c, "dash", "dash-pw", 5000, "off"));
			logged_in = true;
		}
		/* Sent in two parts, so that a long line also arrives cut. */
		ASSERT_TRUE(ami_send_raw(c, tc.request.substr(0, tc.request.size() / 2)));
		// Gives the first part time to be read alone; sent back to back, the two could arrive as
		// one.
		usleep(20000);
		ASSERT_TRUE(ami_send_raw(c, tc.request.substr(tc.request.size() / 2)));
		ami_block r;
		ASSERT_TRUE(ami_next_response(c, &r, 5000));
		EXPECT_EQ(r.raw, tc.reply);
	}
	ami_block pong;
	ASSERT_TRUE(ami_action(c, "Ping", {}, &pong, 5000)) << "the session survived every bad request";
	EXPECT_EQ(ami_get(&pong, "Ping"), "Pong");
	EXPECT_NE(ami_get(&pong, "Timestamp"), "");
}

TEST_F(ManagerTest, LogoffSaysGoodbyeAndStoppingTheHostClosesTheRest)
{
	clients.reserve(4);
	start(MANAGER_CONF);
	ami_client *leaving = login("dash", "dash-pw");
	ami_client *staying = login("caller", "call-pw");
	ami_block r;
	ASSERT_TRUE(ami_action(leaving, "Logoff", {}, &r, 5000));
	// The login took test-1, so the client's second action is test-2.
	EXPECT_EQ(r.raw, "Response: Goodbye\r\nActionID: test-2\r\nMessage: Thanks for all the fish.");
	EXPECT_TRUE(ami_wait_closed(leaving, 5000));
	std::string log = log_text();
	EXPECT_NE(log.find("Manager 'dash' logged on from 127.0.0.1\n"), std::string::npos) << log;
	EXPECT_NE(log.find("Manager 'dash' logged off from 127.0.0.1\n"), std::string::npos) << log;

	pbxhost_stop();
	EXPECT_TRUE(ami_wait_closed(staying, 5000));
	// Port 0 stands for "not listening", and a stopped host has to report that too.
	EXPECT_EQ(pbxhost_manager_port(), 0);
}

TEST_F(ManagerTest, ASessionThatStopsReadingIsDroppedAndHoldsNoOneUp)
{
	clients.reserve(4);
	start(MANAGER_CONF);
	// The small receive buffer makes the connection fill up after fewer events.
	ami_client *stuck = connect(4096);
	ASSERT_TRUE(ami_login(stuck, "caller", "call-pw", 5000));
	// Limited to call, so that the reader's events are the Flood ones and no FullyBooted comes
	// between.
	ami_client *reader = login("dash", "dash-pw", "call");
	/* Raised in batches that the reading session keeps up with; the
	 * stuck one fills its socket, and once the socket has taken nothing
	 * for a tenth of a second, as the PBX's write timeout has it, the
	 * session is dropped, whatever little waits for it. */
	const int batch = 25;
	const char *dropped = "Manager session of 'caller' from 127.0.0.1 dropped";
	int raised = 0, received = 0;
	bool in_order = true;
	// Ends when the drop is logged, or at 100000 events if it never is. The wait in the condition
	// also leaves a pause between batches, in which a full socket can reach the write timeout.
	while (raised < 100000 && !pbxhost_log_wait(dropped, 200)) {
		ASSERT_EQ(run(("testevent call Flood " + std::to_string(batch) + " 4000").c_str()),
				"raised " + std::to_string(batch) + "\n");
		raised += batch;
		ami_block ev;
		// Takes in the whole batch before the next is raised, so the reader has at most 25 events
		// outstanding. Seq restarts with each batch: with received at 0 the expected value is 1,
		// at 24 it is 25, and at 25 it is 1 again. The &= keeps an earlier mismatch from being
		// lost.
		while (received < raised && ami_next_event(reader, "Flood", &ev, 5000))
			in_order &= ami_get(&ev, "Seq") == std::to_string(received++ % batch + 1);
		ASSERT_EQ(received, raised) << "the reading session gets every event";
	}
	EXPECT_TRUE(in_order);
	// A wait of 0 asks whether the line is there now, which tells a real drop from a loop that ran
	// into its bound.
	EXPECT_TRUE(pbxhost_log_wait(dropped, 0)) << "still not dropped after " << raised << " events";
	// The events sent to this client before the drop are still to be read; they are collected up
	// to the close, so the counts below must come after it.
	EXPECT_TRUE(ami_wait_closed(stuck, 10000)) << "the stuck session is closed";
	EXPECT_GT(stuck->events.size(), 0u);
	/* Far less than a queue's bound of these (125) was left unsent. */
	EXPECT_LT(raised - (int)stuck->events.size(), 4 * batch) << "dropped for the stall, not for the queue";
	// caller gets no FullyBooted, so the first event has to be Flood number 1. The count runs on
	// across batches, and one lost event would put the following ones out of step.
	int seq = 0;
	for (const ami_block &ev : stuck->events)
		EXPECT_EQ(ami_get(&ev, "Seq"), std::to_string(seq++ % batch + 1)) << "what it got is in order";
	EXPECT_TRUE(ami_action(reader, "Ping", {}, nullptr, 5000)) << "the reader is still served";
}

TEST_F(ManagerTest, AnEventTextThatBreaksTheFramingIsReported)
{
	start(MANAGER_CONF);
	ami_client *c = login("caller", "call-pw");
	run("testevent bad");
	EXPECT_TRUE(pbxhost_log_wait("Manager event 'TestBad' from test_module.cpp:", 5000));
	/* Passed on as it is, as the real interface does: the client sees
	 * the forged block. */
	ami_block ev;
	// One raised text is read back as two separate events, TestBad and then Injected.
	ASSERT_TRUE(ami_next_event(c, "TestBad", &ev, 5000));
	ASSERT_TRUE(ami_next_event(c, "Injected", &ev, 5000));
}

TEST_F(ManagerTest, ManagerConfDecidesWhetherAndWhereItListens)
{
	// A null conf means no file, and a null log means that no message is looked for. "50x" would
	// pass as 50 with a parser that stops at the first non-digit, and 70000 would wrap if it were
	// cut to 16 bits.
	struct {
		const char *name;
		const char *conf;
		bool listening;
		const char *log;
	} cases[] = {
		{ "no file", nullptr, false, nullptr },
		{ "not enabled", "[general]\nport = 0\n", false, nullptr },
		{ "port out of range", "[general]\nenabled = yes\nport = 70000\n", false,
				"manager.conf: port '70000' is not a number from 0 to 65535" },
		{ "port not a number", "[general]\nenabled = yes\nport = 50x\n", false,
				"manager.conf: port '50x' is not a number from 0 to 65535" },
		{ "host name as bindaddr", "[general]\nenabled = yes\nport = 0\nbindaddr = localhost\n", false,
				"manager.conf: bindaddr 'localhost' is not a numeric IPv4 or IPv6 address" },
		{ "loopback unless told", "[general]\nenabled = yes\nport = 0\n", true, nullptr },
	};
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.name);
		start(tc.conf);
		EXPECT_EQ(pbxhost_manager_port() != 0, tc.listening);
		std::string settings = run("manager show settings");
		EXPECT_NE(settings.find(tc.listening ? "  Manager (AMI):             Yes "
						     : "  Manager (AMI):             No "),
				std::string::npos)
				<< settings;
		// The configured port is 0, so the settings have to show the port really bound, together
		// with the loopback address used when bindaddr is absent.
		if (tc.listening) {
			EXPECT_NE(settings.find("  TCP Bindaddress:           127.0.0.1:" +
						  std::to_string(pbxhost_manager_port()) + "\n"),
					std::string::npos)
					<< settings;
		}
		// The settings are read during start(), so the message must be there already and no wait
		// is given.
		if (tc.log) {
			EXPECT_TRUE(pbxhost_log_wait(tc.log, 0)) << log_text();
		}
		// Each case needs a host that starts anew and reads its own manager.conf.
		pbxhost_stop();
	}
}

TEST_F(ManagerTest, AccountsThatCannotBeAppliedAsWrittenCannotLogIn)
{
	clients.reserve(4);
	start("[general]\nenabled = yes\nport = 0\n\n"
	      "[nosecret]\nread = call\n\n"
	      "[acl]\nsecret = a-pw\nread = call\npermit = 127.0.0.1/255.255.255.255\n\n"
	      "[typo]\nsecret = t-pw\nread = cal,system\n");
	EXPECT_TRUE(pbxhost_log_wait("manager.conf: [nosecret] has no secret; the account is disabled", 0));
	EXPECT_TRUE(pbxhost_log_wait("manager.conf: [acl] restricts addresses with 'permit', which this host cannot "
				     "apply; the account is disabled",
			0));
	EXPECT_TRUE(pbxhost_log_wait("manager.conf: unknown class 'cal' in [typo] ignored", 0));
	ami_client *nosecret = connect();
	ami_client *acl = connect();
	// An account without a secret must not be open to a login that sends an empty one.
	EXPECT_FALSE(ami_login(nosecret, "nosecret", "", 5000));
	// The secret is right and the permit line would even allow 127.0.0.1. The login still fails,
	// because an account whose restriction can't be applied is disabled rather than left
	// unrestricted.
	EXPECT_FALSE(ami_login(acl, "acl", "a-pw", 5000));
	// The unknown class is dropped and the rest of the list kept, so "cal,system" reads system:
	// FullyBooted and TestSys arrive, TestCall doesn't.
	ami_client *typo = login("typo", "t-pw");
	run("testevent call TestCall 1");
	run("testevent system TestSys 1");
	EXPECT_EQ(event_names(typo), (std::vector<std::string>{ "FullyBooted", "TestSys" }))
			<< "the misspelt class grants nothing";
}

TEST_F(ManagerTest, SessionsThatDoNotLogInAreLimitedInNumberAndTime)
{
	clients.reserve(4);
	start("[general]\nenabled = yes\nport = 0\nauthtimeout = 1\nauthlimit = 2\n\n"
	      "[dash]\nsecret = dash-pw\nread = call\n");
	// first and second take both places that authlimit allows, and neither has logged in when the
	// third arrives.
	ami_client *first = connect();
	ami_client *second = connect();
	// Set up by hand because connect() counts a missing banner as a failure, and here the missing
	// banner is what is expected.
	clients.push_back(ami_client());
	ami_client *third = &clients.back();
	EXPECT_FALSE(ami_open(third, (uint16_t)pbxhost_manager_port(), 5000)) << "over the limit: closed at once";
	EXPECT_TRUE(pbxhost_log_wait("manager connection rejected, too many unauthenticated sessions.", 0));

	EXPECT_TRUE(ami_login(second, "dash", "dash-pw", 5000)) << "a login frees its place";
	// Waiting for this close also lets authtimeout run out for second, which connected at nearly
	// the same time. That second is still open afterwards shows that its login ended the limit.
	EXPECT_TRUE(ami_wait_closed(first, 5000)) << "no login within authtimeout";
	EXPECT_FALSE(second->closed);
	EXPECT_TRUE(ami_action(second, "Ping", {}, nullptr, 5000)) << "the timeout is for logging in only";
}

TEST_F(ManagerTest, ModuleActionsAnswerAccountsThatWriteTheirClass)
{
	start(MANAGER_CONF);
	clients.reserve(2);
	ami_client *cfg = login("cfg", "cfg-pw");
	ami_block r, ev;
	/* Names match in any letter case; the list is the action's answer. */
	ASSERT_TRUE(ami_action(cfg, "testcount", { { "Count", "3" } }, &r, 5000));
	EXPECT_EQ(ami_get(&r, "Response"), "Success");
	EXPECT_EQ(ami_get(&r, "EventList"), "start");
	std::string id = ami_get(&r, "ActionID");
	for (int i = 1; i <= 3; i++) {
		ASSERT_TRUE(ami_next_event(cfg, "TestItem", &ev, 5000));
		EXPECT_EQ(ami_get(&ev, "ActionID"), id);
		EXPECT_EQ(ami_get(&ev, "Seq"), std::to_string(i));
	}
	ASSERT_TRUE(ami_next_event(cfg, "TestComplete", &ev, 5000));
	EXPECT_EQ(ami_get(&ev, "ActionID"), id);
	EXPECT_EQ(ami_get(&ev, "EventList"), "Complete");
	EXPECT_EQ(ami_get(&ev, "ListItems"), "3");

	ami_client *dash = login("dash", "dash-pw");
	ASSERT_TRUE(ami_action(dash, "TestCount", { { "Count", "1" } }, &r, 5000));
	EXPECT_EQ(ami_get(&r, "Response"), "Error");
	EXPECT_EQ(ami_get(&r, "Message"), "Permission denied") << "dash writes system only";

	/* A handler's -1 ends the session once its answer is out. */
	ASSERT_TRUE(ami_send_raw(cfg, "Action: TestCount\r\nCount: 1\r\nEnd: yes\r\n\r\n"));
	// Waits for the close first; the reads below then use a wait of 0 and so accept just what came
	// before it.
	EXPECT_TRUE(ami_wait_closed(cfg, 5000));
	EXPECT_TRUE(ami_next_response(cfg, &r, 0));
	EXPECT_EQ(ami_get(&r, "Response"), "Success");
	EXPECT_TRUE(ami_next_event(cfg, "TestComplete", &ev, 0)) << "the whole answer came before the close";

	ASSERT_EQ(pbxhost_unload_module("chan_test", 0), 0);
	// The same account got "Permission denied" while the module was loaded. Now the action itself
	// is unknown, so the reply changes.
	ASSERT_TRUE(ami_action(dash, "TestCount", {}, &r, 5000));
	EXPECT_EQ(ami_get(&r, "Message"),
			"Invalid/unknown command: TestCount. Use Action: ListCommands to show available commands.")
			<< "the action goes with its module";
	EXPECT_EQ(log_text().find("left registered"), std::string::npos);
}

/* Each session's actions run on a thread of its own, as on a real PBX: one
 * held in a slow action neither holds up another session's answers nor
 * the events it reads, and gets its own answer once the action ends. */
TEST_F(ManagerTest, ASlowActionHoldsUpOnlyItsOwnSession)
{
	start(MANAGER_CONF);
	clients.reserve(2);
	ami_client *slow = login("cfg", "cfg-pw");
	ami_client *other = login("dash", "dash-pw", "call");
	// Sent raw because ami_action() would wait for the answer, which doesn't come until "testevent
	// release" lets the action go on.
	ASSERT_TRUE(ami_send_raw(slow, "Action: TestCount\r\nCount: 1\r\nHold: yes\r\nActionID: held\r\n\r\n"));
	ami_block r, ev;
	ASSERT_TRUE(ami_action(other, "Ping", {}, &r, 5000)) << "answered while the other session's action runs";
	EXPECT_EQ(ami_get(&r, "Ping"), "Pong");
	ASSERT_EQ(run("testevent call Meanwhile 1"), "raised 1\n");
	EXPECT_TRUE(ami_next_event(other, "Meanwhile", &ev, 5000));
	EXPECT_FALSE(ami_next_response(slow, &r, 200)) << "the held action has not answered yet";
	ASSERT_EQ(run("testevent release"), "released\n");
	ASSERT_TRUE(ami_next_response(slow, &r, 5000));
	EXPECT_EQ(ami_get(&r, "ActionID"), "held");
	EXPECT_TRUE(ami_next_event(slow, "TestComplete", &ev, 5000));
}

/* One request to /rawman with the session's cookie (when given); the
 * answer's body, and the session's id when the answer sets one. */
static std::string rawman(const std::string &query, std::string *session)
{
	std::string req = "GET /rawman?" + query + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
	if (!session->empty())
		req += "Cookie: mansession_id=\"" + *session + "\"\r\n";
	http_answer a = {};
	EXPECT_TRUE(http_exchange((uint16_t)pbxhost_http_port(), req + "\r\n", 60000, &a)) << query;
	size_t at = a.head.find("mansession_id=\"");
	// 15 is the length of mansession_id=" with its quote, and the id is the 8 characters after it.
	if (at != std::string::npos)
		*session = a.head.substr(at + 15, 8);
	return a.body;
}

static size_t count_of(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

/* A session over HTTP keeps the events its account reads, however many,
 * until WaitEvent hands them over, as the PBX does; where a TCP client
 * that stops reading would be dropped, this one loses nothing. An ended
 * session keeps nothing. */
TEST_F(ManagerTest, AnHttpSessionKeepsItsEventsUntilWaitEventOrItsEnd)
{
	// http.conf is written before start(), so the directory is made here first.
	dir.sub("etc");
	dir.write("etc/http.conf", "[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 0\n");
	std::string conf = MANAGER_CONF;
	// Replaces the 9 characters of the first "port = 0" line, which is in [general]. Settings
	// added at the end of the text would fall into [cfg] instead.
	conf.replace(conf.find("port = 0\n"), 9, "port = 0\nwebenabled = yes\nhttptimeout = 60\n");
	start(conf.c_str());
	std::string caller, sysop, quiet;
	ASSERT_NE(rawman("action=Login&username=caller&secret=call-pw", &caller).find("Success"), std::string::npos);
	ASSERT_NE(rawman("action=Login&username=sysop&secret=sys-pw", &sysop).find("Success"), std::string::npos);
	ASSERT_NE(rawman("action=Login&username=caller&secret=call-pw&Events=off", &quiet).find("Success"),
			std::string::npos);
	/* Well past the bound a TCP session's queue has. */
	const int count = 2000;
	ASSERT_EQ(run(("testevent call Kept " + std::to_string(count) + " 500").c_str()),
			"raised " + std::to_string(count) + "\n");
	// Timeout=0 answers at once with what the session has kept.
	std::string got = rawman("action=WaitEvent&Timeout=0&ActionID=w1", &caller);
	EXPECT_GT(got.size(), (size_t)count * 500);
	EXPECT_EQ(count_of(got, "Event: Kept\r\n"), (size_t)count) << "every event, none dropped";
	EXPECT_NE(got.find("Seq: 1\r\n"), std::string::npos);
	// The line end in the search keeps "Seq: 1" from matching "Seq: 10" or "Seq: 1000".
	EXPECT_LT(got.find("Seq: 1\r\n"), got.find("Seq: " + std::to_string(count) + "\r\n"));
	EXPECT_NE(got.find("Event: WaitEventComplete\r\nActionID: w1\r\n"), std::string::npos);
	EXPECT_EQ(count_of(rawman("action=WaitEvent&Timeout=0", &caller), "Event: Kept"), 0u) << "handed over once";
	EXPECT_EQ(count_of(rawman("action=WaitEvent&Timeout=0", &sysop), "Event: Kept"), 0u)
			<< "sysop reads system only";
	EXPECT_EQ(count_of(rawman("action=WaitEvent&Timeout=0", &quiet), "Event: Kept"), 0u) << "asked for none";

	/* A WaitEvent that finds none turns a quiet session's events on and
	 * answers once one comes. */
	ASSERT_EQ(run("testevent call Later 1"), "raised 1\n");
	EXPECT_EQ(count_of(rawman("action=WaitEvent&Timeout=5", &quiet), "Event: Later"), 1u);

	/* Past its lease the session is gone, and with it what it kept. */
	ASSERT_EQ(run("testevent call Late 1"), "raised 1\n");
	// The lease is 60 seconds by httptimeout, and moving the host's clock by 61 passes it without
	// a real wait.
	pbxhost_clock_advance_monotonic_ms(61000);
	// A copy, because rawman() overwrites the id it is given when the answer sets a new one.
	std::string ended = caller;
	EXPECT_NE(rawman("action=WaitEvent&Timeout=0", &ended).find("Permission denied"), std::string::npos);
	EXPECT_TRUE(pbxhost_log_wait("HTTP Manager 'caller' timed out", 0));
}

/* An action registered with neither synopsis nor description is looked up
 * in the PBX's XML documentation, which covers only the PBX's own tree: two
 * warnings at registration, and "Not available" where its help would be. */
TEST_F(ManagerTest, AnActionWithoutTextsHasNoHelp)
{
	// Even with no manager.conf, and so no listener, the module's actions are registered and the
	// CLI can show them.
	start(nullptr);
	std::string log = log_text();
	size_t warnings = 0;
	for (size_t at = log.find("Couldn't find manager TestCount in XML documentation"); at != std::string::npos;
			at = log.find("Couldn't find manager TestCount in XML documentation", at + 1))
		warnings++;
	EXPECT_EQ(warnings, 2u) << log;
	std::string help = run("manager show command TestCount");
	// A result of 0 means that the output begins with this text, not just that it contains it.
	EXPECT_EQ(help.find("\n  -= Info about Manager Command 'TestCount' =- \n\n[Synopsis]\nNot available\n"), 0u)
			<< help;
	EXPECT_NE(help.find("[Privilege]\nconfig,all\n"), std::string::npos) << help;
	EXPECT_EQ(run("manager show command NoSuchAction"), "");
	EXPECT_EQ(run("manager show command").find("Usage: manager show command <actionname>"), 0u);
}
