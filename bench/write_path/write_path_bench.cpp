// The channel's full-duplex audio path per 20 ms frame, measured through the
// real module in the stand-in host: one voice write runs the transmit chain,
// encodes and sends; a read woken by the worker's wake for the packet while
// the channel's playout timer is off; one read woken by the timer takes a
// packet off the jitter buffer, decodes it, runs the receive chain and
// queues the frame to the PBX. The PBX's waits for those wakes are not counted: the baseline
// runs unpaced, and a PBX thread waits on its channel whatever times it. The
// baseline is bare libopus encoding and decoding the same audio with the
// same settings, in the same run.
//
// Two figures, each as a ratio against that baseline:
//   - cost per 20 ms frame of the write path / cost of encode + decode;
//   - channels one core carries in real time (under 0.1 % late frames, and
//     every channel played to the PBX and sent to the reflector every frame
//     the trial's duration demands) / the bound the bare codec cost gives:
//     as many encode + decode pairs as the same core runs in real time by
//     the same rule, measured alongside. The size the lateness rule alone
//     would count is reported beside it, from the same trials.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include "asterisk/channel.h"
#include "asterisk/frame.h"
}
#include "codec.h"
#include "protocol.h"
#include "speech_signal.h"
#include "live.h"

namespace {

const int frame = 160;
const int speech_frames = 250; // 5 s, cycled
const long tick_ns = 20000000L;

live_env env;
std::vector<int16_t> speech;
double bare_ns = 0.0;  // encode + decode, per frame
double write_ns = 0.0; // one voice write, wake and playout step, per frame
double tx_ns = 0.0;    // the voice write alone
double wake_ns = 0.0;  // the reads woken by the worker, per packet
double rx_ns = 0.0;    // the timer read alone
double send_ns = 0.0;  // one loopback UDP send of a datagram that size
int realtime_channels = 0;
int realtime_in_time = 0; // by lateness alone, without the counts
int realtime_bound = 0;

int64_t clock_ns(clockid_t clock)
{
	struct timespec ts;
	clock_gettime(clock, &ts);
	return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int64_t now_ns()
{
	return clock_ns(CLOCK_MONOTONIC);
}

// Per-frame costs are taken as this thread's CPU time, so that other work
// on a shared machine does not count; the real-time run uses the wall clock.
int64_t cpu_ns()
{
	return clock_ns(CLOCK_THREAD_CPUTIME_ID);
}

const int16_t *speech_frame(long i)
{
	return &speech[(size_t)(i % speech_frames) * frame];
}

// libopus set up as the driver's encoder and decoder are.
struct bare_codec {
	OpusEncoder *enc;
	OpusDecoder *dec;
};

bool bare_codec_open(bare_codec *c)
{
	int err;
	c->enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
	c->dec = opus_decoder_create(8000, 1, &err);
	if (!c->enc || !c->dec)
		return false;
	opus_encoder_ctl(c->enc, OPUS_SET_BITRATE(ZELK_DEFAULT_BITRATE));
	opus_encoder_ctl(c->enc, OPUS_SET_COMPLEXITY(5));
	opus_encoder_ctl(c->enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
	opus_encoder_ctl(c->enc, OPUS_SET_INBAND_FEC(1));
	opus_encoder_ctl(c->enc, OPUS_SET_PACKET_LOSS_PERC(10));
	return true;
}

void bare_codec_close(bare_codec *c)
{
	opus_encoder_destroy(c->enc);
	opus_decoder_destroy(c->dec);
}

// Average cost of encode + decode over n frames, in ns.
double bare_codec_cost(bare_codec *c, long n)
{
	unsigned char packet[512];
	int16_t pcm[480];
	int64_t start = cpu_ns();
	for (long i = 0; i < n; i++) {
		int len = opus_encode(c->enc, speech_frame(i), frame, packet, sizeof(packet));
		benchmark::DoNotOptimize(opus_decode(c->dec, packet, len, pcm, 480, 0));
	}
	return (double)(cpu_ns() - start) / (double)n;
}

// The descriptor slot of the channel's playout timer.
const int timer_slot = 1;

// Waits, as the PBX's poll does, until the descriptor in c's slot is ready.
// The wait is the host's, paid whatever times its frames, so the callers
// time only the read callback that follows.
bool wait_slot(pbxhost_chan *c, int slot, int timeout_ms)
{
	struct pollfd pfd = { ast_channel_fd(pbxhost_chan_ast(c), slot), POLLIN, 0 };
	return poll(&pfd, 1, timeout_ms) == 1;
}

bool timer_running(pbxhost_chan *c)
{
	struct itimerspec its = {};
	timerfd_gettime(ast_channel_fd(pbxhost_chan_ast(c), timer_slot), &its);
	return its.it_value.tv_sec != 0 || its.it_value.tv_nsec != 0;
}

int voice_frames(pbxhost_chan *c)
{
	int n = 0;
	pbxhost_frame *f = pbxhost_take_frames(c);
	for (pbxhost_frame *at = f; at; at = at->next)
		n += at->frametype == AST_FRAME_VOICE;
	pbxhost_frames_free(f);
	return n;
}

// Opens the dial string and waits until the reflector has learnt the new
// link's audio address. A loaded machine may take seconds per handshake, so
// the wait is generous and sleeps on the reflector's events rather than
// polling them.
// The reflector's number for the connection goes to *conn.
pbxhost_chan *open_linked(const std::string &dial, const char *login, int *conn)
{
	uint64_t since = refl_event_mark(env.refl);
	pbxhost_chan *c = pbxhost_call(dial.c_str(), PBXHOST_MANUAL);
	if (!c)
		return NULL;
	refl_match m = live_match(login, 0, REFL_CONN, REFL_EV_UDP_LEARNT);
	refl_event ev;
	if (refl_wait_event(env.refl, &m, since, 30000, &ev) < 0) {
		pbxhost_hangup(c);
		return NULL;
	}
	*conn = ev.conn;
	pbxhost_indicate(c, AST_CONTROL_RADIO_KEY);
	return c;
}

// Channels in pairs, one talk group per pair: each channel's transmission
// is its partner's reception, so every write is full duplex. Beside each,
// its connection at the reflector, which counts the datagrams it sends.
std::vector<pbxhost_chan *> pool;
std::vector<int> pool_conn;

// Voice frames each channel of the pool has played to the PBX, as taken
// off its queue; the frame consumer and a trial's count take turns.
std::mutex played_lock;
std::vector<long> played;

// Takes every channel's queued frames, counting the voice ones; with
// played_lock held.
void take_played()
{
	played.resize(pool.size());
	for (size_t k = 0; k < pool.size(); k++)
		played[k] += voice_frames(pool[k]);
}

// Grows the pool towards n channels; a channel that does not link within
// the wait ends the growth there, with the pool cut to whole pairs, so that
// a run on a loaded machine measures what it could link instead of
// stopping. The pool's size, which may be under n.
size_t grow_pool(size_t n)
{
	size_t before = pool.size();
	while (pool.size() < n) {
		size_t k = pool.size();
		std::string dial = std::string(k % 2 ? "ZELK/pb/" : "ZELK/pa/") + std::to_string(1000 + k / 2);
		int conn = 0;
		pbxhost_chan *c = open_linked(dial, k % 2 ? "NODEB" : "NODEA", &conn);
		if (!c)
			break;
		pool.push_back(c);
		pool_conn.push_back(conn);
	}
	if (pool.size() % 2) {
		pbxhost_hangup(pool.back());
		pool.pop_back();
		pool_conn.pop_back();
	}
	if (pool.size() < n)
		fprintf(stderr, "  only %zu of %zu channels linked; measuring with those\n", pool.size(), n);
	if (pool.size() > before)
		usleep(300000); // the last handshakes finish on the driver side
	return pool.size();
}

// A connected loopback UDP socket whose peer a thread drains: what one
// datagram send costs on this machine, apart from anything the driver does.
struct udp_sink {
	int rx, tx;
	std::thread drain;
};

bool udp_sink_open(udp_sink *u)
{
	struct sockaddr_in addr;
	socklen_t len = sizeof(addr);
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	u->rx = socket(AF_INET, SOCK_DGRAM, 0);
	u->tx = socket(AF_INET, SOCK_DGRAM, 0);
	if (u->rx < 0 || u->tx < 0 || bind(u->rx, (struct sockaddr *)&addr, sizeof(addr)) < 0 ||
			getsockname(u->rx, (struct sockaddr *)&addr, &len) < 0 ||
			connect(u->tx, (struct sockaddr *)&addr, sizeof(addr)) < 0)
		return false;
	int rx = u->rx;
	u->drain = std::thread([rx] {
		char buf[600];
		while (recv(rx, buf, sizeof(buf), 0) > 0) /* an empty datagram ends it */
			;
	});
	return true;
}

void udp_sink_close(udp_sink *u)
{
	send(u->tx, "", 0, 0);
	u->drain.join();
	close(u->rx);
	close(u->tx);
}

// Each iteration times one bare encode + decode, and per channel of a pair
// one voice write, the read of its wake and one read of the playout timer,
// interleaved, so that both see the same load on a shared machine; the
// ratio of the sums per frame played is the figure. The timer paces the
// loop at one frame per 20 ms, as in a call.
void BM_write_path_vs_bare_codec(benchmark::State &state)
{
	/* One codec pair per channel of the pair, as each channel keeps its
	 * own encoder and decoder state. */
	bare_codec c[2];
	udp_sink sink;
	if (!bare_codec_open(&c[0]) || !bare_codec_open(&c[1]) || !udp_sink_open(&sink) || grow_pool(2) < 2) {
		state.SkipWithError("libopus, sockets or channels");
		return;
	}
	pbxhost_chan *a = pool[0], *b = pool[1];
	unsigned char packet[2][512];
	int16_t pcm[480];
	long i = 0, played = 0;
	double bare_total = 0.0, tx_total = 0.0, wake_total = 0.0, rx_total = 0.0, send_total = 0.0;
	pbxhost_chan *pair[2] = { a, b };
	for (auto _ : state) {
		int64_t t0 = cpu_ns();
		int len0 = opus_encode(c[0].enc, speech_frame(i), frame, packet[0], sizeof(packet[0]));
		int len1 = opus_encode(c[1].enc, speech_frame(i + 1), frame, packet[1], sizeof(packet[1]));
		benchmark::DoNotOptimize(opus_decode(c[1].dec, packet[0], len0, pcm, 480, 0));
		benchmark::DoNotOptimize(opus_decode(c[0].dec, packet[1], len1, pcm, 480, 0));
		int64_t t1 = cpu_ns();
		send(sink.tx, packet[0], (size_t)len0 + 8, MSG_DONTWAIT);
		send(sink.tx, packet[1], (size_t)len1 + 8, MSG_DONTWAIT);
		int64_t t2 = cpu_ns();
		double iteration = 0.0;
		for (int k = 0; k < 2; k++) {
			pbxhost_chan *from = pair[k], *to = pair[1 - k];
			int64_t w0 = cpu_ns();
			pbxhost_write_voice(from, speech_frame(i + k), frame);
			int64_t w1 = cpu_ns();
			/* While the channel's playout timer runs, the worker does not
			 * wake the PBX for the packet, and its arrival is awaited here
			 * untimed; otherwise the wake, which sets the timer going, is
			 * part of receiving the packet. */
			int64_t k0 = 0, k1 = 0;
			if (timer_running(to)) {
				if (live_wait_queued(to, 1, 5000) < 0) {
					state.SkipWithError("packet lost");
					break;
				}
			} else {
				if (!wait_slot(to, 0, 5000)) {
					state.SkipWithError("packet lost");
					break;
				}
				k0 = cpu_ns();
				live_read_slot(to, 0);
				k1 = cpu_ns();
			}
			tx_total += (double)(w1 - w0);
			wake_total += (double)(k1 - k0);
			iteration += (double)(w1 - w0) + (double)(k1 - k0);
		}
		for (pbxhost_chan *ch : pair) {
			if (!wait_slot(ch, timer_slot, 1000)) {
				state.SkipWithError("timer stopped");
				break;
			}
			int64_t r0 = cpu_ns();
			live_read_slot(ch, timer_slot);
			int64_t r1 = cpu_ns();
			played += voice_frames(ch);
			rx_total += (double)(r1 - r0);
			iteration += (double)(r1 - r0);
		}
		bare_total += (double)(t1 - t0);
		send_total += (double)(t2 - t1);
		state.SetIterationTime(iteration * 0.5e-9);
		i++;
	}
	bare_codec_close(&c[0]);
	bare_codec_close(&c[1]);
	udp_sink_close(&sink);
	if (i == 0 || played == 0)
		return;
	// Each iteration holds two frames of the bare codec and of the sends;
	// the channels' cost counts per frame played (the first steps of a
	// spurt wait out its delay and play nothing).
	bare_ns = bare_total / (2.0 * (double)i);
	send_ns = send_total / (2.0 * (double)i);
	tx_ns = tx_total / (2.0 * (double)i);
	wake_ns = wake_total / (2.0 * (double)i);
	rx_ns = rx_total / (double)played;
	write_ns = tx_ns + wake_ns + rx_ns;
	state.counters["bare_us"] = bare_ns / 1000.0;
	state.counters["write_us"] = write_ns / 1000.0;
	state.counters["tx_us"] = tx_ns / 1000.0;
	state.counters["wake_us"] = wake_ns / 1000.0;
	state.counters["rx_us"] = rx_ns / 1000.0;
	state.counters["send_us"] = send_ns / 1000.0;
	state.counters["ratio"] = write_ns / bare_ns;
}

// The CPUs the process was started on (taskset chooses them), in order.
cpu_set_t allowed_cpus;

// Pins this thread to the index-th CPU of those the process may use, so
// that "taskset -c 6,7" runs the trials on CPU 6 and the rest on CPU 7.
void pin_to_cpu(int index)
{
	if (getenv("ZELK_BENCH_NO_PIN"))
		return;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
		if (!CPU_ISSET(cpu, &allowed_cpus) || index-- > 0)
			continue;
		cpu_set_t set;
		CPU_ZERO(&set);
		CPU_SET(cpu, &set);
		pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
		return;
	}
}

// One 20 ms frame of work for unit k: a voice write of channel k and its
// reads, or
// a bare encode + decode with the k-th codec pair.
typedef void (*frame_work)(size_t k, long t);

std::vector<bare_codec> bare_pool;

void channel_frame(size_t k, long t)
{
	pbxhost_write_voice(pool[k], speech_frame(t + (long)k), frame);
	/* What the PBX's poll finds ready for the channel in the same frame
	 * time: the worker's wake while the playout timer is off, and the
	 * timer when it has fired. */
	struct ast_channel *ast = pbxhost_chan_ast(pool[k]);
	struct pollfd pfd[2];
	int slots[2], n = 0;
	for (int slot = 0; slot <= timer_slot; slot++) {
		int fd = ast_channel_fd(ast, slot);
		if (fd < 0)
			continue;
		pfd[n] = { fd, POLLIN, 0 };
		slots[n++] = slot;
	}
	if (poll(pfd, (nfds_t)n, 0) <= 0)
		return;
	for (int i = 0; i < n; i++)
		if (pfd[i].revents)
			live_read_slot(pool[k], slots[i]);
}

void bare_frame(size_t k, long t)
{
	unsigned char packet[512];
	int16_t pcm[480];
	int len = opus_encode(bare_pool[k].enc, speech_frame(t + (long)k), frame, packet, sizeof(packet));
	benchmark::DoNotOptimize(opus_decode(bare_pool[k].dec, packet, len, pcm, 480, 0));
}

// Runs n units for ticks 20 ms ticks on this thread, as one PBX thread would
// carry its channels; the fraction of frames done after the end of their
// tick. A tick that overruns is not made up: its lateness carries on.
double late_fraction(frame_work work, size_t n, int ticks)
{
	long late = 0;
	int64_t start = now_ns();
	for (int t = 0; t < ticks; t++) {
		int64_t deadline = start + (int64_t)(t + 1) * tick_ns;
		for (size_t k = 0; k < n; k++) {
			work(k, t);
			if (now_ns() > deadline)
				late++;
		}
		struct timespec ts = { (time_t)(deadline / 1000000000LL), (long)(deadline % 1000000000LL) };
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL);
	}
	return (double)late / ((double)n * ticks);
}

// Trials a size gets before it counts as missed.
const int trials_per_size = 3;
// Ticks run before each trial, untimed: queues and caches settle, and a
// channel whose partner was silent starts playing again once its delay,
// at most jitter_max (200 ms), has passed.
const int settle_ticks = 12;
// Time for the last datagrams of a trial to reach the reflector's log.
const int arrival_us = 50000;

// What one trial of n channels did, per channel: frames played to the PBX
// and datagrams the reflector received, against the frames the trial's
// duration demands. "within one": a frame of the tick before or after the
// trial may fall inside its count.
struct trial_counts {
	std::vector<long> played_before;
	uint64_t mark;
	int64_t start_ns;
};

void counts_start(trial_counts *t)
{
	std::lock_guard<std::mutex> hold(played_lock);
	take_played();
	t->played_before = played;
	t->mark = refl_event_mark(env.refl);
	t->start_ns = now_ns();
}

// Whether each of the first n channels played and sent every frame; says
// which did not.
bool counts_complete(const trial_counts *t, int n)
{
	long demanded = (long)((now_ns() - t->start_ns + tick_ns / 2) / tick_ns);
	std::vector<long> frames;
	{
		std::lock_guard<std::mutex> hold(played_lock);
		take_played();
		frames = played;
	}
	usleep(arrival_us);
	bool complete = true;
	for (int k = 0; k < n; k++) {
		refl_match m = { NULL, pool_conn[(size_t)k], REFL_RX, REFL_UDP, ZELK_UDP_AUDIO };
		long sent = (long)refl_count(env.refl, &m, t->mark);
		long heard = frames[(size_t)k] - t->played_before[(size_t)k];
		if (labs(sent - demanded) > 1 || labs(heard - demanded) > 1) {
			if (complete)
				fprintf(stderr, "  channel %d of %d: played %ld, sent %ld of %ld frames\n", k, n, heard,
						sent, demanded);
			complete = false;
		}
	}
	return complete;
}

// Whether one core carries n units: under 0.1 % of the frames late in one of
// up to three trials, and for channels every frame played and sent in that
// trial (*in_time, when given, says whether some trial was in time, counts
// aside). On a shared machine another process may take the core for a
// moment in any trial; a size the core cannot carry misses every trial, and
// the codec and the channels get the same number of chances.
bool realtime_ok(frame_work work, const char *what, int n, int ticks, bool *in_time)
{
	bool checked = work == channel_frame;
	for (int trial = 1; trial <= trials_per_size; trial++) {
		late_fraction(work, (size_t)n, settle_ticks);
		trial_counts counts;
		if (checked)
			counts_start(&counts);
		double late = late_fraction(work, (size_t)n, ticks);
		bool complete = !checked || counts_complete(&counts, n);
		fprintf(stderr, "  %-12s %4d: %7.3f %% late%s (trial %d)\n", what, n, late * 100.0,
				complete ? "" : ", frames missing", trial);
		if (in_time && late < 0.001)
			*in_time = true;
		if (late < 0.001 && complete)
			return true;
	}
	return false;
}

// Channels one core carries in real time against the same measure for the
// bare codec pair, which is the bound the codec cost sets. Both run on one
// pinned core, each right after the other, so that they meet the same load.
void BM_realtime_channels(benchmark::State &state)
{
	const int ticks = (int)state.range(0);
	std::atomic<bool> draining(true);
	for (auto _ : state) {
		pin_to_cpu(0);
		bare_codec probe;
		if (!bare_codec_open(&probe)) {
			state.SkipWithError("libopus");
			return;
		}
		bare_codec_cost(&probe, 200);
		int estimate = (int)(tick_ns / bare_codec_cost(&probe, 2000));
		bare_codec_close(&probe);
		int limit = (estimate * 6 / 5) & ~1;

		// The workers, the reflector and the host's frame consumer live on
		// the other core.
		pin_to_cpu(1);
		bare_pool.resize((size_t)limit);
		for (bare_codec &c : bare_pool)
			if (!bare_codec_open(&c)) {
				state.SkipWithError("libopus");
				return;
			}
		int linked = (int)grow_pool((size_t)limit);
		if (linked < 2) {
			state.SkipWithError("channels did not link");
			return;
		}
		state.counters["linked"] = linked;
		std::thread drain([&] {
			while (draining) {
				{
					std::lock_guard<std::mutex> hold(played_lock);
					take_played();
				}
				usleep(20000);
			}
		});
		pin_to_cpu(0);

		// Step both up together, each trial of the codec right before the
		// channels' trial of the same size, until both miss.
		int step = (estimate / 50) & ~1;
		if (step < 2)
			step = 2;
		// The size lateness alone would count steps on from the same
		// trials until it misses too, so both figures come from one run.
		bool bare_on = true, chan_on = true, in_time_on = true;
		realtime_bound = realtime_channels = realtime_in_time = 0;
		for (int n = step; n <= limit && (bare_on || chan_on || in_time_on); n += step) {
			if (bare_on && (bare_on = realtime_ok(bare_frame, "bare codec", n, ticks, NULL)))
				realtime_bound = n;
			if (n > linked)
				chan_on = in_time_on = false;
			if (!chan_on && !in_time_on)
				continue;
			bool in_time = false;
			bool carried = realtime_ok(channel_frame, "channels", n, ticks, &in_time);
			if (chan_on && (chan_on = carried))
				realtime_channels = n;
			if (in_time_on && (in_time_on = in_time))
				realtime_in_time = n;
		}
		draining = false;
		drain.join();
		for (bare_codec &c : bare_pool)
			bare_codec_close(&c);
		bare_pool.clear();
		state.counters["cpu_bound"] = estimate;
	}
	state.counters["channels"] = realtime_channels;
	state.counters["in_time"] = realtime_in_time;
	state.counters["bound"] = realtime_bound;
	state.counters["ratio"] = realtime_bound ? (double)realtime_channels / realtime_bound : 0.0;
}

BENCHMARK(BM_write_path_vs_bare_codec)->UseManualTime()->Iterations(500);
BENCHMARK(BM_realtime_channels)->Arg(150)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	sched_getaffinity(0, sizeof(allowed_cpus), &allowed_cpus);
	speech.resize((size_t)speech_frames * frame);
	speech_signal(speech.data(), speech.size(), 12000.0);

	benchmark::Initialize(&argc, argv);
	if (live_start(&env, NULL, 0) < 0) {
		fprintf(stderr, "bench_write_path: reflector, host or module did not start\n");
		return 1;
	}
	/* The channels stay keyed for the whole run, far beyond the default
	 * transmission time-out, which would end their sends after three
	 * minutes and leave later trials with channels that do no work. */
	std::string conf = live_section(&env, "pa", "nodea", 1000, "tx_timeout = 0") +
			live_section(&env, "pb", "nodeb", 1000, "tx_timeout = 0");
	if (live_write_conf(&env, conf) < 0) {
		live_stop(&env);
		return 1;
	}
	benchmark::RunSpecifiedBenchmarks();
	for (pbxhost_chan *c : pool)
		pbxhost_hangup(c);
	live_stop(&env);

	if (bare_ns > 0 && write_ns > 0)
		printf("write path per frame / bare encode+decode: %.3f (%.1f us = write %.1f + wake %.1f + playout %.1f / "
		       "%.1f us)\n",
				write_ns / bare_ns, write_ns / 1000.0, tx_ns / 1000.0, wake_ns / 1000.0, rx_ns / 1000.0,
				bare_ns / 1000.0);
	if (bare_ns > 0 && write_ns > 0 && send_ns > 0)
		printf("write path per frame / (bare encode+decode + one loopback UDP send): %.3f (send %.1f us)\n",
				write_ns / (bare_ns + send_ns), send_ns / 1000.0);
	if (realtime_bound > 0) {
		printf("real-time channels on one core / codec bound: %.3f (%d / %d)\n",
				(double)realtime_channels / realtime_bound, realtime_channels, realtime_bound);
		printf("  by lateness alone, counts unchecked: %.3f (%d / %d)\n",
				(double)realtime_in_time / realtime_bound, realtime_in_time, realtime_bound);
	}
	benchmark::Shutdown();
	return 0;
}
