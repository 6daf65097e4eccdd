/* What a dashboard's poll and a metrics scrape cost the PBX with 100 linked
 * channels, against one 20 ms frame of one core: the process's CPU time for
 * one ZelkStatus answer (manager thread, the driver's rows and the client
 * reading the list) and for one metrics page (HTTP thread, the driver's
 * rows and the client reading the page), less the CPU the idle links take
 * meanwhile, measured before in the same run.
 *
 *   bench_status [links] [runs]       (100 and 5 by default)
 *
 * Each run times a batch of requests back to back; the program prints the
 * ratio per request for every run, then min, median and max. */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_client.h"
#include "live_bench.h"

namespace {

const double frame_ns = 20e6;
const int batch = 50;

int64_t cpu_ns(void)
{
	struct rusage u;
	getrusage(RUSAGE_SELF, &u);
	return ((int64_t)u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000LL +
			((int64_t)u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000LL;
}

/* Sends ZelkStatus and reads until its completion event, as a client that
 * only waits for the end of the list. */
bool status_round(int fd, int n)
{
	char req[96];
	snprintf(req, sizeof(req), "Action: ZelkStatus\r\nActionID: b%d\r\n\r\n", n);
	if (send(fd, req, strlen(req), MSG_NOSIGNAL) < 0)
		return false;
	std::string in;
	char buf[65536];
	for (;;) {
		size_t at = in.find("Event: ZelkStatusComplete");
		if (at != std::string::npos && in.find("\r\n\r\n", at) != std::string::npos)
			return true;
		struct pollfd p = { fd, POLLIN, 0 };
		if (poll(&p, 1, 10000) <= 0)
			return false;
		ssize_t got = recv(fd, buf, sizeof(buf), 0);
		if (got <= 0)
			return false;
		in.append(buf, (size_t)got);
	}
}

void report(const char *what, const std::vector<double> &r)
{
	printf("%s:", what);
	for (double x : r)
		printf(" %.5f", x);
	printf("\n  min %.5f  median %.5f  max %.5f (of one 20 ms frame of one core)\n",
			*std::min_element(r.begin(), r.end()), bench_median(r), *std::max_element(r.begin(), r.end()));
}

} // namespace

int main(int argc, char **argv)
{
	int links = argc > 1 ? atoi(argv[1]) : 100;
	int runs = argc > 2 ? atoi(argv[2]) : 5;
	std::vector<std::string> names(links);
	std::vector<refl_user> users(links);
	for (int i = 0; i < links; i++) {
		char n[16];
		snprintf(n, sizeof(n), "N%03d", i);
		names[i] = n;
		users[i] = { names[i].c_str(), LIVE_PASSWORD };
	}
	refl_settings s = live_reflector_settings();
	s.users = users.data();
	s.user_count = users.size();
	live_env env;
	if (live_start(&env, &s, LIVE_MANAGER | LIVE_METRICS) < 0)
		return 1;
	pbxhost_set_verbose(0);
	std::string conf;
	for (int i = 0; i < links; i++)
		conf += live_section(&env, ("s" + names[i]).c_str(), names[i].c_str(), 91);
	live_write_conf(&env, conf);
	std::vector<bench_link> wanted;
	for (int i = 0; i < links; i++)
		wanted.push_back({ "ZELK/s" + names[i], names[i] });
	std::vector<pbxhost_chan *> chans;
	ami_client mon;
	if (!bench_link_channels(&env, wanted, &chans) ||
			!bench_manager_login(&mon, LIVE_MON_USER, LIVE_MON_SECRET, "off"))
		return 1;

	/* The idle links' own CPU, over one second. */
	int64_t c0 = cpu_ns(), w0 = live_mono_ms();
	sleep(1);
	double idle_per_ms = (double)(cpu_ns() - c0) / (double)(live_mono_ms() - w0);

	std::vector<double> status_ratio, page_ratio;
	size_t page_bytes = 0, list_bytes = 0;
	for (int r = 0; r < runs; r++) {
		int64_t w = live_mono_ms(), c = cpu_ns();
		for (int i = 0; i < batch; i++)
			if (!status_round(mon.fd, i)) {
				fprintf(stderr, "ZelkStatus failed\n");
				return 1;
			}
		double cost = (double)(cpu_ns() - c) - idle_per_ms * (double)(live_mono_ms() - w);
		status_ratio.push_back(cost / batch / frame_ns);

		w = live_mono_ms();
		c = cpu_ns();
		for (int i = 0; i < batch; i++) {
			http_answer a;
			if (!http_get((uint16_t)pbxhost_http_port(), "/metrics", 10000, &a) || a.status != 200) {
				fprintf(stderr, "metrics page failed\n");
				return 1;
			}
			page_bytes = a.body.size();
		}
		cost = (double)(cpu_ns() - c) - idle_per_ms * (double)(live_mono_ms() - w);
		page_ratio.push_back(cost / batch / frame_ns);
	}
	ami_block block;
	ami_action(&mon, "ZelkStatus", {}, &block, 10000);
	while (ami_next_event(&mon, nullptr, &block, 2000))
		list_bytes += block.raw.size() + 4;
	printf("%d links, %d runs of %d requests; idle links took %.3f ms of CPU a second\n", links, runs, batch,
			idle_per_ms * 1000 / 1e6);
	printf("ZelkStatus list %zu bytes, metrics page %zu bytes\n", list_bytes, page_bytes);
	report("ZelkStatus answer / frame", status_ratio);
	report("metrics page / frame", page_ratio);
	ami_close(&mon);
	for (pbxhost_chan *c : chans)
		pbxhost_hangup(c);
	live_stop(&env);
	return 0;
}
