/* The host's HTTP server as a metrics scraper and a hostile client meet
 * it: the metrics module's page and its absence, requests malformed or too
 * large, clients that stall or come in too great a number, and the
 * settings of http.conf. */
#include "host_fixture.h"

#include <unistd.h>

#include "http_client.h"

// Starts a host with its HTTP server on the loopback address and talks to it over real sockets,
// checking status, headers, body and whether the connection stays open. Port 0 lets the system
// pick a free port, so a test must call start() first and then ask port() for the number. The
// metrics page answers most requests; tests of body handling load the test module too, for its
// pages under /testbody/. Most tests use this text as http.conf, and the others bring their own.
static const char HTTP_CONF[] = "[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 0\n";

// It does not build on HostTest, whose SetUp starts the host at once: here the configuration files
// must be written before the start, and they differ from test to test.
class HttpTest : public ::testing::Test {
      protected:
	temp_dir dir;
	// TearDown closes what is listed here. A test that closes a descriptor itself must take it off
	// the list, or the number would be closed twice.
	std::vector<int> fds;

	/* Starts the host with http (none when null) as http.conf and the
	 * metrics module loaded, its page enabled with metrics. */
	void start(const char *http, bool metrics = true)
	{
		// This may run several times in one test: when the directory is already there, sub() still
		// returns its path.
		std::string etc = dir.sub("etc");
		std::string log = dir.sub("log");
		// With null nothing is written, but a file from an earlier start stays. A caller that
		// needs it gone must remove it first.
		if (http)
			dir.write("etc/http.conf", http);
		dir.write("etc/prometheus.conf", metrics ? "[general]\nenabled = yes\n" : "[general]\nenabled = no\n");
		struct pbxhost_dirs dirs = { etc.c_str(), PBX_TEST_MODULE_DIR, log.c_str(), NULL };
		ASSERT_EQ(pbxhost_start(&dirs), 0);
		ASSERT_EQ(pbxhost_load_module(PBX_PROMETHEUS_MODULE), 0);
	}

	uint16_t port()
	{
		// Ask again after each start, as the port can change. It is 0 while the server is off.
		return (uint16_t)pbxhost_http_port();
	}

	void TearDown() override
	{
		for (int fd : fds)
			close(fd);
		// Tests that start a host for each row have already stopped the last one, so this must
		// also work when no host is running.
		pbxhost_stop();
	}
};

struct request_case {
	const char *name;
	std::string request;
	int status;
	bool closes; /* the server closes the connection after the answer */
};

// Gives header lines without the blank line that ends a request, so the caller adds it. The table
// uses 100, the most that is accepted, and 101, the first number refused.
static std::string many_headers(int n)
{
	std::string h;
	for (int i = 0; i < n; i++)
		h += "X-H" + std::to_string(i) + ": v\r\n";
	return h;
}

/* What the real server answers to each, with its metrics page, which
 * serves any method and any path below its own. */
static const request_case cases[] = {
	{ "Metrics", "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", 200, false },
	{ "PathAnyCaseWithQuery", "GET /METRICS?x=1&y HTTP/1.0\r\n\r\n", 200, false },
	{ "Head", "HEAD /metrics HTTP/1.1\r\n\r\n", 200, false },
	{ "UnknownPath", "GET /nothing HTTP/1.1\r\n\r\n", 404, false },
	{ "BelowThePage", "GET /metrics/x HTTP/1.1\r\n\r\n", 200, false },
	{ "PutOnThePage", "PUT /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 200, false },
	{ "UnknownMethodGoesToTheHandler", "BREW /metrics HTTP/1.1\r\n\r\n", 200, false },
	{ "MethodInLowerCase", "get /metrics HTTP/1.1\r\n\r\n", 200, false },
	{ "PathWithoutSlash", "GET metrics HTTP/1.1\r\n\r\n", 404, false },
	{ "VersionNotRead", "GET /metrics HTTP/2.0\r\n\r\n", 200, false },
	{ "NoVersion", "GET /metrics\r\n\r\n", 200, false },
	{ "NoTarget", "GET\r\n\r\n", 400, true },
	{ "LinesEndedByLineFeedsAlone", "GET /metrics HTTP/1.1\nHost: a\n\n", 200, false },
	{ "HeaderWithoutColonPassedOver", "GET /metrics HTTP/1.1\r\nHost a\r\n\r\n", 200, false },
	{ "BlankBeforeColon", "GET /metrics HTTP/1.1\r\nHost : a\r\n\r\n", 200, false },
	{ "RequestLineTooLong", "GET /metrics?" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n", 400, true },
	{ "HeaderLineTooLong", "GET /metrics HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 400, true },
	{ "TooManyHeaders", "GET /metrics HTTP/1.1\r\n" + many_headers(101) + "\r\n", 413, true },
	{ "HundredHeaders", "GET /metrics HTTP/1.1\r\n" + many_headers(100) + "\r\n", 200, false },
	/* A body the handler leaves is thrown away, however long. */
	{ "BodyPastTheBoundLeftByTheHandler",
			"POST /metrics HTTP/1.1\r\nContent-Length: 40961\r\n\r\n" + std::string(40961, 'b'), 200,
			false },
	{ "LengthByItsLeadingDigits", "GET /metrics HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabc", 200, false },
	{ "LengthNoNumber", "GET /metrics HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400, true },
	{ "LengthBelowZero", "GET /metrics HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, true },
	{ "Chunked", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, false },
	{ "ChunkSizeNoNumber", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", 200, true },
	{ "OtherTransferCoding", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501, true },
	{ "ClientAsksToClose", "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", 200, true },
};

// The connection closes where the server cannot go on to a next request, or when the client asks.
// The status alone does not tell: a bad chunk size still gets 200 from a page that leaves the body
// alone, yet the connection ends, since nothing shows where the next request would begin.
TEST_F(HttpTest, EachRequestGetsOneAnswerAndTheConnectionStaysOpenUnlessItMustClose)
{
	start(HTTP_CONF);
	ASSERT_NE(port(), 0);
	for (const request_case &c : cases) {
		http_answer a;
		ASSERT_TRUE(http_exchange(port(), c.request, 10000, &a)) << c.name;
		EXPECT_EQ(a.status, c.status) << c.name << ": " << a.head;
		// What the socket did and what the Connection header announced are checked apart, so that
		// neither can be wrong unnoticed.
		EXPECT_EQ(a.closed, c.closes) << c.name << ": " << a.head;
		EXPECT_EQ(http_header(&a, "Connection") == "close", c.closes) << c.name << ": the answer says so";
		// An answer to HEAD may give the length of a body it does not send, so the two are not
		// compared.
		if (c.request.compare(0, 4, "HEAD") != 0) {
			EXPECT_EQ(http_header(&a, "Content-Length"), std::to_string(a.body.size()))
					<< c.name << ": the length matches the body";
		}
		if (c.status == 200) {
			EXPECT_EQ(http_header(&a, "Content-Type"), "text/plain") << c.name;
		}
	}
}

TEST_F(HttpTest, AKeptConnectionServesRequestsInTurnAndTheAnswerHasTheRealServersLines)
{
	start(HTTP_CONF);
	int fd = http_connect(port());
	ASSERT_GE(fd, 0);
	fds = { fd };
	// Both requests go out in one write, so the server must keep what it has read past the first
	// one. The second asks to close, which is what ends the read loop below.
	std::string two = "GET /nothing HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n";
	ASSERT_EQ(write(fd, two.data(), two.size()), (ssize_t)two.size());
	std::string in;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		in.append(buf, (size_t)n);
	// The search starts at 1 to pass over the first answer's own status line at 0.
	size_t second = in.find("HTTP/1.1 404", 1);
	ASSERT_NE(second, std::string::npos) << in;
	// The first such header in the whole text must also be the first one after the second answer
	// begins, so the first answer has none.
	EXPECT_EQ(in.find("Connection: close"), in.find("Connection: close", second)) << "only the second closes";
	/* The real server's order: the handler's lines come before the length. */
	std::string first = in.substr(0, second);
	// The comparison stops before the date, which changes with each run.
	EXPECT_EQ(first.substr(0, first.find("Date:")), "HTTP/1.1 404 Not Found\r\nServer: Asterisk/stand-in\r\n");
	// If the block of lines is missing, find() gives npos, which is less than nothing, and the
	// check fails as well.
	EXPECT_LT(first.find("Cache-Control: no-cache, no-store\r\nContent-type: text/html\r\n"),
			first.find("Content-Length:"));
	EXPECT_NE(first.find("<address>Asterisk/stand-in</address>"), std::string::npos);
}

TEST_F(HttpTest, PathsLieUnderThePrefixAsWrittenInAnyLetterCase)
{
	// The row "/pbxmetrics" shows that a prefix counts only when a '/' follows it.
	struct {
		const char *prefix;
		const char *path;
		int status;
	} cases[] = {
		{ "pbx", "/pbx/metrics", 200 },
		{ "pbx", "/PBX/metrics", 200 },
		{ "pbx", "/metrics", 404 },
		{ "pbx", "/pbxmetrics", 404 },
		/* The real server puts a '/' before the prefix as it is written. */
		{ "/pbx", "//pbx/metrics", 200 },
		{ "/pbx", "/pbx/metrics", 404 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.prefix) + " " + c.path);
		// Each row gets a host of its own. The base text ends inside [general], so the added line
		// belongs to that section.
		start((std::string(HTTP_CONF) + "prefix = " + c.prefix + "\n").c_str());
		http_answer a;
		ASSERT_TRUE(http_get(port(), c.path, 10000, &a));
		EXPECT_EQ(a.status, c.status) << a.head;
		pbxhost_stop();
	}
}

TEST_F(HttpTest, HeadAnswersLeaveTheirBodyOutButErrorPagesKeepIt)
{
	start(HTTP_CONF);
	http_answer a;
	// The request asks to close, so the answer is over when the connection ends.
	ASSERT_TRUE(http_exchange(port(), "HEAD /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", 10000, &a));
	EXPECT_EQ(a.status, 200);
	EXPECT_TRUE(a.body.empty());
	ASSERT_TRUE(http_exchange(port(), "HEAD /nothing HTTP/1.1\r\n\r\n", 10000, &a));
	EXPECT_EQ(a.status, 404);
	// Unlike the page above, the error page really sends its body to a HEAD, and the length counts
	// what arrived.
	EXPECT_EQ(http_header(&a, "Content-Length"), std::to_string(a.body.size()));
	EXPECT_NE(a.body.find("Not Found"), std::string::npos);
}

TEST_F(HttpTest, StalledClientsAreClosedAfterTheInactivityTime)
{
	// The inactivity time is set far below the time the checks wait, so a slow machine does not
	// make them fail.
	start("[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 0\nsession_inactivity = 300\n");
	int idle = http_connect(port());
	int partial = http_connect(port());
	ASSERT_GE(idle, 0);
	ASSERT_GE(partial, 0);
	fds = { idle, partial };
	// The first line is 23 bytes with its line end, and "Host:" makes 28. No blank line follows,
	// so the request stays unfinished.
	ASSERT_EQ(write(partial, "GET /metrics HTTP/1.1\r\nHost:", 28), 28);
	EXPECT_TRUE(http_wait_closed(idle, 20000)) << "a client that sends nothing is closed";
	EXPECT_TRUE(http_wait_closed(partial, 20000)) << "a request that never ends is closed";
}

TEST_F(HttpTest, ClientsBeyondTheSessionLimitAreRefused)
{
	start("[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 0\nsessionlimit = 2\n");
	int a = http_connect(port()), b = http_connect(port());
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	fds = { a, b };
	/* Both are taken once a third is refused: the accept thread handles
	 * connections in order. */
	int c = http_connect(port());
	ASSERT_GE(c, 0);
	fds.push_back(c);
	// The refusal also proves that the first two were taken, which the next check relies on.
	EXPECT_TRUE(http_wait_closed(c, 20000)) << "the third client is closed at once";
	EXPECT_FALSE(http_wait_closed(a, 200)) << "the first stays served";
	EXPECT_NE(log_text().find("HTTP session limit of 2 reached"), std::string::npos);
	close(a);
	close(b);
	// The first two were closed by hand just above, so only the third is left for TearDown.
	fds = { c };
	/* The two threads end as soon as their clients leave. */
	http_answer ans;
	// The sessions do not end at the very moment of the close, so early tries may still be
	// refused. At most 200 tries with 50 ms between them make 10 seconds of sleep.
	for (int i = 0; i < 200 && ans.status != 200; i++) {
		ASSERT_TRUE(http_get(port(), "/metrics", 10000, &ans));
		if (ans.status != 200)
			usleep(50000);
	}
	EXPECT_EQ(ans.status, 200) << "served again once the others left";
}

TEST_F(HttpTest, AHandlerReadsTheBodyOnceAsFormOrJsonAndSeesThePeer)
{
	start(HTTP_CONF);
	ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	// Sends one body to the test module's page and returns the answer's body. It uses EXPECT
	// because an ASSERT returns without a value, which a function with a result cannot do. The
	// answer starts out empty, so after a failed exchange the caller compares an empty text.
	auto post = [&](const char *how, const std::string &type, const std::string &body) {
		// An empty type leaves the header out altogether, which is not the same as sending it
		// without a value.
		std::string req = std::string("POST /testbody/") + how + " HTTP/1.1\r\nHost: a\r\n" +
				(type.empty() ? "" : "Content-Type: " + type + "\r\n") +
				"Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
		http_answer a = {};
		EXPECT_TRUE(http_exchange(port(), req, 10000, &a));
		EXPECT_EQ(a.status, 200) << how << " " << type;
		return a.body;
	};
	const std::string form = "application/x-www-form-urlencoded";
	const std::string json = "application/json";
	// The handler writes back the errno it saw and what it read. A form turns '+' into a blank and
	// %21 into '!', and a name without '=' gets an empty value. Broken JSON gives errno 5, while a
	// wrong type or an empty body gives no value and errno 0.
	struct {
		const char *how;
		std::string type;
		std::string body;
		const char *got;
	} cases[] = {
		{ "form", form, "a=1&b=x+y%21&c", "form errno=0\na=1\nb=x y!\nc=\n" },
		{ "form", form + "; charset=utf-8", "a=1", "form errno=0\na=1\n" },
		{ "form", json, "a=1", "form errno=0\n" },
		{ "form", "", "a=1", "form errno=0\n" },
		{ "form", form, "", "form errno=0\n" },
		{ "json", json, "{\"a\": [1, \"x\"]}", "json errno=0 {\"a\":[1,\"x\"]}\n" },
		{ "json", "Application/JSON; charset=utf-8", "{}", "json errno=0 {}\n" },
		{ "json", json, "{\"a\": ", "json errno=5 (none)\n" },
		/* The type is cut at ';', blanks before it and all, as the real
		 * server cuts it. */
		{ "json", json + " ; charset=utf-8", "{}", "json errno=0 (none)\n" },
		{ "json", "text/plain", "{}", "json errno=0 (none)\n" },
		{ "json", form, "{}", "json errno=0 (none)\n" },
		{ "json", json, "", "json errno=0 (none)\n" },
		/* A type that is not its own leaves the body to the next reader. */
		{ "both", json, "{}", "form errno=0\njson errno=0 {}\n" },
		/* Once read, a body is gone. */
		{ "both", form, "a=1", "form errno=0\na=1\njson errno=0 (none)\n" },
		/* A body the handler leaves is read and dropped. */
		{ "none", json, std::string(40960, ' '), "" },
	};
	for (const auto &c : cases) {
		// The trace shows 40 characters at most, since one row has a body of 40960 blanks.
		SCOPED_TRACE(std::string(c.how) + " as '" + c.type + "': " + c.body.substr(0, 40));
		EXPECT_EQ(post(c.how, c.type, c.body), c.got);
	}
	EXPECT_EQ(post("peer", "", ""), "127.0.0.1\n");
	http_answer a = {};
	// The client binds to a second loopback address, so the answer shows that the handler sees the
	// address of this connection and not a fixed one.
	ASSERT_TRUE(http_exchange(port(), "GET /testbody/peer HTTP/1.1\r\n\r\n", 10000, &a, "127.0.0.2"));
	EXPECT_EQ(a.body, "127.0.0.2\n");
}

// Cuts a body into chunks of up to 1000 bytes, each with its size in hexadecimal. The extension
// after the size and the trailer at the end carry nothing, and the server has to pass over them.
// For the 8 bytes {"a": 1} the first line is "8;ext=1"; a full chunk has "3e8;ext=1". An empty
// body gives just the closing part.
static std::string chunked(const std::string &body)
{
	std::string out;
	for (size_t at = 0; at < body.size(); at += 1000) {
		std::string piece = body.substr(at, 1000);
		char size[16];
		snprintf(size, sizeof(size), "%zx;ext=1\r\n", piece.size());
		out += size + piece + "\r\n";
	}
	return out + "0\r\nTrailer: x\r\n\r\n";
}

TEST_F(HttpTest, AHandlerGetsChunkedBodiesAndTheBoundAsTheRealServerGivesThem)
{
	start(HTTP_CONF);
	ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	const std::string json = "Content-Type: application/json\r\n";
	// 7 bytes before and 2 after the letters make 40969, a little past the bound of 40960. In
	// chunks that is 40 full ones and a last one of 969 bytes.
	const std::string big = "{\"a\": \"" + std::string(40960, 'x') + "\"}";
	// A body past the bound gives errno 27 and closes the connection, with a length or in chunks.
	// In the row without a line end, the "0" stands where the chunk's line end belongs, so the
	// body counts as broken. Of the cookies, "d=" has no value, "=4" no name and "e" no '=', and
	// all three are dropped; the blanks and quotes around 3 go too.
	struct {
		const char *name;
		std::string request;
		const char *body;
		bool closes;
	} cases[] = {
		{ "chunks",
				"POST /testbody/json HTTP/1.1\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n" +
						chunked("{\"a\": 1}"),
				"json errno=0 {\"a\":1}\n", false },
		{ "a body past the bound",
				"POST /testbody/json HTTP/1.1\r\n" + json +
						"Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
				"json errno=27 (none)\n", true },
		{ "chunks past the bound",
				"POST /testbody/json HTTP/1.1\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n" +
						chunked(big),
				"json errno=27 (none)\n", true },
		{ "a chunk without its line end",
				"POST /testbody/json HTTP/1.1\r\n" + json +
						"Transfer-Encoding: chunked\r\n\r\n2\r\n{}0\r\n\r\n",
				"json errno=5 (none)\n", true },
		{ "a method the server has no name for", "BREW /testbody/method HTTP/1.1\r\n\r\n", "UNKNOWN\n", false },
		{ "a method in lower case", "options /testbody/method HTTP/1.1\r\n\r\n", "OPTIONS\n", false },
		/* The last Cookie header alone, its cookies last first. */
		{ "cookies", "GET /testbody/cookies HTTP/1.1\r\nCookie: a=1\r\nCookie: b=2; c = \"3\" ; d=; =4; e\r\n\r\n",
				"c=3\nb=2\n", false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		http_answer a = {};
		ASSERT_TRUE(http_exchange(port(), c.request, 20000, &a));
		if (c.body) {
			EXPECT_EQ(a.status, 200) << a.head;
			EXPECT_EQ(a.body, c.body);
		}
		EXPECT_EQ(a.closed, c.closes) << a.head;
	}
}

TEST_F(HttpTest, WhileTheMetricsSettingIsOffThePageAnswers503)
{
	// The server itself is on and only the page's own setting is off, so the answer is 503 and not
	// the 404 of an unknown path.
	start(HTTP_CONF, false);
	http_answer a;
	ASSERT_TRUE(http_get(port(), "/metrics", 10000, &a));
	EXPECT_EQ(a.status, 503);
}

struct conf_case {
	const char *name;
	// Null means that there is no http.conf at all, which must be as quiet as a disabled server.
	const char *conf;
	// Just a piece of the message, so the rest of its wording may change.
	const char *log; /* expected in the log; null: none */
};

static const conf_case conf_cases[] = {
	{ "NoFile", nullptr, nullptr },
	{ "Disabled", "[general]\nenabled = no\nbindaddr = 127.0.0.1\n", nullptr },
	{ "NoBindaddr", "[general]\nenabled = yes\nbindport = 0\n", "without a bindaddr" },
	{ "NameNotAddress", "[general]\nenabled = yes\nbindaddr = localhost\n", "is no numeric" },
	{ "PortOutOfRange", "[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 70000\n", "is no port" },
};

TEST_F(HttpTest, SettingsThatLeaveTheServerOff)
{
	for (const conf_case &c : conf_cases) {
		SCOPED_TRACE(c.name);
		// Removes the file of the row before. Otherwise a row without a file would run with the
		// old settings, as start() leaves an existing file alone.
		unlink((dir.path + "/etc/http.conf").c_str());
		start(c.conf, false);
		// Even the rows with bad settings get a host that starts, with just the HTTP server
		// missing.
		EXPECT_EQ(pbxhost_http_port(), 0);
		if (c.log) {
			EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
		}
		pbxhost_stop();
	}
}
