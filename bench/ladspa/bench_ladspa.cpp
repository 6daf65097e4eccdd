// What building a plug-in chain costs (on the thread of the command or
// the channel request that builds it), and what the catalogue costs, with
// the installed Debian plug-ins: each against one 20 ms frame and against
// initialising a processor without plug-ins, in the same run.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/json.h"
}

#include "audio.h"
#include "operator/ladspa_list.h"

namespace {

const double FRAME_NS = 20e6;

// Wall-clock time counts: a build keeps the command waiting for as long as
// the loader waits on files, not only for its own CPU time. Thread CPU time
// is kept beside it, as it stays steady on a loaded machine.
double clock_ns(clockid_t clock)
{
	struct timespec ts;
	clock_gettime(clock, &ts);
	return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct measured {
	const char *what;
	long long iterations;
	double ns;
	double cpu_ns;
};

struct stopwatch {
	double wall;
	double cpu;
};

stopwatch start_watch(void)
{
	return { clock_ns(CLOCK_MONOTONIC), clock_ns(CLOCK_THREAD_CPUTIME_ID) };
}

// The longest run of each benchmark is the one the harness reports.
measured no_plugins = { "init, no plug-ins (baseline)", 0, 0, 0 };
measured one_plugin = { "init, 1 plug-in", 0, 0, 0 };
measured three_plugins = { "init, 3 plug-ins", 0, 0, 0 };
measured listing = { "catalogue of all installed plug-ins", 0, 0, 0 };

void record(measured *m, long long iterations, stopwatch since)
{
	if (iterations >= m->iterations) {
		m->iterations = iterations;
		m->ns = (clock_ns(CLOCK_MONOTONIC) - since.wall) / iterations;
		m->cpu_ns = (clock_ns(CLOCK_THREAD_CPUTIME_ID) - since.cpu) / iterations;
	}
}

const char ONE[] = "amp:6";
const char THREE[] = "amp:6 | lpf:3000 | tap_limiter:0,0";

// A processor as a live override would set it: gain and equaliser, and the
// given chain.
void bench_init(benchmark::State &state, const char *chain, measured *m)
{
	zelk_audio_cfg cfg;
	memset(&cfg, 0, sizeof(cfg));
	cfg.gain = 3;
	cfg.eq_on = 1;
	cfg.eq[2] = 4;
	cfg.ladspa_count = zelk_audio_parse_ladspa(chain, cfg.ladspa, ZELK_LADSPA_MAX);
	zelk_audio a;
	memset(&a, 0, sizeof(a));
	zelk_audio_init_cfg(&a, &cfg);
	if (a.nplugins != cfg.ladspa_count) {
		state.SkipWithError("a plug-in of the chain is not installed");
		zelk_audio_free(&a);
		return;
	}
	stopwatch start = start_watch();
	for (auto _ : state) {
		zelk_audio_init_cfg(&a, &cfg);
		benchmark::DoNotOptimize(a.nplugins);
	}
	record(m, state.iterations(), start);
	zelk_audio_free(&a);
}

void BM_init_no_plugins(benchmark::State &state)
{
	bench_init(state, "", &no_plugins);
}

void BM_init_one_plugin(benchmark::State &state)
{
	bench_init(state, ONE, &one_plugin);
}

void BM_init_three_plugins(benchmark::State &state)
{
	bench_init(state, THREE, &three_plugins);
}

void BM_catalogue(benchmark::State &state)
{
	stopwatch start = start_watch();
	for (auto _ : state) {
		char *json = zelk_ladspa_list_json();
		/* A catalogue that lists nothing measured nothing. */
		if (!json || !strstr(json, "{\"label\":")) {
			state.SkipWithError("the catalogue lists no plug-in");
			ast_json_free(json);
			break;
		}
		ast_json_free(json);
	}
	record(&listing, state.iterations(), start);
}

BENCHMARK(BM_init_no_plugins)->UseRealTime();
BENCHMARK(BM_init_one_plugin)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_init_three_plugins)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_catalogue)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	/* Only the installed plug-ins, as on a production host. */
	unsetenv("LADSPA_PATH");
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	if (no_plugins.iterations == 0)
		return 0;
	printf("\nchain: %s; three: %s\n", ONE, THREE);
	printf("%-44s %22s %22s\n", "", "x 20 ms frame", "x no-plug-in init");
	printf("%-44s %11s %10s %11s %10s\n", "", "wall", "cpu", "wall", "cpu");
	const measured *rows[] = { &no_plugins, &one_plugin, &three_plugins, &listing };
	for (const measured *m : rows) {
		if (m->iterations > 0)
			printf("%-44s %11.3g %10.3g %11.3g %10.3g\n", m->what, m->ns / FRAME_NS, m->cpu_ns / FRAME_NS,
					m->ns / no_plugins.ns, m->cpu_ns / no_plugins.cpu_ns);
	}
	return 0;
}
