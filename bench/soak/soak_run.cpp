/* zelk_soak <seconds> <csv>: sixteen linked channels in eight talking pairs,
 * the reflector (a child process, so that its own memory is not counted)
 * restarted every minute on the same port, a live override set on a section
 * every 10 s and left to lapse, and an operator command every second. Once
 * a second a line "seconds,rss_kb,fds,threads,rxframes" goes to the CSV,
 * where rxframes is the sum of the channels' received-frame counters. */
#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

extern "C" {
#include "asterisk/frame.h"
}
#include "pbxhost.h"
#include "process_stats.h"
#include "reflector.h"

#define SOAK_CHANNELS 16

namespace {

std::string login_of(int i)
{
	char name[16];
	snprintf(name, sizeof(name), "S%02d", i + 1);
	return name;
}

std::string section_of(int i)
{
	char name[16];
	snprintf(name, sizeof(name), "s%02d", i + 1);
	return name;
}

/* A reflector in a child process on port (0: any); its bound port comes
 * back through a pipe. The child's pid, or -1. */
pid_t start_reflector(uint16_t *port)
{
	int fds[2];
	if (pipe(fds) < 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		static refl_user users[SOAK_CHANNELS];
		static std::string logins[SOAK_CHANNELS];
		for (int i = 0; i < SOAK_CHANNELS; i++) {
			logins[i] = login_of(i);
			users[i] = { logins[i].c_str(), "pw" };
		}
		refl_settings s;
		memset(&s, 0, sizeof(s));
		s.users = users;
		s.user_count = SOAK_CHANNELS;
		s.port = *port;
		s.event_limit = 1000;
		refl_server *r = NULL;
		/* The old server's port may linger for a moment after its exit. */
		for (int tries = 0; !r && tries < 50; tries++) {
			r = refl_start(&s);
			if (!r)
				usleep(100000);
		}
		uint16_t bound = r ? refl_port(r) : 0;
		if (write(fds[1], &bound, sizeof(bound)) != sizeof(bound) || !r)
			_exit(1);
		pause();
		_exit(0);
	}
	close(fds[1]);
	uint16_t bound = 0;
	ssize_t got = pid > 0 ? read(fds[0], &bound, sizeof(bound)) : -1;
	close(fds[0]);
	if (got != sizeof(bound) || !bound) {
		if (pid > 0)
			waitpid(pid, NULL, 0);
		return -1;
	}
	*port = bound;
	return pid;
}

void stop_reflector(pid_t pid)
{
	kill(pid, SIGTERM);
	waitpid(pid, NULL, 0);
}

int count_fds(void)
{
	int n = -1; /* the directory's own descriptor */
	DIR *d = opendir("/proc/self/fd");
	if (!d)
		return 0;
	for (struct dirent *e; (e = readdir(d));)
		n += e->d_name[0] != '.';
	closedir(d);
	return n;
}

int count_threads(void)
{
	char line[256];
	int n = 0;
	FILE *f = fopen("/proc/self/status", "r");
	if (!f)
		return 0;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, "Threads: %d", &n) == 1)
			break;
	fclose(f);
	return n;
}

std::string command(const std::string &line)
{
	char *out = pbxhost_command(line.c_str());
	std::string text = out ? out : "";
	free(out);
	return text;
}

/* The sum of every listed channel's rxframes counter. */
long rxframes_total(const std::string &show)
{
	long sum = 0;
	for (size_t at = 0; (at = show.find("rxframes=", at)) != std::string::npos; at += 9)
		sum += strtol(show.c_str() + at + 9, NULL, 10);
	return sum;
}

int write_conf(const char *dir, uint16_t port)
{
	std::string text;
	for (int i = 0; i < SOAK_CHANNELS; i++)
		text += "[" + section_of(i) + "]\nhost = 127.0.0.1\nport = " + std::to_string(port) +
				"\nlogin = " + login_of(i) + "\npassword = pw\ntg = " + std::to_string(3000 + i / 2) +
				"\n";
	FILE *f = fopen((std::string(dir) + "/zelk.conf").c_str(), "w");
	if (!f)
		return -1;
	size_t put = fwrite(text.data(), 1, text.size(), f);
	return fclose(f) == 0 && put == text.size() ? 0 : -1;
}

/* One operator command per second, taking turns. */
void operator_turn(int second)
{
	std::string section = section_of(second / 4 % SOAK_CHANNELS);
	switch (second % 4) {
	case 0:
		command("zelk settg " + section + " " + std::to_string(4000 + second % 7));
		break;
	case 1:
		command("zelk revert " + section);
		break;
	case 2:
		command("zelk down " + section_of((second + 5) % SOAK_CHANNELS));
		command("zelk up " + section_of((second + 5) % SOAK_CHANNELS));
		break;
	default:
		command("zelk ladspa list");
		break;
	}
}

int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	(void)st;
	(void)flag;
	(void)ftw;
	return remove(path);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: zelk_soak <seconds> <csv>\n");
		return 2;
	}
	int seconds = atoi(argv[1]);
	FILE *csv = fopen(argv[2], "w");
	char dir[] = "/tmp/zelk-soak-XXXXXX";
	if (!csv || !mkdtemp(dir)) {
		fprintf(stderr, "zelk_soak: cannot create %s or a temporary directory\n", argv[2]);
		return 1;
	}
	signal(SIGPIPE, SIG_IGN);
	uint16_t port = 0;
	pid_t refl = start_reflector(&port);
	struct pbxhost_dirs dirs = { dir, ZELK_MODULE_DIR, dir, NULL };
	if (refl < 0 || write_conf(dir, port) < 0 || pbxhost_start(&dirs) < 0 ||
			pbxhost_load_module("chan_zelk.so") < 0) {
		fprintf(stderr, "zelk_soak: reflector, host or module did not start\n");
		return 1;
	}
	struct pbxhost_chan *chans[SOAK_CHANNELS];
	for (int i = 0; i < SOAK_CHANNELS; i++) {
		chans[i] = pbxhost_call(("ZELK/" + section_of(i)).c_str(), PBXHOST_AUTO);
		if (!chans[i]) {
			fprintf(stderr, "zelk_soak: channel %s did not come up\n", section_of(i).c_str());
			return 1;
		}
		pbxhost_source_tone(chans[i], 300.0 + 100.0 * i, -12.0);
	}

	fprintf(csv, "seconds,rss_kb,fds,threads,rxframes\n");
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	int restarts = 0, overrides = 0;
	for (int s = 1; s <= seconds; s++) {
		struct timespec next = start;
		next.tv_sec += s;
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);

		/* In each pair the talker changes every 4 s: one keys, the other
		 * hears it, and the un-keyed side runs out its transmit hold. */
		if (s % 4 == 0) {
			int talker = (s / 4) % 2;
			for (int p = 0; p < SOAK_CHANNELS / 2; p++) {
				pbxhost_indicate(chans[2 * p + !talker], AST_CONTROL_RADIO_UNKEY);
				pbxhost_indicate(chans[2 * p + talker], AST_CONTROL_RADIO_KEY);
			}
		}
		if (s % 60 == 30) {
			stop_reflector(refl);
			refl = start_reflector(&port);
			if (refl < 0) {
				fprintf(stderr, "zelk_soak: the reflector did not come back on port %u\n", port);
				return 1;
			}
			restarts++;
		}
		/* Each override lapses 30 s after it was set; three stay in force. */
		if (s % 10 == 5) {
			command("zelk eq " + section_of(s / 10 % SOAK_CHANNELS) +
					" set rx_gain=-6 rx_eq_on=1 rx_eq=2,1,0,-1,-2,0,1 tx_ladspa=amp:2 tx_lim=-3");
			overrides++;
		}
		/* The in-process host keeps every frame the driver queued until it
		 * is taken: drop them, or the host's store would be what we measure. */
		for (int i = 0; i < SOAK_CHANNELS; i++)
			pbxhost_frames_free(pbxhost_take_frames(chans[i]));
		/* Likewise its capture of every log line (the log file stays). */
		pbxhost_log_clear();
		operator_turn(s);
		std::string show = command("zelk show");
		fprintf(csv, "%d,%ld,%d,%d,%ld\n", s, process_rss_kib(), count_fds(), count_threads(),
				rxframes_total(show));
		fflush(csv);
	}

	for (int i = 0; i < SOAK_CHANNELS; i++)
		pbxhost_hangup(chans[i]);
	pbxhost_stop();
	stop_reflector(refl);
	nftw(dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
	fclose(csv);
	printf("zelk_soak: %d s, %d reflector restarts, %d overrides set\n", seconds, restarts, overrides);
	return 0;
}
