/* Resident memory and CPU time of idle linked channels of the production
 * module in the stand-in host. Baseline: the same process with the module
 * loaded and no channel. Thread stacks count only with the pages a thread
 * has touched, as the kernel's resident set does. */
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pbxhost.h"
#include "reflector.h"

namespace {

struct world {
	pid_t reflector;
	uint16_t port;
	char dir[64];
};

/* The reflector in a child process; its port comes back through a pipe. */
int start_reflector(world *w)
{
	int fds[2];
	if (pipe(fds) < 0)
		return -1;
	// A separate process keeps the reflector's memory and CPU time out of the figures, since
	// rss_kib and cpu_seconds read this process alone.
	w->reflector = fork();
	if (w->reflector == 0) {
		static const refl_user users[] = { { "BENCH", "pw" } };
		refl_settings s;
		memset(&s, 0, sizeof(s));
		s.users = users;
		s.user_count = 1;
		s.event_limit = 1000;
		refl_server *r = refl_start(&s);
		uint16_t port = r ? refl_port(r) : 0;
		// A port of 0 tells the parent that the reflector did not start.
		if (write(fds[1], &port, sizeof(port)) != sizeof(port))
			_exit(1);
		// Keeps the reflector alive until stop_world sends SIGTERM.
		pause();
		_exit(0);
	}
	// With the parent's write end closed, read returns 0 if the child dies before it writes a
	// port, instead of blocking.
	close(fds[1]);
	ssize_t got = read(fds[0], &w->port, sizeof(w->port));
	close(fds[0]);
	return got == sizeof(w->port) && w->port ? 0 : -1;
}

int start_world(world *w)
{
	if (start_reflector(w) < 0)
		return -1;
	snprintf(w->dir, sizeof(w->dir), "/tmp/zelk-bench-XXXXXX");
	if (!mkdtemp(w->dir))
		return -1;
	std::string conf = "[bench]\nhost = 127.0.0.1\nport = " + std::to_string(w->port) +
			"\nlogin = bench\npassword = pw\ntg = 1\n";
	FILE *f = fopen((std::string(w->dir) + "/zelk.conf").c_str(), "w");
	if (!f)
		return -1;
	fputs(conf.c_str(), f);
	fclose(f);
	struct pbxhost_dirs dirs = { w->dir, ZELK_MODULE_DIR, w->dir, NULL };
	if (pbxhost_start(&dirs) < 0 || pbxhost_load_module("chan_zelk.so") < 0)
		return -1;
	return 0;
}

void stop_world(world *w)
{
	// The host stops while the reflector still runs; waitpid then reaps the child, and the
	// directory must be empty before rmdir.
	pbxhost_stop();
	kill(w->reflector, SIGTERM);
	waitpid(w->reflector, NULL, 0);
	unlink((std::string(w->dir) + "/zelk.conf").c_str());
	unlink((std::string(w->dir) + "/messages").c_str());
	rmdir(w->dir);
}

// Returns -1 when the file or its VmRSS line cannot be read. atol skips the padding before the
// number and stops at the unit.
long rss_kib()
{
	FILE *f = fopen("/proc/self/status", "r");
	char line[256];
	long kib = -1;
	while (f && fgets(line, sizeof(line), f))
		if (!strncmp(line, "VmRSS:", 6))
			kib = atol(line + 6);
	if (f)
		fclose(f);
	return kib;
}

// User plus system time, summed over all threads of this process.
double cpu_seconds()
{
	struct rusage u;
	getrusage(RUSAGE_SELF, &u);
	return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
			u.ru_stime.tv_usec / 1e6;
}

/* CPU seconds the process spends in wall_s seconds of idling. */
double idle_cpu(double wall_s)
{
	double c0 = cpu_seconds();
	usleep((useconds_t)(wall_s * 1e6));
	return cpu_seconds() - c0;
}

int count_connected()
{
	char *text = pbxhost_command("zelk show");
	int n = 0;
	for (const char *at = text; text && (at = strstr(at, "CONNECTED")); at++)
		n++;
	free(text);
	return n;
}

void BM_IdleLinkedChannels(benchmark::State &state)
{
	const int channels = (int)state.range(0);
	const double idle_s = 10;
	world w;
	if (start_world(&w) < 0) {
		state.SkipWithError("host, module or reflector did not start");
		return;
	}
	for (auto _ : state) {
		// The baseline is taken after this pause and before the first channel, so that the later
		// differences belong to the channels.
		usleep(500000);
		long base_rss = rss_kib();
		double base_cpu = idle_cpu(idle_s);

		std::vector<struct pbxhost_chan *> chans;
		for (int i = 0; i < channels; i++)
			chans.push_back(pbxhost_call("ZELK/bench", PBXHOST_MANUAL));
		/* Only listed channels show; all of them link at once. */
		int listed = channels < 16 ? channels : 16;
		// Polls with at most 300 pauses of 100 ms, about 30 s plus the commands themselves.
		for (int waited = 0; count_connected() < listed && waited < 300; waited++)
			usleep(100000);
		sleep(2);
		long rss = rss_kib();
		double cpu = idle_cpu(idle_s);

		// With 16 channels, growth from 20000 to 21600 KiB gives 100 KiB per channel, 0.005 of the
		// base.
		double per_channel_kib = (double)(rss - base_rss) / channels;
		state.counters["base_rss_kib"] = (double)base_rss;
		state.counters["rss_per_channel_kib"] = per_channel_kib;
		state.counters["rss_per_channel_vs_base"] = per_channel_kib / (double)base_rss;
		// Scaled from the 10 s window to a minute: 0.16 s more CPU over 16 channels is 0.01 s
		// each, so 0.06 s per minute, reported as 60 ms and as 0.001 of the wall time.
		double per_channel_cpu_per_min = (cpu - base_cpu) / channels * (60.0 / idle_s);
		state.counters["cpu_ms_per_channel_min"] = per_channel_cpu_per_min * 1e3;
		state.counters["cpu_per_channel_vs_wall"] = per_channel_cpu_per_min / 60.0;
		state.counters["base_cpu_vs_wall"] = base_cpu / idle_s;
		for (struct pbxhost_chan *c : chans)
			if (c)
				pbxhost_hangup(c);
	}
	stop_world(&w);
}

// One iteration takes over 22 s through its own pauses, so the harness is held to a single one.
BENCHMARK(BM_IdleLinkedChannels)->Arg(16)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
