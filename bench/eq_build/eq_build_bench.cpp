/* What a dashboard's poll, a metrics scrape and a channel request wait for
 * while an override set builds an 8-plug-in chain per direction for every
 * one of 16 channels of a section, against one 20 ms frame: the wall time
 * of each, taken over and over while the set runs, and the same with no
 * set running as the baseline of the same run. The set is the console's
 * zelk eq, the request ZelkEq makes too: the stand-in's manager answers
 * every session's actions on one thread, where the PBX gives each session
 * a thread of its own, so a ZelkEq there would hold up ZelkStatus in the
 * stand-in alone.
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

#include "ami_client.h"
#include "http_client.h"
#include "live.h"

namespace {

const double frame_ms = 20.0;
const char CHAIN[] = "amp:6|lpf:3000|hpf:300|mbeq|sc4m|dcRemove|tap_equalizer|tap_limiter:0,0";

double now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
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
			what, median(during) / frame_ms, worst(during) / frame_ms, during.size(),
			median(idle) / frame_ms, worst(idle) / frame_ms, idle.size());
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
	for (int i = 0; i < channels; i++) {
		pbxhost_chan *c = live_call_linked(&env, "ZELK/hub", "NODEA", 91);
		if (!c) {
			fprintf(stderr, "channel %d did not link\n", i);
			return 1;
		}
		chans.push_back(c);
	}
	ami_client mon = ami_client();
	mon.fd = -1;
	if (!ami_open(&mon, (uint16_t)pbxhost_manager_port(), 5000) ||
			!ami_login(&mon, LIVE_MON_USER, LIVE_MON_SECRET, 5000, "off")) {
		fprintf(stderr, "no manager login\n");
		return 1;
	}

	waits idle, during;
	std::vector<double> builds;
	for (int run = 0; run < runs; run++) {
		for (int i = 0; i < 5; i++)
			if (!probe(&mon, &idle))
				return 1;
		std::atomic<bool> done{ false };
		std::string answer;
		double start = now_ms(), took = 0;
		std::thread setter([&] {
			answer = live_cmd(std::string("zelk eq hub set rx_ladspa=") + CHAIN + " tx_ladspa=" + CHAIN);
			took = now_ms() - start;
			done = true;
		});
		size_t before = during.status.size();
		while (!done)
			if (!probe(&mon, &during))
				return 1;
		setter.join();
		/* Every probe began while the set ran; one held up by it ends
		 * with it. */
		if (during.status.size() == before) {
			fprintf(stderr, "run %d: no request ran while the set built (%.1f ms)\n", run, took);
			return 1;
		}
		if (answer != "zelk eq: applied live override for [hub]\n") {
			fprintf(stderr, "run %d: the set was not applied: %s\n", run, answer.c_str());
			return 1;
		}
		builds.push_back(took);
		live_cmd("zelk eq hub clear");
	}
	printf("%d channels of [hub], chain per direction: %s\n", channels, CHAIN);
	printf("override set, wall time: median %.1f ms, max %.1f ms over %d runs\n", median(builds), worst(builds),
			runs);
	report("ZelkStatus / frame", during.status, idle.status);
	report("metrics page / frame", during.metrics, idle.metrics);
	report("channel request / frame", during.request, idle.request);
	ami_close(&mon);
	for (pbxhost_chan *c : chans)
		pbxhost_hangup(c);
	live_stop(&env);
	return 0;
}
