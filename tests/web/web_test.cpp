/* The page's server side through a real HTTP client: the page's paths and
 * the manager over HTTP without a session, with a bad or lapsed one, and
 * with requests malformed or too large; then ZelkEq and ZelkLadspaList as
 * the page runs them, with an account that may and one that may not, and
 * ZelkEq's change token against a request a link from another site makes. */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "http_client.h"
#include "live.h"

#define TIMEOUT_MS 15000

// Percent-encodes all but letters, digits and - _ . ~ so that a value with "=", "&", spaces or
// line breaks stays one parameter.
static std::string encode(const std::string &text)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	// The bytes must be unsigned: a negative char is not allowed in isalnum, and shifted by 4 it
	// would index before the start of hex.
	for (unsigned char c : text) {
		if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
			out += (char)c;
		} else {
			out += '%';
			// The high half comes first, then the low one: "=" is 0x3D, giving 3 and D, so "%3D".
			out += hex[c >> 4];
			out += hex[c & 15];
		}
	}
	return out;
}

// Requests go through get(), which sends a target untouched, or rawman(), which encodes name and
// value pairs for the manager. login() supplies the session id the others take, and token() the
// change token ZelkEq asks for. Each test starts its own environment with one linked call.
class WebTest : public ::testing::Test {
      protected:
	live_env env = {};
	struct pbxhost_chan *chan = nullptr;

	void SetUp() override
	{
		/* The catalogue of the plug-ins Debian's LADSPA package installs. */
		setenv("LADSPA_PATH", "/usr/lib/ladspa", 1);
		// Started with the manager as well, since these tests speak to it through /rawman.
		ASSERT_EQ(live_start(&env, NULL, LIVE_MANAGER | LIVE_METRICS), 0);
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "net1", "NODE1", 91)), 0);
		chan = live_call_linked(&env, "ZELK/net1", "NODE1", 91);
		ASSERT_NE(chan, nullptr);
	}

	void TearDown() override
	{
		// Null when SetUp failed before the call was linked; the environment is stopped either
		// way.
		if (chan)
			pbxhost_hangup(chan);
		live_stop(&env);
	}

	http_answer get(const std::string &target, const std::string &session = "", const std::string &method = "GET")
	{
		// The target is not cleaned up, so paths such as /zelk/../rawman reach the server exactly
		// as written, where an ordinary client might shorten them first.
		std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
		if (!session.empty())
			req += "Cookie: mansession_id=\"" + session + "\"\r\n";
		http_answer a = {};
		// EXPECT and not ASSERT, because the function returns a value; after a failure the caller
		// goes on with the answer as it stands.
		EXPECT_TRUE(http_exchange((uint16_t)pbxhost_http_port(), req + "\r\n", TIMEOUT_MS, &a)) << target;
		return a;
	}

	/* /rawman with the parameters given as name, value, name, value ... */
	http_answer rawman(const std::vector<std::string> &params, const std::string &session = "")
	{
		std::string target = "/rawman";
		// Takes two strings at a time and leaves out a last name without a value. Only the first
		// pair has i at 0 and gets the "?": action, Ping, x, 1 becomes /rawman?action=Ping&x=1.
		for (size_t i = 0; i + 1 < params.size(); i += 2)
			target += (i ? "&" : "?") + encode(params[i]) + "=" + encode(params[i + 1]);
		return get(target, session);
	}

	std::string login(const char *user, const char *secret)
	{
		http_answer a = rawman({ "action", "Login", "username", user, "secret", secret });
		EXPECT_NE(a.body.find("Response: Success"), std::string::npos) << a.body;
		std::string cookie = http_header(&a, "Set-Cookie");
		// The id stands between the header's first two quotes. With no quote at all, q + 1 wraps
		// round to 0 and the second search finds nothing either, so one check of end covers both.
		size_t q = cookie.find('"');
		size_t end = cookie.find('"', q + 1);
		EXPECT_NE(end, std::string::npos) << cookie;
		return end == std::string::npos ? "" : cookie.substr(q + 1, end - q - 1);
	}

	/* The change token, as the page and scripts ask for it. */
	std::string token(const std::string &session)
	{
		// ZelkEq without Section, Set or Clear changes nothing and answers the token.
		http_answer a = rawman({ "action", "ZelkEq", "ActionID", "t" }, session);
		std::smatch m;
		// The whole body must match, so the answer can hold nothing besides the token and the
		// echoed ActionID.
		EXPECT_TRUE(std::regex_match(a.body, m,
				std::regex("Response: Success\r\nActionID: t\r\nToken: ([0-9a-f]{32})\r\n\r\n")))
				<< a.body;
		return m.empty() ? "" : m[1].str();
	}
};

TEST_F(WebTest, PagePathsAnswerOnlyTheirFilesAndEveryAnswerLimitsThePage)
{
	// Besides the page's files, the table tries two ways of climbing out of /zelk/, with plain
	// dots and with %2e%2e, and methods that do not belong to a static file.
	struct {
		const char *path;
		const char *method;
		int status;
		const char *in_body; /* null: not checked */
	} cases[] = {
		{ "/zelk", "GET", 302, nullptr },
		{ "/zelk/", "GET", 302, nullptr },
		{ "/zelk/index.html", "GET", 200, "<script src=\"page.js\"" },
		{ "/zelk/page.js", "GET", 200, "textContent" },
		{ "/zelk/page.css", "GET", 200, "body" },
		{ "/zelk/index.html", "HEAD", 200, nullptr },
		{ "/zelk/other.html", "GET", 404, nullptr },
		{ "/zelk/../rawman", "GET", 404, nullptr },
		{ "/zelk/%2e%2e/index.html", "GET", 404, nullptr },
		{ "/zelk/index.html", "POST", 405, nullptr },
		{ "/zelk/page.js", "DELETE", 405, nullptr },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.method) + " " + c.path);
		/* A session, bad or none, changes nothing about the page's files. */
		for (const char *session : { "", "00000000" }) {
			// Each case runs without a session and with an id that was never issued, and must come
			// out the same.
			http_answer a = get(c.path, session, c.method);
			EXPECT_EQ(a.status, c.status) << a.head;
			// Checked for redirects and refusals too, not only for the files themselves.
			EXPECT_NE(http_header(&a, "Content-Security-Policy").find("default-src 'none'"),
					std::string::npos)
					<< a.head;
			EXPECT_EQ(http_header(&a, "X-Content-Type-Options"), "nosniff");
			if (c.in_body) {
				EXPECT_NE(a.body.find(c.in_body), std::string::npos) << a.body.substr(0, 200);
			}
			// A HEAD has the status and headers of a GET but must bring no body.
			if (!strcmp(c.method, "HEAD")) {
				EXPECT_EQ(a.body, "");
			}
			EXPECT_EQ(a.body.find("ZELK/net1"), std::string::npos) << "no link data without a login";
		}
	}
	// The table checks only the status of the redirect; this checks where it leads.
	http_answer moved = get("/zelk/");
	EXPECT_EQ(http_header(&moved, "Location"), "/zelk/index.html");
}

TEST_F(WebTest, ManagerOverHttpRefusesEveryActionWithoutALiveSession)
{
	std::string live = login(LIVE_TUNE_USER, LIVE_TUNE_SECRET);
	// An id is eight hex digits, so the last two are one too long and one too short: a comparison
	// that stopped at the shorter string would let them in.
	const std::string sessions[] = {
		"",         /* none */
		"00000000", /* never issued */
		live + "0", /* close to a real one */
		live.substr(0, 7),
	};
	// Reads, changes and the PBX's own Ping are all tried, so the refusal is shown to cover more
	// than the module's actions.
	const std::vector<std::string> actions[] = {
		{ "action", "ZelkStatus" },
		{ "action", "ZelkLadspaList" },
		{ "action", "ZelkEq", "Section", "net1", "Set", "rx_gain=6" },
		{ "action", "ZelkEq", "Section", "net1", "Clear", "yes" },
		{ "action", "Ping" },
	};
	for (const std::string &s : sessions)
		for (const auto &params : actions) {
			// params[1] is the action's name, as each list starts with the pair for "action".
			SCOPED_TRACE("session '" + s + "' action " + params[1]);
			http_answer a = rawman(params, s);
			// The manager reports its refusals in the message, so the HTTP status is 200 even
			// here.
			EXPECT_EQ(a.status, 200);
			EXPECT_EQ(a.body, "Response: Error\r\nMessage: Permission denied\r\n\r\n");
			// A refusal must not hand out a session either.
			EXPECT_EQ(http_header(&a, "Set-Cookie"), "");
		}
	EXPECT_EQ(live_cmd("zelk show").find("override:"), std::string::npos) << "nothing was changed";

	/* A refused login opens no session. */
	http_answer refused = rawman({ "action", "Login", "username", LIVE_TUNE_USER, "secret", "wrong" });
	EXPECT_EQ(refused.body, "Response: Error\r\nMessage: Authentication failed\r\n\r\n");
	EXPECT_EQ(http_header(&refused, "Set-Cookie"), "");

	/* The live one works, keeps working while used, ends once unused for
	 * httptimeout (60 s) and at a Logoff. Each answer renews the cookie in
	 * the PBX's own form: a 32-bit id, Version and Max-Age, nothing else. */
	http_answer status = rawman({ "action", "ZelkStatus" }, live);
	EXPECT_NE(status.body.find("ListItems: 1"), std::string::npos);
	EXPECT_EQ(http_header(&status, "Set-Cookie"), "mansession_id=\"" + live + "\"; Version=1; Max-Age=60");
	EXPECT_TRUE(std::regex_match(live, std::regex("[0-9a-f]{8}"))) << live;
	// Two steps of 59 s make 118 s, well past the 60, so the second Ping only works because the
	// first one restarted the time. The 61 s that follow go unused and end the session.
	pbxhost_clock_advance_monotonic_ms(59000);
	EXPECT_NE(rawman({ "action", "Ping" }, live).body.find("Pong"), std::string::npos);
	pbxhost_clock_advance_monotonic_ms(59000);
	EXPECT_NE(rawman({ "action", "Ping" }, live).body.find("Pong"), std::string::npos);
	pbxhost_clock_advance_monotonic_ms(61000);
	EXPECT_NE(rawman({ "action", "Ping" }, live).body.find("Permission denied"), std::string::npos);
	std::string again = login(LIVE_TUNE_USER, LIVE_TUNE_SECRET);
	// A new login gets a new id; the lapsed one is not brought back.
	EXPECT_NE(again, live);
	EXPECT_NE(rawman({ "action", "Logoff" }, again).body.find("Goodbye"), std::string::npos);
	EXPECT_NE(rawman({ "action", "Ping" }, again).body.find("Permission denied"), std::string::npos);
}

TEST_F(WebTest, MalformedAndOversizedRequestsAreRefusedAndChangeNothing)
{
	std::string s = login(LIVE_TUNE_USER, LIVE_TUNE_SECRET);
	// Opens with a complete change, so that if the first parameters were acted on before the
	// refusal, the override would show at the end. With the 130 added below, the request has 133.
	std::string many = "/rawman?action=ZelkEq&Section=net1&Set=rx_gain%3D6";
	for (int i = 0; i < 130; i++)
		many += "&x" + std::to_string(i) + "=1";
	// Each request is a request line and any further headers, all ending in CRLF; the loop adds
	// Host, the live session's cookie and the blank line. The large form only declares its 100000
	// bytes and sends none, so it must be refused by its header.
	struct {
		const char *name;
		std::string request;
		int status;
		const char *body; /* null: not checked */
	} cases[] = {
		{ "too many parameters", "GET " + many + " HTTP/1.1\r\n", 200,
				"Response: Error\r\nMessage: Too many lines in message or allocation failure\r\n\r\n" },
		{ "a parameter longer than a line",
				"GET /rawman?action=ZelkEq&Section=net1&Set=rx_gain%3D6" + std::string(1100, '+') +
						" HTTP/1.1\r\n",
				200, "Response: Error\r\nMessage: Failed to parse message: line too long\r\n\r\n" },
		{ "a line break in a value",
				"GET /rawman?action=ZelkEq&Section=net1%0d%0aAction:%20Logoff HTTP/1.1\r\n", 200,
				"Response: Error\r\nMessage: Failed to parse message: line break in a value\r\n\r\n" },
		{ "no action", "GET /rawman?Section=net1 HTTP/1.1\r\n", 200,
				"Response: Error\r\nMessage: Missing action in request\r\n\r\n" },
		{ "a path below rawman", "GET /rawman/x?action=Ping HTTP/1.1\r\n", 404, nullptr },
		{ "an unsupported method", "PUT /rawman?action=Ping HTTP/1.1\r\n", 501, nullptr },
		{ "a request line past the bound",
				"GET /rawman?action=Ping&x=" + std::string(5000, 'a') + " HTTP/1.1\r\n", 400, nullptr },
		{ "a form body past the bound",
				"POST /rawman HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
				"Content-Length: 100000\r\n",
				413, nullptr },
		/* A POST's message is its body: the query is not read. */
		{ "a POST with its action in the query",
				"POST /rawman?action=ZelkEq&Section=net1&Set=rx_gain%3D6 HTTP/1.1\r\n", 200,
				"Response: Error\r\nMessage: Missing action in request\r\n\r\n" },
		{ "an unknown transfer coding", "POST /rawman?action=Ping HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", 501,
				nullptr },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		http_answer a = {};
		// Sent directly and not through get(), since the cases need their own request lines and
		// headers.
		ASSERT_TRUE(http_exchange((uint16_t)pbxhost_http_port(),
				c.request + "Host: 127.0.0.1\r\nCookie: mansession_id=\"" + s + "\"\r\n\r\n",
				TIMEOUT_MS, &a));
		EXPECT_EQ(a.status, c.status) << a.head;
		if (c.body) {
			EXPECT_EQ(a.body, c.body);
		}
	}
	EXPECT_EQ(live_cmd("zelk show").find("override:"), std::string::npos) << "nothing was changed";
	// Also shows that the "Action: Logoff" hidden behind the encoded line break was not carried
	// out.
	EXPECT_NE(rawman({ "action", "Ping" }, s).body.find("Pong"), std::string::npos) << "the session goes on";
}

TEST_F(WebTest, ZelkEqAnswersWhatTheCommandAnswersAndOnlyForAccountsThatMayConfigure)
{
	std::string tune = login(LIVE_TUNE_USER, LIVE_TUNE_SECRET);
	std::string watch = login(LIVE_MON_USER, LIVE_MON_SECRET);
	std::string t = token(tune);

	// One Set mixes good and bad entries: rx_gain, rx_eq and rx_ladspa are applied, while the
	// unknown key and the value that is no number are each reported and passed over.
	http_answer a = rawman({ "action", "ZelkEq", "ActionID", "7", "Token", t, "Section", "net1", "Set",
					       "rx_gain=6 bogus rx_eq=1,2,3 tx_gain=nan rx_ladspa=amp_mono:2" },
			tune);
	// Only the part before the first Block line is compared as a whole; the lines to paste are
	// checked piece by piece below.
	EXPECT_EQ(a.body.substr(0, a.body.find("Block:")),
			"Response: Success\r\nActionID: 7\r\n"
			"Message: zelk eq: applied live override for [net1]\r\n"
			"Ignored: zelk eq: ignored 'bogus' (not a known key=value)\r\n"
			"Ignored: zelk eq: ignored 'tx_gain=nan' (not a decimal number)\r\n");
	EXPECT_NE(a.body.find("Block: ; --- paste into [net1] in zelk.conf, then restart/reload the driver ---\r\n"
			      "Block: [net1]\r\nBlock: rx_gain = 6\r\n"),
			std::string::npos)
			<< a.body;
	// Three values were given for rx_eq and the rest of the seven are filled with 0.
	EXPECT_NE(a.body.find("Block: rx_eq = 1,2,3,0,0,0,0\r\nBlock: rx_ladspa = amp_mono:2\r\n"), std::string::npos)
			<< a.body;
	EXPECT_NE(live_cmd("zelk show").find("override: rx_gain=6"), std::string::npos);

	/* The same refusals as the command, and nothing changes. */
	a = rawman({ "action", "ZelkEq", "Token", t, "Section", "net1", "Set", "rx_gain=1 rx_ladspa=no_such_plugin" },
			tune);
	EXPECT_EQ(a.body,
			"Response: Error\r\nMessage: zelk eq: [net1] unchanged: the rx processor could not be built (a "
			"plug-in of 'no_such_plugin' did not load)\r\n\r\n");
	// rx_gain=1 was valid by itself, but the plug-in failed to load, so the whole Set was dropped
	// and the earlier 6 stays in force.
	EXPECT_NE(live_cmd("zelk show").find("override: rx_gain=6"), std::string::npos);

	/* A watching account neither changes nor learns the token. */
	for (const auto &params : { std::vector<std::string>{ "action", "ZelkEq", "Token", t, "Section", "net1", "Set",
						    "rx_gain=1" },
			     std::vector<std::string>{ "action", "ZelkEq" } }) {
		// The first request holds the right token, so it is refused for the account alone; the
		// second is the one that would answer the token.
		a = rawman(params, watch);
		EXPECT_EQ(a.body, "Response: Error\r\nMessage: Permission denied\r\n\r\n");
	}
	EXPECT_NE(rawman({ "action", "ZelkStatus" }, watch).body.find("Override: rx_gain=6"), std::string::npos)
			<< "a monitoring account still watches";

	// Each request has the right token, so it gets past that check and is refused for its Section,
	// Set or Clear. The name of 100 characters comes back shortened.
	struct {
		std::vector<std::string> params;
		const char *message;
	} refusals[] = {
		{ { "action", "ZelkEq", "Token", t, "Set", "rx_gain=1" }, "Section is required" },
		{ { "action", "ZelkEq", "Token", t, "Section", "net1" },
				"Give either Set: key=value ... or Clear: yes" },
		{ { "action", "ZelkEq", "Token", t, "Section", "net1", "Set", "rx_gain=1", "Clear", "yes" },
				"Give either Set: key=value ... or Clear: yes" },
		{ { "action", "ZelkEq", "Token", t, "Section", std::string(100, 's'), "Set", "rx_gain=1" },
				"zelk eq: section name 'ssssssssssssssssssssssssssssssssssssssss...' (100 characters) refused: "
				"longer than 79 characters" },
	};
	for (const auto &r : refusals) {
		SCOPED_TRACE(r.message);
		EXPECT_EQ(rawman(r.params, tune).body,
				std::string("Response: Error\r\nMessage: ") + r.message + "\r\n\r\n");
	}

	// The override cleared here is the one from the first Set, which outlasted all the refusals
	// above.
	a = rawman({ "action", "ZelkEq", "Token", t, "Section", "net1", "Clear", "yes" }, tune);
	EXPECT_EQ(a.body, "Response: Success\r\nMessage: zelk eq: cleared live override for [net1]\r\n\r\n");
	EXPECT_EQ(live_cmd("zelk show").find("override:"), std::string::npos);
	a = rawman({ "action", "ZelkEq", "Token", t, "Section", "net1", "Clear", "yes" }, tune);
	// Clearing twice is still a success and differs only in the message.
	EXPECT_EQ(a.body,
			"Response: Success\r\nMessage: zelk eq: no live override in force for [net1]; nothing "
			"cleared\r\n\r\n");
}

TEST_F(WebTest, ZelkEqChangesOnlyWithTheTokenSoALinkFromAnotherSiteChangesNothing)
{
	std::string s = login(LIVE_TUNE_USER, LIVE_TUNE_SECRET);
	std::string t = token(s);
	// A second session gets the same token, unlike the page's own endpoints, where each session
	// has its own.
	EXPECT_EQ(token(login(LIVE_TUNE_USER, LIVE_TUNE_SECRET)), t) << "one token for the module's life";
	std::string upper = t;
	for (char &c : upper)
		c = (char)toupper((unsigned char)c);
	std::string flipped = t;
	// Always another valid hex digit, so the length stays right and only the value differs.
	flipped.back() = flipped.back() == '0' ? '1' : '0';
	const std::string required = "Response: Error\r\nMessage: Token is required: ZelkEq without Section, Set or "
				     "Clear answers it\r\n\r\n";
	const std::string wrong = "Response: Error\r\nMessage: Token is wrong: ZelkEq without Section, Set or Clear "
				  "answers the current one\r\n\r\n";
	struct {
		const char *name;
		// Chooses what is sent and is not sent itself: null leaves the Token line out, "" sends it
		// empty, and any other text sends the string in given.
		const char *token; /* null: no Token line */
		// A reference, also for the strings built in the table: the braces bind them directly, so
		// they live as long as the table does. Where nothing is to be sent, t only fills the
		// place.
		const std::string &given;
		bool changes;
	} cases[] = {
		{ "none", nullptr, t, false },
		{ "empty", "", t, false }, /* as good as none */
		{ "the last digit changed", "given", flipped, false },
		{ "one digit short", "given", t.substr(1), false },
		{ "one digit more", "given", t + "0", false },
		{ "in capitals", "given", upper, false },
		{ "the token", "given", t, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (const char *op : { "Set", "Clear" }) {
			/* A Clear is tried with an override in force, set with the token. */
			if (!strcmp(op, "Clear")) {
				// Without an override in force, a Clear that wrongly got through could not be told
				// from a refused one.
				ASSERT_NE(rawman({ "action", "ZelkEq", "Token", t, "Section", "net1", "Set",
								 "rx_gain=3" },
							  s)
								.body.find("Response: Success"),
						std::string::npos);
			}
			std::vector<std::string> params = { "action", "ZelkEq", "Section", "net1", op,
				!strcmp(op, "Set") ? "rx_gain=6" : "yes" };
			if (c.token) {
				params.push_back("Token");
				// The test is on the marker's first character, so "given" is never sent as a
				// token.
				params.push_back(c.token[0] ? c.given : "");
			}
			http_answer a = rawman(params, s);
			std::string show = live_cmd("zelk show");
			if (c.changes) {
				EXPECT_NE(a.body.find("Response: Success"), std::string::npos) << op << ": " << a.body;
			} else {
				// An empty token gets the answer for a missing one; a wrong one gets its own
				// message.
				EXPECT_EQ(a.body, c.token && c.token[0] ? wrong : required) << op;
			}
			// A Set counts only if 6 is in force, because the 3 set for an earlier refused Clear
			// may still be there. A Clear counts only if no override is left.
			bool changed = !strcmp(op, "Set") ? show.find("override: rx_gain=6") != std::string::npos
							  : show.find("override:") == std::string::npos;
			EXPECT_EQ(changed, c.changes) << op << ": " << show;
		}
	}

	/* What a browser sends when a page of another site links here and the
	 * operator follows it: a top-level GET with the session cookie, since
	 * the PBX's cookie sets no SameSite, and no way to know the token. */
	ASSERT_NE(rawman({ "action", "ZelkEq", "Token", t, "Section", "net1", "Set", "rx_gain=3" }, s)
					.body.find("Response: Success"),
			std::string::npos);
	// The first two are whole changes without a token, and the third adds an empty one. 20 differs
	// from the 3 in force, so either change would show.
	for (const char *query :
			{ "action=ZelkEq&Section=net1&Set=rx_gain%3D20", "action=ZelkEq&Section=net1&Clear=yes",
					"action=ZelkEq&Section=net1&Set=rx_gain%3D20&Token=" }) {
		SCOPED_TRACE(query);
		http_answer a = {};
		// Written out by hand because get() cannot add the Referer and Sec-Fetch headers a browser
		// sends.
		ASSERT_TRUE(http_exchange((uint16_t)pbxhost_http_port(),
				std::string("GET /rawman?") + query +
						" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
						"Cookie: mansession_id=\"" +
						s +
						"\"\r\nReferer: https://elsewhere.example/\r\nSec-Fetch-Site: "
						"cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n\r\n",
				TIMEOUT_MS, &a));
		EXPECT_NE(a.body.find("Message: Token is required"), std::string::npos) << a.body;
		// One check covers both attempts: a Set would show 20 and a Clear would show no override.
		EXPECT_NE(live_cmd("zelk show").find("override: rx_gain=3"), std::string::npos) << "nothing changed";
	}
}

TEST_F(WebTest, ZelkLadspaListGivesTheCatalogueToAWatchingAccount)
{
	std::string watch = login(LIVE_MON_USER, LIVE_MON_SECRET);
	http_answer a = rawman({ "action", "ZelkLadspaList", "ActionID", "c1" }, watch);
	// The command's output is taken as the expected text, so both ways must give the same
	// catalogue.
	std::string json = live_cmd("zelk ladspa list");
	// Takes off only the line breaks at the end, since the action puts the JSON on one line with
	// its own ending. With nothing but line breaks, npos + 1 is 0 and all of it goes.
	json.erase(json.find_last_not_of('\n') + 1);
	EXPECT_EQ(a.body, "Response: Success\r\nActionID: c1\r\nJSON: " + json + "\r\n\r\n");
	// Two empty catalogues would be equal as well, so one known plug-in is looked for.
	EXPECT_NE(json.find("\"label\":\"amp_mono\""), std::string::npos);
}
