/* The cost of one refresh of the web page's links table: a request of the
 * page's status endpoint with 100 linked channels, answered by the module in
 * the stand-in host and read by an HTTP client in the same process, so
 * that the CPU time counted holds both ends (the browser's parsing aside).
 * Baseline: one 20 ms frame of one core. The idle channels' own CPU time,
 * measured over the same span without requests, is taken off.
 *
 *   build/bench/page/bench_page_refresh [runs] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_client.h"
#include "live.h"

#define LINKS 100
#define SPAN_S 5.0
#define FRAME_S 0.020

static double cpu_s(void)
{
	struct rusage u;
	getrusage(RUSAGE_SELF, &u);
	return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
			u.ru_stime.tv_usec / 1e6;
}

static double wall_s(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
	return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* The page's account, a watching one, beside the link in zelk.conf. */
#define ACCOUNT "\n[web:bench]\nsecret = bench-Pw-1\nrole = watch\n"

static std::string status_request(const std::string &session)
{
	return "GET /zelk/api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: zelk_session=" + session + "\r\n\r\n";
}

static int count(const std::string &text, const char *what)
{
	int n = 0;
	for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
		n++;
	return n;
}

static int connected_links(const std::string &session)
{
	http_answer a = {};
	if (!http_exchange((uint16_t)pbxhost_http_port(), status_request(session), 10000, &a))
		return -1;
	return count(a.body, "\"state\":\"Connected\"");
}

static std::string login(void)
{
	const std::string body = "{\"user\": \"bench\", \"secret\": \"bench-Pw-1\"}";
	http_answer a = {};
	std::string req = "POST /zelk/api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
			  "Content-Length: " +
			std::to_string(body.size()) + "\r\n\r\n" + body;
	if (!http_exchange((uint16_t)pbxhost_http_port(), req, 10000, &a))
		return "";
	std::string cookie = http_header(&a, "Set-Cookie");
	size_t eq = cookie.find('=');
	size_t end = cookie.find(';');
	return eq == std::string::npos || end == std::string::npos ? "" : cookie.substr(eq + 1, end - eq - 1);
}

/* One run: CPU seconds per refresh, with the idle share taken off. */
static double one_run(const std::string &session, size_t *answer_bytes, double *wall_per_refresh)
{
	double c0 = cpu_s(), w0 = wall_s();
	while (wall_s() - w0 < SPAN_S)
		nanosleep((const struct timespec[]){ { 0, 50000000 } }, NULL);
	double idle_per_s = (cpu_s() - c0) / (wall_s() - w0);

	int refreshes = 0;
	c0 = cpu_s();
	w0 = wall_s();
	while (wall_s() - w0 < SPAN_S) {
		http_answer a = {};
		if (!http_exchange((uint16_t)pbxhost_http_port(), status_request(session), 10000, &a) ||
				count(a.body, "\"section\":\"bench\"") != LINKS) {
			fprintf(stderr, "bench: a refresh did not list every link\n");
			exit(1);
		}
		*answer_bytes = a.body.size();
		refreshes++;
	}
	double wall = wall_s() - w0;
	*wall_per_refresh = wall / refreshes;
	return (cpu_s() - c0 - idle_per_s * wall) / refreshes;
}

int main(int argc, char **argv)
{
	int runs = argc > 1 ? atoi(argv[1]) : 5;
	live_env env = {};
	if (live_start(&env, NULL, LIVE_METRICS) < 0 ||
			live_write_conf(&env, live_section(&env, "bench", "NODE1", 91) + ACCOUNT) < 0)
		return 1;
	std::vector<struct pbxhost_chan *> chans;
	for (int i = 0; i < LINKS; i++)
		chans.push_back(pbxhost_call("ZELK/bench", PBXHOST_MANUAL));
	std::string session = login();
	for (int waited = 0; connected_links(session) < LINKS; waited++) {
		if (waited > 600) {
			fprintf(stderr, "bench: the %d links did not come up\n", LINKS);
			return 1;
		}
		nanosleep((const struct timespec[]){ { 0, 100000000 } }, NULL);
	}
	std::vector<double> ratios, walls;
	size_t bytes = 0;
	for (int r = 0; r < runs; r++) {
		double wall;
		double cpu = one_run(session, &bytes, &wall);
		ratios.push_back(cpu / FRAME_S);
		walls.push_back(wall / FRAME_S);
		printf("run %d: %.3f ms CPU per refresh (ratio %.4f of a 20 ms frame), %.3f ms wall\n", r + 1,
				cpu * 1e3, cpu / FRAME_S, wall * 1e3);
	}
	std::sort(ratios.begin(), ratios.end());
	std::sort(walls.begin(), walls.end());
	printf("one page refresh, %d links, %zu bytes answered: CPU / 20 ms frame min %.4f median %.4f max %.4f; "
	       "wall / 20 ms frame min %.4f median %.4f max %.4f\n",
			LINKS, bytes, ratios.front(), ratios[ratios.size() / 2], ratios.back(), walls.front(),
			walls[walls.size() / 2], walls.back());
	for (struct pbxhost_chan *c : chans)
		pbxhost_hangup(c);
	live_stop(&env);
	return 0;
}
