/* What a dashboard's poll, a metrics scrape and a channel request wait for
 * while an override set builds an 8-plug-in chain per direction for every
 * one of 16 channels of a section, against one 20 ms frame: the wall time
 * of each, taken over and over while the set runs, and the same with no
 * set running as the baseline of the same run. Each run sets the chains
 * twice: from the console (zelk eq) and with the manager action ZelkEq
 * from a second manager session, whose own thread runs it while the
 * dashboard's session asks for ZelkStatus.
 *
 *   bench_eq_build [channels] [runs]       (16 and 5 by default)
 *
 * The chain is of plug-ins Debian installs (swh, tap); a run whose set is
 * not applied, or during which no request was answered, is an error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "live_bench.h"

namespace {

const double frame_ms = 20.0;
const char CHAIN[] = "amp:6|lpf:3000|hpf:300|mbeq|sc4m|dcRemove|tap_equalizer|tap_limiter:0,0";

double now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double worst(const std::vector<double> &v)
{
	return *std::max_element(v.begin(), v.end());
}

/* Wall times of one kind of request, in ms. */
struct waits {
	std::vector<double> status, metrics, request;
};

/* One of each request, timed. */
bool probe(ami_client *mon, waits *w)
{
	ami_block r;
	double t = now_ms();
	if (!ami_action(mon, "ZelkStatus", {}, &r, 10000))
		return false;
	while (ami_next_event(mon, nullptr, &r, 10000))
		if (ami_get(&r, "Event") == "ZelkStatusComplete")
			break;
	w->status.push_back(now_ms() - t);

	http_answer a;
	t = now_ms();
	if (!http_get((uint16_t)pbxhost_http_port(), "/metrics", 10000, &a) || a.status != 200)
		return false;
	w->metrics.push_back(now_ms() - t);

	t = now_ms();
	pbxhost_chan *c = pbxhost_call("ZELK/spare", PBXHOST_MANUAL);
	if (!c)
		return false;
	w->request.push_back(now_ms() - t);
	pbxhost_hangup(c);
	return true;
}

void report(const char *what, const std::vector<double> &during, const std::vector<double> &idle)
{
	printf("%-22s during: median %.4f  max %.4f frame (%zu)   without a set: median %.4f  max %.4f frame (%zu)\n",
			what, bench_median(during) / frame_ms, worst(during) / frame_ms, during.size(),
			bench_median(idle) / frame_ms, worst(idle) / frame_ms, idle.size());
}

} // namespace

int main(int argc, char **argv)
{
	int channels = argc > 1 ? atoi(argv[1]) : 16;
	int runs = argc > 2 ? atoi(argv[2]) : 5;
	live_env env;
	if (live_start(&env, NULL, LIVE_MANAGER | LIVE_METRICS) < 0)
		return 1;
	pbxhost_set_verbose(0);
	live_write_conf(&env, live_section(&env, "hub", "NODEA", 91) + live_section(&env, "spare", "NODEB", 92));
	std::vector<pbxhost_chan *> chans;
	ami_client mon, tune;
	ami_block r;
	if (!bench_link_channels(&env, std::vector<bench_link>((size_t)channels, { "ZELK/hub", "NODEA" }), &chans) ||
			!bench_manager_login(&mon, LIVE_MON_USER, LIVE_MON_SECRET, "off") ||
			!bench_manager_login(&tune, LIVE_TUNE_USER, LIVE_TUNE_SECRET, "off"))
		return 1;
	if (!ami_action(&tune, "ZelkEq", {}, &r, 5000) || ami_get(&r, "Token").empty()) {
		fprintf(stderr, "ZelkEq answered no token\n");
		return 1;
	}
	const std::string token = ami_get(&r, "Token");
	const std::string words = std::string("rx_ladspa=") + CHAIN + " tx_ladspa=" + CHAIN;

	/* The set from the console, or from the tuning session; the answer
	 * is the outcome line the two share when it was applied. */
	auto console_set = [&]() { return live_cmd("zelk eq hub set " + words); };
	auto manager_set = [&]() {
		ami_block a;
		if (!ami_action(&tune, "ZelkEq", { { "Section", "hub" }, { "Set", words }, { "Token", token } }, &a,
				    30000))
			return std::string("no answer");
		return ami_get(&a, "Response") == "Success" ? ami_get(&a, "Message") + "\n" : a.raw;
	};

	waits idle;
	waits during[2];
	std::vector<double> builds[2];
	const char *const how[2] = { "console zelk eq", "manager ZelkEq" };
	for (int run = 0; run < runs; run++) {
		for (int i = 0; i < 5; i++)
			if (!probe(&mon, &idle))
				return 1;
		for (int k = 0; k < 2; k++) {
			std::atomic<bool> done{ false };
			std::string answer;
			double start = now_ms(), took = 0;
			std::thread setter([&] {
				answer = k ? manager_set() : console_set();
				took = now_ms() - start;
				done = true;
			});
			size_t before = during[k].status.size();
			while (!done)
				if (!probe(&mon, &during[k]))
					return 1;
			setter.join();
			/* Every probe began while the set ran; one held up by it
			 * ends with it. */
			if (during[k].status.size() == before) {
				fprintf(stderr, "run %d, %s: no request ran while the set built (%.1f ms)\n", run,
						how[k], took);
				return 1;
			}
			if (answer != "zelk eq: applied live override for [hub]\n") {
				fprintf(stderr, "run %d, %s: the set was not applied: %s\n", run, how[k],
						answer.c_str());
				return 1;
			}
			builds[k].push_back(took);
			live_cmd("zelk eq hub clear");
		}
	}
	printf("%d channels of [hub], chain per direction: %s\n", channels, CHAIN);
	for (int k = 0; k < 2; k++) {
		printf("-- set by %s, wall time: median %.1f ms, max %.1f ms over %d runs\n", how[k],
				bench_median(builds[k]), worst(builds[k]), runs);
		report("ZelkStatus / frame", during[k].status, idle.status);
		report("metrics page / frame", during[k].metrics, idle.metrics);
		report("channel request / frame", during[k].request, idle.request);
	}
	ami_close(&tune);
	ami_close(&mon);
	for (pbxhost_chan *c : chans)
		pbxhost_hangup(c);
	live_stop(&env);
	return 0;
}
