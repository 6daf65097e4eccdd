/* The page's own endpoints through a real HTTP client, with the module in
 * the stand-in PBX: the login and its cookie, the session's lapse on the
 * PBX's clock, the rules every change must pass (same site, JSON, the
 * session's token, the role) and the wait after failed logins, per source
 * address. */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "http_client.h"
#include "live.h"

#define TIMEOUT_MS 15000
// Both secrets are searched for in the log and in answers, so they must be strings that would not
// turn up there for another reason.
#define TUNER_SECRET "tuner-Pw-8"
#define VIEWER_SECRET "viewer-Pw-6"

/* The page's own accounts, beside the link in zelk.conf. */
static const char WEB_ACCOUNTS[] = "\n[web:tuner]\nsecret = " TUNER_SECRET "\nrole = tune\n\n"
				   "[web:viewer]\nsecret = " VIEWER_SECRET "\nrole = watch\n";

/* A request to the endpoints: what the page's script or another page's
 * would send. */
struct api_request {
	std::string method = "GET";
	std::string path;
	std::string cookie; /* the session id, or "" */
	std::string token;  /* X-Zelk-Token, or "" for none */
	// Left empty, api() sends no Content-Type line at all, which the "no type" case relies on.
	std::string type = "application/json";
	std::string body;
	std::string headers; /* further header lines, each ending in CRLF */
	// The address the request comes from, since the wait after failed logins is kept per source.
	// Null where a test does not care.
	const char *source = nullptr;
};

// A login hands out its two values by different ways, the id in Set-Cookie and the token in the
// JSON body. An empty string here means "not sent", as api() then leaves the header out.
struct api_session {
	std::string id;
	std::string token;
};

// Every request of these tests goes through api(); login(), status() and change() only fill in an
// api_request, and logged_in() takes the id and token out of a login's answer. Each test gets its
// own environment, configuration and linked call, so overrides and failed logins do not carry
// over.
class ApiTest : public ::testing::Test {
      protected:
	live_env env = {};
	// Stays null if SetUp stops early, which tells TearDown that there is no call to hang up.
	struct pbxhost_chan *chan = nullptr;

	void SetUp() override
	{
		setenv("LADSPA_PATH", "/usr/lib/ladspa", 1);
		ASSERT_EQ(live_start(&env, NULL, LIVE_METRICS), 0);
		// Written before the call is made, because the call names the section net1 and uses the
		// same node and number as the section.
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "net1", "NODE1", 91) + WEB_ACCOUNTS), 0);
		chan = live_call_linked(&env, "ZELK/net1", "NODE1", 91);
		ASSERT_NE(chan, nullptr);
	}

	void TearDown() override
	{
		// GoogleTest runs TearDown even after a failed ASSERT in SetUp, so the call may not exist.
		// It is hung up before the environment under it is stopped.
		if (chan)
			pbxhost_hangup(chan);
		live_stop(&env);
	}

	std::string host()
	{
		// Used for the Host header and for the page's own Origin, so the two agree down to the
		// port.
		return "127.0.0.1:" + std::to_string(pbxhost_http_port());
	}

	http_answer api(const api_request &r)
	{
		// The path goes in as it is, so a caller with a query must encode it itself, as in
		// eq?section=net1&set=rx_gain%3D6.
		std::string req =
				r.method + " /zelk/api/" + r.path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + r.headers;
		if (!r.cookie.empty())
			req += "Cookie: zelk_session=" + r.cookie + "\r\n";
		if (!r.token.empty())
			req += "X-Zelk-Token: " + r.token + "\r\n";
		// Only a POST declares a type and a length. The length is the body's size in bytes, so a
		// body changed by a test still matches it.
		if (r.method == "POST")
			req += (r.type.empty() ? "" : "Content-Type: " + r.type + "\r\n") +
					"Content-Length: " + std::to_string(r.body.size()) + "\r\n";
		http_answer a = {};
		// The added CRLF ends the header block, so each line of r.headers must bring its own.
		// EXPECT is used because ASSERT cannot stand in a function that returns a value.
		EXPECT_TRUE(http_exchange(
				(uint16_t)pbxhost_http_port(), req + "\r\n" + r.body, TIMEOUT_MS, &a, r.source))
				<< r.path;
		return a;
	}

	// Returns the answer whatever its status, so refused logins can be looked at too. User and
	// secret go into the JSON unescaped and must hold no quote or backslash.
	http_answer login(const char *user, const char *secret, const char *source = nullptr)
	{
		api_request r;
		r.method = "POST";
		r.path = "login";
		r.body = std::string("{\"user\": \"") + user + "\", \"secret\": \"" + secret + "\"}";
		r.source = source;
		return api(r);
	}

	api_session logged_in(const char *user, const char *secret)
	{
		http_answer a = login(user, secret);
		EXPECT_EQ(a.status, 200) << a.body;
		std::smatch id, token;
		// Kept in a named string because the match results point into the text they were found in.
		std::string cookie = http_header(&a, "Set-Cookie");
		EXPECT_TRUE(std::regex_search(cookie, id, std::regex("^zelk_session=([0-9a-f]{32});"))) << cookie;
		EXPECT_TRUE(std::regex_search(a.body, token, std::regex("\"token\":\"([0-9a-f]{32})\""))) << a.body;
		// A part that was not found becomes "" after the failed EXPECT above, instead of reading a
		// group that does not exist.
		return { id.empty() ? "" : id[1].str(), token.empty() ? "" : token[1].str() };
	}

	// Sends the cookie without the token, as a read needs none. A call that answers 200 also
	// counts as use and restarts the session's 15 minutes.
	int status(const api_session &s)
	{
		api_request r;
		r.path = "status";
		r.cookie = s.id;
		return api(r).status;
	}

	// A change that meets every rule. Tests spoil one part of it at a time, so a refusal can be
	// put down to that part.
	api_request change(const api_session &s, const std::string &body)
	{
		api_request r;
		r.method = "POST";
		r.path = "eq";
		r.cookie = s.id;
		r.token = s.token;
		r.body = body;
		return r;
	}
};

TEST_F(ApiTest, LoginSetsAStrictCookieAndTheSessionLapsesUnusedAndInAnyCase)
{
	http_answer a = login("tuner", TUNER_SECRET);
	ASSERT_EQ(a.status, 200) << a.body;
	// The pattern must match the whole header, so a missing or an extra attribute fails as well.
	EXPECT_TRUE(std::regex_match(http_header(&a, "Set-Cookie"),
			std::regex("zelk_session=[0-9a-f]{32}; Path=/zelk/; HttpOnly; SameSite=Strict")))
			<< a.head;
	EXPECT_NE(a.body.find("\"user\":\"tuner\""), std::string::npos) << a.body;
	EXPECT_NE(a.body.find("\"role\":\"tune\""), std::string::npos) << a.body;
	EXPECT_EQ(a.body.find(TUNER_SECRET), std::string::npos);
	EXPECT_FALSE(live_log_has(TUNER_SECRET));
	/* Every answer, a refusal too, is kept from caches, type guessing and
	 * other sites' frames. */
	api_request anonymous;
	anonymous.path = "status";
	// The successful login's answer and the refusal of a request without a cookie go through the
	// same checks.
	for (const http_answer &h : { a, api(anonymous) }) {
		EXPECT_NE(http_header(&h, "Cache-Control").find("no-store"), std::string::npos) << h.head;
		EXPECT_EQ(http_header(&h, "X-Content-Type-Options"), "nosniff");
		EXPECT_NE(http_header(&h, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
		EXPECT_NE(http_header(&h, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
		EXPECT_EQ(http_header(&h, "Content-Type"), "application/json");
	}

	/* Two sessions of one account are two: each its own id and token. */
	api_session s = logged_in("tuner", TUNER_SECRET);
	api_session other = logged_in("tuner", TUNER_SECRET);
	EXPECT_NE(s.id, other.id);
	EXPECT_NE(s.token, other.token);
	EXPECT_EQ(status(s), 200);
	// Dropping the first digit and adding one at the end keeps 32 hex digits, so the id is refused
	// for its value and not its form.
	EXPECT_EQ(status(api_session{ s.id.substr(1) + "0", "" }), 401) << "an id close to a real one";
	EXPECT_EQ(status(api_session{ "", "" }), 401);

	/* Unused for 15 minutes it lapses; used, it goes on. */
	pbxhost_clock_advance_monotonic_ms(14 * 60 * 1000);
	// This request is itself the use that keeps the session: 14 minutes later it has been idle for
	// 14, not 28. The other session is left alone until its check.
	EXPECT_EQ(status(s), 200);
	pbxhost_clock_advance_monotonic_ms(14 * 60 * 1000);
	EXPECT_EQ(status(s), 200);
	EXPECT_EQ(status(other), 401) << "unused for 28 minutes";
	/* Used all along, it lapses 8 hours after its login. */
	for (int minutes = 28; minutes + 14 < 8 * 60; minutes += 14) {
		pbxhost_clock_advance_monotonic_ms(14 * 60 * 1000);
		ASSERT_EQ(status(s), 200) << minutes + 14 << " minutes after the login";
	}
	// The loop's last request came at 476 minutes (34 times 14). This step leads to 490, past the
	// limit of 480, while the session has been idle for only 14, so the refusal can only come from
	// the 8 hours.
	pbxhost_clock_advance_monotonic_ms(14 * 60 * 1000);
	EXPECT_EQ(status(s), 401) << "8 hours after the login";

	/* A logout ends the session and clears the cookie. */
	api_session t = logged_in("viewer", VIEWER_SECRET);
	api_request out;
	out.method = "POST";
	out.path = "logout";
	out.cookie = t.id;
	out.token = t.token;
	out.body = "{}";
	a = api(out);
	EXPECT_EQ(a.status, 200) << a.body;
	// A browser replaces a cookie only under the same name and path, so Path is repeated here;
	// Max-Age=0 then drops it.
	EXPECT_EQ(http_header(&a, "Set-Cookie"), "zelk_session=; Path=/zelk/; HttpOnly; SameSite=Strict; Max-Age=0");
	// The old id is sent again on purpose: the session must be gone on the server, not just in the
	// browser.
	EXPECT_EQ(status(t), 401);
}

TEST_F(ApiTest, StatusGivesNullWhereTheManagersFieldIsEmpty)
{
	api_request r;
	r.path = "status";
	r.cookie = logged_in("viewer", VIEWER_SECRET).id;
	http_answer a = api(r);
	ASSERT_EQ(a.status, 200) << a.body;
	// No override has been set and nobody has talked on the fresh call. Such fields must come as
	// JSON null and not as an empty string.
	for (const char *field : { "\"talker\":null", "\"last_talker\":null", "\"override\":null",
			     "\"override_lapses_s\":null", "\"temp_tg_expires_s\":null" })
		EXPECT_NE(a.body.find(field), std::string::npos) << field << " in " << a.body;
}

TEST_F(ApiTest, AChangeNeedsTheSameSiteJsonTheSessionsTokenAndTheTuningRole)
{
	api_session s = logged_in("tuner", TUNER_SECRET);
	api_session other = logged_in("tuner", TUNER_SECRET);
	api_session viewer = logged_in("viewer", VIEWER_SECRET);
	const std::string set = "{\"section\": \"net1\", \"set\": \"rx_gain=6\"}";
	std::string flipped = s.token;
	// Swaps the last digit for another valid one, so length and alphabet stay right and only the
	// value is wrong.
	flipped.back() = flipped.back() == '0' ? '1' : '0';
	struct {
		const char *name;
		api_request r;
		int status;
		// A part of the expected message, searched for in the body, so that the right status for
		// the wrong reason still fails.
		const char *error;
	} cases[] = {
		{ "no token", change({ s.id, "" }, set), 403, "change token" },
		{ "a token one digit off", change({ s.id, flipped }, set), 403, "change token" },
		{ "another session's token", change({ s.id, other.token }, set), 403, "change token" },
		{ "the token without the session", change({ "", s.token }, set), 401, "Not logged in" },
		{ "the watching role", change(viewer, set), 403, "may watch but not tune" },
		{ "the watching role with a tuner's token", change({ viewer.id, s.token }, set), 403, "may watch" },
		{ "as a GET with the change in its query",
				[&] {
					// Session and token stay valid, so the method is the only thing wrong. %3D is
					// the "=" of rx_gain=6.
					api_request r = change(s, "");
					r.method = "GET";
					r.path = "eq?section=net1&set=rx_gain%3D6";
					return r;
				}(),
				405, "Wrong method" },
	};
	// These are all sent with the tuner's valid session and token, so each refusal comes from the
	// type, the body or the header that names another site.
	struct {
		const char *name;
		std::string type;
		std::string body;
		std::string headers;
		int status;
		const char *error;
	} bodies[] = {
		{ "text", "text/plain", set, "", 415, "as JSON" },
		{ "a form", "application/x-www-form-urlencoded", "section=net1&set=rx_gain%3D6", "", 415, "as JSON" },
		{ "a multipart form", "multipart/form-data; boundary=x", set, "", 415, "as JSON" },
		{ "no type", "", set, "", 415, "as JSON" },
		{ "no JSON", "application/json", "{section: net1}", "", 400, "no JSON object" },
		{ "a JSON array", "application/json", "[1, 2]", "", 400, "no JSON object" },
		{ "no section", "application/json", "{\"set\": \"rx_gain=6\"}", "", 400, "section" },
		{ "set and clear", "application/json",
				"{\"section\": \"net1\", \"set\": \"rx_gain=6\", \"clear\": true}", "", 400, "either" },
		{ "another site's origin", "application/json", set, "Origin: http://elsewhere.example\r\n", 403,
				"another site" },
		{ "an origin of another port", "application/json", set, "Origin: http://127.0.0.1:1\r\n", 403,
				"another site" },
		{ "an opaque origin", "application/json", set, "Origin: null\r\n", 403, "another site" },
		{ "a page of the same site on another port", "application/json", set, "Sec-Fetch-Site: same-site\r\n",
				403, "another site" },
		{ "another site's page, named by its referrer", "application/json", set,
				"Referer: http://elsewhere.example/x\r\n", 403, "another site" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		http_answer a = api(c.r);
		EXPECT_EQ(a.status, c.status) << a.body;
		EXPECT_NE(a.body.find(c.error), std::string::npos) << a.body;
	}
	for (const auto &b : bodies) {
		SCOPED_TRACE(b.name);
		api_request r = change(s, b.body);
		r.type = b.type;
		r.headers = b.headers;
		http_answer a = api(r);
		EXPECT_EQ(a.status, b.status) << a.body;
		EXPECT_NE(a.body.find(b.error), std::string::npos) << a.body;
	}
	// Checked after both tables and before the first accepted change, so an override seen here
	// could only come from a request that was refused.
	EXPECT_EQ(live_cmd("zelk show").find("override:"), std::string::npos) << "nothing was changed";
	EXPECT_EQ(status(s), 200) << "the session goes on";

	/* The page's own request: its origin, or none at all for a script. */
	for (const char *headers : { "", "Sec-Fetch-Site: same-origin\r\n" }) {
		api_request r = change(s, set);
		// The empty entry is replaced by the page's own Origin and the other is sent as it is, so
		// each of the two headers is tried alone.
		r.headers = std::string(headers) + (headers[0] ? "" : "Origin: http://" + host() + "\r\n");
		http_answer a = api(r);
		EXPECT_EQ(a.status, 200) << a.body;
		EXPECT_NE(a.body.find("\"ok\":true,\"message\":\"zelk eq: applied live override for [net1]\""),
				std::string::npos)
				<< a.body;
	}
	EXPECT_NE(live_cmd("zelk show").find("override: rx_gain=6"), std::string::npos);
	// Carries neither Origin, Referer nor Sec-Fetch-Site, as a script's request would, and is
	// accepted on its session and token.
	http_answer a = api(change(s, "{\"section\": \"net1\", \"clear\": true}"));
	EXPECT_NE(a.body.find("cleared live override for [net1]"), std::string::npos) << a.body;
	EXPECT_EQ(live_cmd("zelk show").find("override:"), std::string::npos);
}

TEST_F(ApiTest, FailedLoginsMakeTheirSourceWaitWithoutHoldingAThread)
{
	const char *guesser = "127.0.0.2";
	const char *colleague = "127.0.0.3";
	// A known user with a wrong secret, an unknown user with a real one, and the section's name in
	// place of the user. All get the same answer, so it does not tell which accounts exist.
	struct {
		const char *user;
		const char *secret;
	} wrong[] = { { "tuner", "guess" }, { "nobody", TUNER_SECRET }, { "web:tuner", TUNER_SECRET } };
	for (const auto &w : wrong) {
		SCOPED_TRACE(w.user);
		http_answer a = login(w.user, w.secret, guesser);
		EXPECT_EQ(a.status, 401) << a.body;
		EXPECT_NE(a.body.find("unknown account or wrong secret"), std::string::npos) << "one answer for all";
		EXPECT_EQ(http_header(&a, "Set-Cookie"), "");
		/* Until the wait is over even the right secret is refused, at once. */
		a = login("tuner", TUNER_SECRET, guesser);
		EXPECT_EQ(a.status, 429) << a.body;
		EXPECT_EQ(http_header(&a, "Set-Cookie"), "");
		// Longer than any of the first three waits, yet it does not end the row of failures, as
		// the 8 s below show.
		pbxhost_clock_advance_monotonic_ms(60 * 1000);
	}
	/* The waits double: 1, 2, 4 s after the first three failures. */
	http_answer a = login("tuner", "guess", guesser);
	EXPECT_EQ(a.status, 401);
	a = login("tuner", TUNER_SECRET, guesser);
	// The fourth failure waits 8 s. The refused tries with the right secret were not counted, or
	// the wait would be longer by now.
	EXPECT_EQ(http_header(&a, "Retry-After"), "8");
	/* Another address is not held up. */
	EXPECT_EQ(login("tuner", TUNER_SECRET, colleague).status, 200);
	// 7 of the 8 seconds are over, so the login is still refused; the further second ends the
	// wait, which that refusal did not lengthen.
	pbxhost_clock_advance_monotonic_ms(7000);
	EXPECT_EQ(login("tuner", TUNER_SECRET, guesser).status, 429);
	pbxhost_clock_advance_monotonic_ms(1000);
	EXPECT_EQ(login("tuner", TUNER_SECRET, guesser).status, 200);
	/* A login that succeeds ends the row: the next failure waits 1 s. */
	EXPECT_EQ(login("tuner", "guess", guesser).status, 401);
	a = login("tuner", TUNER_SECRET, guesser);
	EXPECT_EQ(a.status, 429);
	// Back to 1 s, where a fifth failure in the old row would have meant 16.
	EXPECT_EQ(http_header(&a, "Retry-After"), "1");
	EXPECT_FALSE(live_log_has(TUNER_SECRET)) << "no secret is logged";
	EXPECT_FALSE(live_log_has("guess"));
}
