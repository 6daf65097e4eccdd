// Figures of the live receive path, each against its baseline from the
// same run:
//   - the receive delay under the channel's playout timer: from the moment
//     the reflector sends the first packet of a talk spurt to the read that
//     queued its first voice frame, beyond "jitter", against one 20 ms
//     frame;
//   - the CPU time of idle channels whose PBX side only listens against
//     idle channels whose PBX side writes a frame every 20 ms;
//   - the slowest write while an operator sets and clears a live override
//     with a plug-in chain on both directions, against the 20 ms frame it
//     must fit in and against an ordinary write.
// The PBX side writes a frame every 20 ms as the real host's channel thread
// does; the reflector's sender runs on its own 20 ms clock at a phase that
// changes from spurt to spurt, so the wait for the next write averages out.
#include <benchmark/benchmark.h>
#include <ctype.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include "asterisk/channel.h"
#include "asterisk/frame.h"
}
#include "codec.h"
#include "speech_signal.h"
#include "live.h"

namespace {

const int frame = 160;
const long tick_ns = 20000000L;
const int spurt_packets = 16;

live_env env;
std::vector<std::vector<uint8_t>> packets;

int64_t now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void sleep_until_ns(int64_t t)
{
	struct timespec ts = { (time_t)(t / 1000000000LL), (long)(t % 1000000000LL) };
	clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL);
}

bool voice_queued(pbxhost_chan *c)
{
	bool voice = false;
	pbxhost_frame *list = pbxhost_take_frames(c);
	for (pbxhost_frame *f = list; f; f = f->next)
		voice |= f->frametype == AST_FRAME_VOICE;
	pbxhost_frames_free(list);
	return voice;
}

// Opens section (login NODEA) with the given extra lines, linked on tg 70.
pbxhost_chan *open_channel(const char *section, const char *extra)
{
	if (live_write_conf(&env, live_section(&env, section, "nodea", 70, extra)) < 0)
		return NULL;
	uint64_t since = refl_event_mark(env.refl);
	pbxhost_chan *c = pbxhost_call((std::string("ZELK/") + section).c_str(), PBXHOST_MANUAL);
	if (c && live_wait_connected(&env, section, "NODEA", 70, since) < 0) {
		pbxhost_hangup(c);
		return NULL;
	}
	return c;
}

// Plays the PBX's part for a channel that nobody writes to, as the host's
// poll does: waits on its descriptors (the receive wake and the playout timer)
// and reads it with the ready slot named, until the time until_ns. With
// first_voice, returns at the first read that queued a voice frame, with
// that moment; otherwise -1 once until_ns has passed.
int64_t serve(pbxhost_chan *c, int64_t until_ns, bool first_voice)
{
	struct ast_channel *chan = pbxhost_chan_ast(c);
	for (;;) {
		int64_t left = until_ns - now_ns();
		if (left <= 0)
			return -1;
		struct pollfd pfd[2] = { { ast_channel_fd(chan, 0), POLLIN, 0 },
			{ ast_channel_fd(chan, 1), POLLIN, 0 } };
		if (poll(pfd, 2, (int)(left / 1000000) + 1) <= 0)
			continue;
		for (int slot = 0; slot < 2; slot++)
			if (pfd[slot].revents)
				live_read_slot(c, slot);
		int64_t done = now_ns();
		if (voice_queued(c) && first_voice)
			return done;
	}
}

// Latency of each talk spurt in ns under the playout timer: the spurt's
// first send to the return of the read that queued its first voice frame.
std::vector<double> spurt_latencies_timer(pbxhost_chan *c, int spurts)
{
	std::vector<double> out;
	uint16_t seq = 1;
	for (int s = 0; s < spurts; s++) {
		std::atomic<int64_t> first_sent(0);
		int64_t spurt_start = now_ns() + 5 * tick_ns;
		std::thread sender([&, spurt_start] {
			for (int k = 0; k < spurt_packets; k++) {
				sleep_until_ns(spurt_start + k * tick_ns);
				if (k == 0)
					first_sent = now_ns();
				const std::vector<uint8_t> &p = packets[(size_t)k];
				refl_inject_audio(env.refl, "NODEA", seq++, p.data(), p.size());
			}
		});
		int64_t end = spurt_start + (spurt_packets + 40) * tick_ns;
		int64_t played = serve(c, end, true);
		// The rest of the spurt, the concealment of the dry buffer and the
		// receive hold, until the timer is idle again.
		serve(c, end, false);
		sender.join();
		if (played > 0)
			out.push_back((double)(played - first_sent.load()));
	}
	return out;
}

double mean(const std::vector<double> &v)
{
	double sum = 0;
	for (double x : v)
		sum += x;
	return v.empty() ? 0 : sum / (double)v.size();
}

// Per configured jitter: the mean added latency and its ratio to the jitter.
std::vector<std::string> report;

// Twenty spurts through a fresh channel of section <prefix><jitter>; false
// (the benchmark marked skipped) when the channel did not link or spurts
// were lost.
bool measure_spurts(benchmark::State &state, const char *prefix, int jitter,
		std::vector<double> (*measure)(pbxhost_chan *, int), std::vector<double> *lat)
{
	std::string section = prefix + std::to_string(jitter);
	pbxhost_chan *c = open_channel(section.c_str(), ("jitter=" + std::to_string(jitter) + "\n").c_str());
	if (!c) {
		state.SkipWithError("channel did not link");
		return false;
	}
	*lat = measure(c, 20);
	pbxhost_hangup(c);
	if (lat->size() < 15) {
		state.SkipWithError("spurts were lost");
		return false;
	}
	return true;
}

int64_t thread_cpu_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

double worst(const std::vector<double> &v)
{
	return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

// A keyed channel that hears its own talk group writes a frame every 20 ms
// against absolute deadlines, as the host's channel thread does, with one
// packet waiting before each write, so every write runs both directions.
// Meanwhile an operator (another thread, as the PBX's command line is)
// sets a 3-plug-in override on both directions and clears it again, 20
// times; the first set is the labels' first use since the module started.
// A write right after a command has returned is the one that takes up the
// new processors. Each write's wall time (what the call waits) and thread
// CPU time (steady on a loaded machine) is set against the 20 ms frame and
// against the ordinary writes of the same run.
void BM_override_while_writing(benchmark::State &state)
{
	const char *chain = "amp:6|lpf:3000|tap_limiter:0,0";
	for (auto _ : state) {
		pbxhost_chan *c = open_channel("ovr", "");
		if (!c) {
			state.SkipWithError("channel did not link");
			return;
		}
		pbxhost_indicate(c, AST_CONTROL_RADIO_KEY);
		std::vector<int16_t> voice(frame);
		speech_signal(voice.data(), voice.size(), 8000.0);

		std::atomic<int> commands(0);
		std::atomic<bool> done(false);
		double first_command = 0;
		std::thread operator_thread([&] {
			for (int k = 0; k < 40; k++) {
				usleep(k % 2 ? 130000 : 170000);
				std::string cmd = k % 2 ? std::string("zelk eq ovr clear")
							: "zelk eq ovr set rx_gain=" + std::to_string(k % 7 - 3) +
								" rx_ladspa=" + chain +
								" tx_gain=" + std::to_string(3 - k % 7) +
								" tx_ladspa=" + chain;
				int64_t t0 = now_ns();
				live_cmd(cmd);
				if (k == 0)
					first_command = (double)(now_ns() - t0);
				commands++;
			}
			done = true;
		});

		std::vector<double> plain_wall, plain_cpu, change_wall, change_cpu;
		double first_change_wall = -1, first_change_cpu = -1;
		int seen = 0;
		uint16_t seq = 1;
		int64_t start = now_ns() + tick_ns;
		for (long tick = 0; !done; tick++) {
			sleep_until_ns(start + tick * tick_ns);
			const std::vector<uint8_t> &p = packets[(size_t)tick % packets.size()];
			refl_inject_audio(env.refl, "NODEA", seq++, p.data(), p.size());
			live_wait_queued(c, 1, 2000);
			int now_seen = commands.load();
			int64_t t0 = now_ns(), c0 = thread_cpu_ns();
			pbxhost_write_voice(c, voice.data(), frame);
			double wall = (double)(now_ns() - t0), cpu = (double)(thread_cpu_ns() - c0);
			voice_queued(c);
			if (tick < 5)
				continue; // the decoder and the chains settle
			if (now_seen != seen) {
				if (first_change_wall < 0 && now_seen == 1) {
					first_change_wall = wall;
					first_change_cpu = cpu;
				}
				change_wall.push_back(wall);
				change_cpu.push_back(cpu);
			} else {
				plain_wall.push_back(wall);
				plain_cpu.push_back(cpu);
			}
			seen = now_seen;
		}
		operator_thread.join();
		live_cmd("zelk eq ovr clear");
		pbxhost_hangup(c);

		const double frame_ns = (double)tick_ns;
		double slowest_wall = std::max(worst(change_wall), worst(plain_wall));
		double slowest_cpu = std::max(worst(change_cpu), worst(plain_cpu));
		state.counters["slowest_write_frames"] = slowest_wall / frame_ns;
		state.counters["changes"] = (double)change_wall.size();
		char line[800];
		snprintf(line, sizeof(line),
				"operator sets and clears a 3-plug-in override on both directions, %zu changes, %zu "
				"ordinary writes:\n"
				"  slowest write / 20 ms frame: %.4f wall, %.4f CPU (%.3f ms / %.3f ms)\n"
				"  slowest write taking up a change / ordinary write (median): %.1f wall, %.1f CPU\n"
				"  slowest write taking up a change / slowest ordinary write: %.2f wall, %.2f CPU\n"
				"  slowest ordinary write / 20 ms frame: %.4f wall, %.4f CPU\n"
				"  first change since module start, its write / 20 ms frame: %.4f wall, %.4f CPU\n"
				"  first set command (labels searched, chains built) / 20 ms frame: %.3f",
				change_wall.size(), plain_wall.size(), slowest_wall / frame_ns, slowest_cpu / frame_ns,
				slowest_wall / 1e6, slowest_cpu / 1e6, worst(change_wall) / median(plain_wall),
				worst(change_cpu) / median(plain_cpu), worst(change_wall) / worst(plain_wall),
				worst(change_cpu) / worst(plain_cpu), worst(plain_wall) / frame_ns,
				worst(plain_cpu) / frame_ns, first_change_wall / frame_ns, first_change_cpu / frame_ns,
				first_command / frame_ns);
		report.push_back(line);
	}
}

// Under the timer, with nobody writing: the mean delay beyond the jitter as
// a ratio of one 20 ms frame.
void BM_rx_latency_timer(benchmark::State &state)
{
	const int jitter = (int)state.range(0);
	for (auto _ : state) {
		std::vector<double> lat;
		if (!measure_spurts(state, "tim", jitter, spurt_latencies_timer, &lat))
			return;
		double beyond_ms = mean(lat) / 1e6 - jitter;
		std::sort(lat.begin(), lat.end());
		state.counters["beyond_jitter_frames"] = beyond_ms / 20.0;
		char line[200];
		snprintf(line, sizeof(line),
				"timer clock, jitter %d ms: delay beyond jitter / 20 ms frame: %.3f (%.2f ms; first frame "
				"%.1f to %.1f ms after the first packet)",
				jitter, beyond_ms / 20.0, beyond_ms, lat.front() / 1e6, lat.back() / 1e6);
		report.push_back(line);
	}
}

double process_cpu_s()
{
	struct rusage ru;
	getrusage(RUSAGE_SELF, &ru);
	return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
			ru.ru_stime.tv_usec / 1e6;
}

// CPU seconds of the whole process over idle_s with n channels linked and
// idle, each driven by the host's own thread as drive says; n = 0 measures
// the process without channels.
double idle_cpu(int n, enum pbxhost_drive drive, double idle_s)
{
	static const char *logins[] = { "node1", "node2", "node3", "nodec" };
	std::string conf;
	for (int i = 0; i < n; i++)
		conf += live_section(&env, ("idle" + std::to_string(i)).c_str(), logins[i], 70);
	if (live_write_conf(&env, conf) < 0)
		return -1;
	std::vector<pbxhost_chan *> chans;
	for (int i = 0; i < n; i++) {
		std::string section = "idle" + std::to_string(i), login = logins[i];
		for (char &ch : login)
			ch = (char)toupper((unsigned char)ch);
		uint64_t since = refl_event_mark(env.refl);
		pbxhost_chan *c = pbxhost_call(("ZELK/" + section).c_str(), drive);
		if (!c || live_wait_connected(&env, section.c_str(), login.c_str(), 70, since) < 0) {
			if (c)
				pbxhost_hangup(c);
			for (pbxhost_chan *o : chans)
				pbxhost_hangup(o);
			return -1;
		}
		chans.push_back(c);
	}
	usleep(1000000);
	double before = process_cpu_s();
	usleep((useconds_t)(idle_s * 1e6));
	double used = process_cpu_s() - before;
	for (pbxhost_chan *c : chans)
		pbxhost_hangup(c);
	return used;
}

// Idle channels that only listen against idle channels whose PBX side
// writes a frame every 20 ms, each net of the same process without
// channels; three rounds, interleaved, and the median of each.
void BM_idle_cpu_listener_vs_writer(benchmark::State &state)
{
	const int n = 4, rounds = 3;
	const double idle_s = 6.0;
	for (auto _ : state) {
		std::vector<double> listen, write;
		for (int r = 0; r < rounds; r++) {
			double base = idle_cpu(0, PBXHOST_LISTEN, idle_s);
			double l = idle_cpu(n, PBXHOST_LISTEN, idle_s);
			double w = idle_cpu(n, PBXHOST_AUTO, idle_s);
			if (base < 0 || l < 0 || w < 0) {
				state.SkipWithError("channels did not link");
				return;
			}
			listen.push_back((l - base) / n / idle_s);
			write.push_back((w - base) / n / idle_s);
		}
		double per_listen = median(listen), per_write = median(write);
		state.counters["listener_vs_writer"] = per_listen / per_write;
		char line[300];
		snprintf(line, sizeof(line), "idle channel CPU, listener / writer: %.3f (%.2e / %.2e of a core)",
				per_listen / per_write, per_listen, per_write);
		report.push_back(line);
	}
}

BENCHMARK(BM_override_while_writing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_rx_latency_timer)->Arg(0)->Arg(40)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_idle_cpu_listener_vs_writer)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	std::vector<int16_t> voice((size_t)spurt_packets * frame);
	speech_signal(voice.data(), voice.size(), 10000.0);
	for (int i = 0; enc && i < spurt_packets; i++) {
		uint8_t buf[512];
		int n = zelk_encode(enc, &voice[(size_t)i * frame], buf, sizeof(buf));
		if (n > 0)
			packets.emplace_back(buf, buf + n);
	}
	zelk_encoder_free(enc);
	if (packets.size() != (size_t)spurt_packets || live_start(&env, NULL, 0) < 0) {
		fprintf(stderr, "bench_rx_latency: encoder, reflector, host or module did not start\n");
		return 1;
	}
	benchmark::RunSpecifiedBenchmarks();
	live_stop(&env);
	for (const std::string &line : report)
		printf("%s\n", line.c_str());
	benchmark::Shutdown();
	return 0;
}
