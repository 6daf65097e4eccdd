/* The host's HTTP server as a metrics scraper and a hostile client meet
 * it: the metrics module's page and its absence, requests malformed or too
 * large, clients that stall or come in too great a number, and the
 * settings of http.conf. */
#include "host_fixture.h"

#include <unistd.h>

#include "http_client.h"

static const char HTTP_CONF[] = "[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 0\n";

class HttpTest : public ::testing::Test {
      protected:
	temp_dir dir;
	std::vector<int> fds;

	/* Starts the host with http (none when null) as http.conf and the
	 * metrics module loaded, its page enabled with metrics. */
	void start(const char *http, bool metrics = true)
	{
		std::string etc = dir.sub("etc");
		std::string log = dir.sub("log");
		if (http)
			dir.write("etc/http.conf", http);
		dir.write("etc/prometheus.conf", metrics ? "[general]\nenabled = yes\n" : "[general]\nenabled = no\n");
		struct pbxhost_dirs dirs = { etc.c_str(), PBX_TEST_MODULE_DIR, log.c_str(), NULL };
		ASSERT_EQ(pbxhost_start(&dirs), 0);
		ASSERT_EQ(pbxhost_load_module(PBX_PROMETHEUS_MODULE), 0);
	}

	uint16_t port()
	{
		return (uint16_t)pbxhost_http_port();
	}

	void TearDown() override
	{
		for (int fd : fds)
			close(fd);
		pbxhost_stop();
	}
};

struct request_case {
	const char *name;
	std::string request;
	int status;
};

static std::string many_headers(int n)
{
	std::string h;
	for (int i = 0; i < n; i++)
		h += "X-H" + std::to_string(i) + ": v\r\n";
	return h;
}

static const request_case cases[] = {
	{ "Metrics", "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", 200 },
	{ "PathAnyCaseWithQuery", "GET /METRICS?x=1&y HTTP/1.0\r\n\r\n", 200 },
	{ "Head", "HEAD /metrics HTTP/1.1\r\n\r\n", 200 },
	{ "UnknownPath", "GET /nothing HTTP/1.1\r\n\r\n", 404 },
	{ "BelowAPageWithoutSubtree", "GET /metrics/x HTTP/1.1\r\n\r\n", 404 },
	{ "PutOnThePage", "PUT /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 501 },
	{ "UnknownMethod", "BREW /metrics HTTP/1.1\r\n\r\n", 501 },
	{ "PathWithoutSlash", "GET metrics HTTP/1.1\r\n\r\n", 400 },
	{ "OtherVersion", "GET /metrics HTTP/2.0\r\n\r\n", 400 },
	{ "NoVersion", "GET /metrics\r\n\r\n", 400 },
	{ "HeaderWithoutColon", "GET /metrics HTTP/1.1\r\nHost a\r\n\r\n", 400 },
	{ "BlankBeforeColon", "GET /metrics HTTP/1.1\r\nHost : a\r\n\r\n", 400 },
	{ "HeaderLineTooLong", "GET /metrics HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 431 },
	{ "TooManyHeaders", "GET /metrics HTTP/1.1\r\n" + many_headers(101) + "\r\n", 431 },
	{ "HundredHeaders", "GET /metrics HTTP/1.1\r\n" + many_headers(99) + "\r\n", 200 },
	/* The real server's bound on a body its handlers read. */
	{ "BodyTooLarge", "POST /metrics HTTP/1.1\r\nContent-Length: 40961\r\n\r\n", 413 },
	{ "BodyAtTheBoundLeftByTheHandler",
			"GET /metrics HTTP/1.1\r\nContent-Length: 40960\r\n\r\n" + std::string(40960, 'b'), 200 },
	{ "LengthNoNumber", "GET /metrics HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400 },
	{ "Chunked", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501 },
};

TEST_F(HttpTest, EachRequestGetsOneAnswerAndTheConnectionCloses)
{
	start(HTTP_CONF);
	ASSERT_NE(port(), 0);
	for (const request_case &c : cases) {
		http_answer a;
		ASSERT_TRUE(http_exchange(port(), c.request, 10000, &a)) << c.name;
		EXPECT_EQ(a.status, c.status) << c.name << ": " << a.head;
		EXPECT_TRUE(a.closed) << c.name << ": the server closes after its answer";
		EXPECT_EQ(http_header(&a, "Content-Length"), std::to_string(a.body.size()) + "")
				<< c.name << ": the length matches the body";
		if (c.status == 200 && c.request.compare(0, 4, "HEAD") == 0) {
			EXPECT_TRUE(a.body.empty()) << "no body for HEAD";
		}
		if (c.status == 200) {
			EXPECT_EQ(http_header(&a, "Content-Type").compare(0, 10, "text/plain"), 0) << c.name;
		}
	}
}

TEST_F(HttpTest, HeadAnswerNamesTheLengthOfTheBodyItLeavesOut)
{
	start(HTTP_CONF);
	http_answer a;
	ASSERT_TRUE(http_exchange(port(), "HEAD /nothing HTTP/1.1\r\n\r\n", 10000, &a));
	EXPECT_EQ(a.status, 404);
	EXPECT_TRUE(a.body.empty());
	EXPECT_NE(http_header(&a, "Content-Length"), "0") << "the length of the page a GET gets";
}

TEST_F(HttpTest, StalledClientsAreClosedAfterTheInactivityTime)
{
	start("[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 0\nsession_inactivity = 300\n");
	int idle = http_connect(port());
	int partial = http_connect(port());
	ASSERT_GE(idle, 0);
	ASSERT_GE(partial, 0);
	fds = { idle, partial };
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
	EXPECT_TRUE(http_wait_closed(c, 20000)) << "the third client is closed at once";
	EXPECT_FALSE(http_wait_closed(a, 200)) << "the first stays served";
	EXPECT_NE(log_text().find("HTTP session limit of 2 reached"), std::string::npos);
	close(a);
	close(b);
	fds = { c };
	/* The two threads end as soon as their clients leave. */
	http_answer ans;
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
	auto post = [&](const char *how, const std::string &type, const std::string &body) {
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
		SCOPED_TRACE(std::string(c.how) + " as '" + c.type + "': " + c.body.substr(0, 40));
		EXPECT_EQ(post(c.how, c.type, c.body), c.got);
	}
	EXPECT_EQ(post("peer", "", ""), "127.0.0.1\n");
	http_answer a = {};
	ASSERT_TRUE(http_exchange(port(), "GET /testbody/peer HTTP/1.1\r\n\r\n", 10000, &a, "127.0.0.2"));
	EXPECT_EQ(a.body, "127.0.0.2\n");
}

TEST_F(HttpTest, WhileTheMetricsSettingIsOffThePageAnswers503)
{
	start(HTTP_CONF, false);
	http_answer a;
	ASSERT_TRUE(http_get(port(), "/metrics", 10000, &a));
	EXPECT_EQ(a.status, 503);
}

struct conf_case {
	const char *name;
	const char *conf;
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
		unlink((dir.path + "/etc/http.conf").c_str());
		start(c.conf, false);
		EXPECT_EQ(pbxhost_http_port(), 0);
		if (c.log) {
			EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
		}
		pbxhost_stop();
	}
}
