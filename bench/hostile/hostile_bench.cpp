/* The production module in the stand-in host beside reflectors that stop
 * reading, flood, close after the login, refuse, or send a broken
 * handshake. Three figures, each against a baseline of the same run:
 *
 *   1. the longest operator command (and channel request with hang-up)
 *      while each hostile reflector does its worst, against the same with
 *      a well-behaved reflector;
 *   2. logins per minute against a reflector that closes every connection
 *      right after the login, against the goal of 10;
 *   3. resident memory over a stretch of abuse (every mode at once, channels
 *      hung up and requested again, commands without pause), the last
 *      sample against the first one after a minute of warm-up.
 *
 *   bench_hostile [--commands 0|1] [--reconnect-seconds N] [--abuse-seconds N]
 *
 * A figure whose seconds are 0 (or --commands 0) is skipped.
 */
#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pbxhost.h"
#include "process_stats.h"
#include "protocol.h"
#include "reflector.h"

namespace {

const refl_user users[] = { { "GOOD", "pw" }, { "BAD", "pw" } };
// The terminating NUL counts in sizeof, so modes() injects one byte less.
const uint8_t garbage[] = "GET / HTTP/1.0\r\n\r\n";

// One way for a reflector to behave. refl is NULL in the list from modes(); abuse_figure fills it,
// while commands_figure keeps its server in a local variable.
struct mode {
	const char *name;
	refl_faults faults;
	bool refusing;
	refl_server *refl;
};

int64_t mono_us(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int64_t mono_ms(void)
{
	return mono_us() / 1000;
}

// The order matters: entry 0 is the well-behaved one, which gives commands_figure its baseline and
// whose place the shared good reflector takes in abuse_figure. The eight entries after it become
// sections bad1 to bad8, a count that the operator thread also carries as a literal. f is cleared
// between faults so that they do not add up.
std::vector<mode> modes(void)
{
	std::vector<mode> m;
	refl_faults f = {};
	m.push_back({ "well-behaved (baseline)", f, false, NULL });
	f.deaf_at = REFL_STEP_SELECT_TG;
	f.deaf_flood = 1;
	m.push_back({ "stops reading, floods", f, false, NULL });
	f = {};
	f.silent_after_accept = 1;
	m.push_back({ "silent after accept", f, false, NULL });
	f = {};
	f.close_at = REFL_STEP_SERVER_INFO;
	m.push_back({ "closes after login", f, false, NULL });
	f = {};
	m.push_back({ "refuses", f, true, NULL });
	// f is still empty here, as refusing is a flag outside the faults. The length is the first one
	// above ZELK_TCP_MAX_LEN.
	f.challenge_frame_length = ZELK_TCP_MAX_LEN + 1;
	m.push_back({ "oversized challenge", f, false, NULL });
	f = {};
	f.challenge_size = 65;
	m.push_back({ "65-byte challenge", f, false, NULL });
	f = {};
	f.challenge_frame_length = 10;
	m.push_back({ "truncated challenge", f, false, NULL });
	f = {};
	f.inject_at = REFL_STEP_ACCEPT;
	f.inject = garbage;
	f.inject_size = sizeof(garbage) - 1;
	m.push_back({ "garbage before login", f, false, NULL });
	return m;
}

// Returns NULL when the server does not start. The idle timeout of 6000000 ms is 100 minutes, well
// past the default 600 s of abuse.
refl_server *start_reflector(const refl_faults *faults, bool refusing)
{
	refl_settings s;
	memset(&s, 0, sizeof(s));
	s.users = users;
	s.user_count = 2;
	s.event_limit = 1000;
	s.idle_timeout_ms = 6000000;
	s.faults = *faults;
	refl_server *r = refl_start(&s);
	if (r && refusing)
		refl_set_accepting(r, 0);
	return r;
}

std::string section(const char *name, const char *login, uint16_t port)
{
	return std::string("[") + name + "]\nhost = 127.0.0.1\nport = " + std::to_string(port) + "\nlogin = " + login +
			"\npassword = pw\ntg = 91\n";
}

int64_t timed(const std::string &line)
{
	int64_t t0 = mono_us();
	free(pbxhost_command(line.c_str()));
	return mono_us() - t0;
}

/* The longest of every command, five times over, with a request and
 * hang-up; microseconds. */
int64_t longest_command(void)
{
	static const char *const lines[] = { "zelk show", "zelk settg bad 5", "zelk settg good 6", "zelk revert bad",
		"zelk eq bad set rx_gain=-3", "zelk down good", "zelk up good", "zelk down bad", "zelk up bad",
		"core show channels" };
	int64_t worst = 0;
	for (int round = 0; round < 5; round++) {
		for (const char *line : lines) {
			int64_t t = timed(line);
			worst = t > worst ? t : worst;
		}
		int64_t t0 = mono_us();
		pbxhost_hangup(pbxhost_call("ZELK/good", PBXHOST_MANUAL));
		int64_t t = mono_us() - t0;
		worst = t > worst ? t : worst;
	}
	return worst;
}

// Replaces the whole file. Text still in the stdio buffer is written by fclose, so returning its
// result lets a late write error reach the caller as a negative value.
int write_conf(const char *dir, const std::string &text)
{
	FILE *f = fopen((std::string(dir) + "/zelk.conf").c_str(), "w");
	if (!f)
		return -1;
	fputs(("[general]\nnode_info =\n" + text).c_str(), f);
	return fclose(f);
}

void commands_figure(const char *dir, refl_server *good)
{
	printf("1. longest operator command or request, five rounds of ten commands\n");
	int64_t baseline = 0;
	for (mode &m : modes()) {
		refl_server *bad = start_reflector(&m.faults, m.refusing);
		write_conf(dir, section("good", "good", refl_port(good)) + section("bad", "bad", refl_port(bad)));
		struct pbxhost_chan *g = pbxhost_call("ZELK/good", PBXHOST_MANUAL);
		struct pbxhost_chan *b = pbxhost_call("ZELK/bad", PBXHOST_MANUAL);
		refl_wait_client(good, "GOOD", REFL_WAIT_TG, 91, 5000);
		usleep(1500000); /* the fault strikes and, for a flood, fills the buffers */
		int64_t worst = longest_command();
		// longest_command hangs up channels of the good section alone, so the hostile one is timed
		// here.
		int64_t t0 = mono_us();
		pbxhost_hangup(b);
		int64_t hangup = mono_us() - t0;
		worst = hangup > worst ? hangup : worst;
		pbxhost_hangup(g);
		refl_stop(bad);
		// The first mode sets the baseline, at least 1 so that the division holds and later modes
		// do not set it again. A baseline of 2000 us and a worst of 5000 us print 5.00 ms and
		// ratio 2.50.
		if (!baseline)
			baseline = worst ? worst : 1;
		printf("   %-26s %8.2f ms  ratio %.2f  (goal under 1000 ms)\n", m.name, worst / 1000.0,
				(double)worst / (double)baseline);
		fflush(stdout);
	}
}

void reconnect_figure(const char *dir, int seconds)
{
	refl_faults f = {};
	f.close_at = REFL_STEP_SERVER_INFO;
	refl_server *bad = start_reflector(&f, false);
	write_conf(dir, section("bad", "bad", refl_port(bad)));
	pbxhost_log_clear();
	refl_match logins = { NULL, 0, 0, REFL_CONN, REFL_EV_AUTH_OK };
	// Taken before the channel is requested, so that the first login counts as well.
	uint64_t mark = refl_event_mark(bad);
	struct pbxhost_chan *b = pbxhost_call("ZELK/bad", PBXHOST_MANUAL);
	sleep((unsigned)seconds);
	size_t n = refl_count(bad, &logins, mark);
	pbxhost_hangup(b);
	char *log = pbxhost_log_text();
	int lines = 0;
	// Moving on by one character keeps strstr from finding the same match again; a NULL log counts
	// as no warnings.
	for (const char *at = log; at && (at = strstr(at, "connection closed by the reflector")); at++)
		lines++;
	free(log);
	refl_stop(bad);
	double per_minute = (double)n * 60.0 / seconds;
	printf("2. logins against a reflector that closes after each one, %d s\n", seconds);
	printf("   %.1f per minute, ratio to the goal of 10: %.2f; %d warnings logged\n", per_minute, per_minute / 10.0,
			lines);
}

void abuse_figure(const char *dir, refl_server *good, int seconds)
{
	std::vector<mode> all = modes();
	std::string conf = section("good", "good", refl_port(good));
	// Starts at 1 because main owns and stops the good reflector; all[0].refl stays NULL.
	for (size_t i = 1; i < all.size(); i++) {
		all[i].refl = start_reflector(&all[i].faults, all[i].refusing);
		conf += section(("bad" + std::to_string(i)).c_str(), "bad", refl_port(all[i].refl));
	}
	write_conf(dir, conf);

	std::atomic<bool> stop(false);
	std::atomic<long> commands(0);
	std::thread operator_thread([&] {
		const char *const verbs[] = { "zelk show", "zelk settg %s 5", "zelk revert %s", "zelk down %s",
			"zelk up %s", "zelk eq %s set rx_gain=-3", "zelk eq %s clear" };
		// Runs the seven verbs on one section before moving to the next: k = 0 to 6 address bad1,
		// k = 7 starts bad2 and k = 56 is back at bad1. snprintf ignores the surplus argument for
		// the verb without %s.
		for (unsigned k = 0; !stop.load(); k++) {
			char line[64];
			snprintf(line, sizeof(line), verbs[k % 7], ("bad" + std::to_string(1 + k / 7 % 8)).c_str());
			free(pbxhost_command(line));
			commands++;
			usleep(10000);
		}
	});
	std::vector<struct pbxhost_chan *> chans(all.size(), NULL);
	int64_t start = mono_ms(), next_sample = start + 60000;
	long first = 0, last = 0, most = 0;
	long churned = 0;
	printf("3. resident memory under abuse, %d s (every mode at once, channels churned, commands)\n", seconds);
	// With nine modes a step sleeps 111111 us, so each channel is hung up and requested anew about
	// once a second. The first pass finds NULL entries and just requests.
	for (unsigned k = 0; mono_ms() - start < (int64_t)seconds * 1000; k++) {
		size_t i = k % all.size();
		if (chans[i])
			pbxhost_hangup(chans[i]);
		chans[i] = pbxhost_call(i ? ("ZELK/bad" + std::to_string(i)).c_str() : "ZELK/good", PBXHOST_MANUAL);
		churned++;
		/* The host keeps every log line for its tests: that is the
		 * harness's memory, not the module's. */
		pbxhost_log_clear();
		usleep(1000000 / (unsigned)all.size());
		if (mono_ms() >= next_sample) {
			last = process_rss_kib();
			first = first ? first : last;
			most = last > most ? last : most;
			printf("   %4lld s  %ld KiB\n", (long long)((mono_ms() - start) / 1000), last);
			fflush(stdout);
			// Advances from the planned time, not from now, so that a late sample does not shift
			// the later ones.
			next_sample += 60000;
		}
	}
	// The operator thread uses locals of this function by reference, so it must end before they
	// go. Joining it here also means that none of its commands runs while channels and reflectors
	// are torn down.
	stop = true;
	operator_thread.join();
	for (struct pbxhost_chan *c : chans)
		pbxhost_hangup(c);
	for (mode &m : all)
		refl_stop(m.refl);
	// first is still 0 when no sample was taken, as in a run well short of a minute, and could not
	// be divided by. Samples of 20000 KiB first and 20400 KiB last give 1.020.
	if (first)
		printf("   last / first sample: %.3f, highest / first: %.3f; %ld channels requested, %ld commands\n",
				(double)last / first, (double)most / first, churned, commands.load());
}

} // namespace

int main(int argc, char **argv)
{
	int commands = 1, reconnect_seconds = 60, abuse_seconds = 600;
	// Options come in pairs: an unknown name is skipped with its value, and a last name without a
	// value is not looked at. atoi turns text that is no number into 0, which skips the figure.
	for (int i = 1; i + 1 < argc; i += 2) {
		if (!strcmp(argv[i], "--commands"))
			commands = atoi(argv[i + 1]);
		else if (!strcmp(argv[i], "--reconnect-seconds"))
			reconnect_seconds = atoi(argv[i + 1]);
		else if (!strcmp(argv[i], "--abuse-seconds"))
			abuse_seconds = atoi(argv[i + 1]);
	}
	char dir[] = "/tmp/zelk-hostile-XXXXXX";
	if (!mkdtemp(dir))
		return 1;
	refl_faults none = {};
	refl_server *good = start_reflector(&none, false);
	struct pbxhost_dirs dirs = { dir, ZELK_MODULE_DIR, dir, NULL };
	// The file written here names no section yet; each figure writes its own before it requests
	// channels.
	if (!good || write_conf(dir, "") < 0 || pbxhost_start(&dirs) < 0 || pbxhost_load_module("chan_zelk.so") < 0) {
		fprintf(stderr, "bench_hostile: cannot start the reflector, the host or the module\n");
		return 1;
	}
	if (commands)
		commands_figure(dir, good);
	if (reconnect_seconds > 0)
		reconnect_figure(dir, reconnect_seconds);
	if (abuse_seconds > 0)
		abuse_figure(dir, good, abuse_seconds);
	pbxhost_stop();
	refl_stop(good);
	// rmdir removes an empty directory only, so both files go first.
	unlink((std::string(dir) + "/zelk.conf").c_str());
	unlink((std::string(dir) + "/messages").c_str());
	rmdir(dir);
	return 0;
}
