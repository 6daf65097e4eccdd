/* zelk-reflector: the test reflector as a program, logging every event to
 * standard output until interrupted. */
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "reflector.h"

static volatile sig_atomic_t stop_requested;

static void on_signal(int sig)
{
	(void)sig;
	stop_requested = 1;
}

static void print_event(const refl_event *ev, void *arg)
{
	(void)arg;
	char line[512];
	refl_event_format(ev, line, sizeof line);
	printf("%s\n", line);
	fflush(stdout);
}

static void usage(FILE *to)
{
	fprintf(to,
			"usage: zelk-reflector -u USERS [-a ADDRESS] [-p PORT] [--heartbeat-ms N] [--idle-ms N]\n"
			"  -u, --users FILE     user file: one \"login password\" pair per line\n"
			"  -a, --address ADDR   numeric address to listen on (default 127.0.0.1)\n"
			"  -p, --port PORT      TCP and UDP port; 0 picks a free one (default 5300)\n"
			"      --heartbeat-ms N interval of the server's Heartbeats (default 10000)\n"
			"      --idle-ms N      close clients silent this long (default 60000)\n"
			"      --impair SPEC    impair the audio sent, e.g. loss=0.1,jitter-ms=100,ppm=-3000\n"
			"                       (see docs/test-reflector.md)\n");
}

static int parse_int(const char *text, long lo, long hi, long *out)
{
	char *end;
	long v = strtol(text, &end, 10);
	if (*text == '\0' || *end != '\0' || v < lo || v > hi)
		return -1;
	*out = v;
	return 0;
}

int main(int argc, char **argv)
{
	static const struct option options[] = {
		{ "users", required_argument, NULL, 'u' },
		{ "address", required_argument, NULL, 'a' },
		{ "port", required_argument, NULL, 'p' },
		{ "heartbeat-ms", required_argument, NULL, 'H' },
		{ "idle-ms", required_argument, NULL, 'I' },
		{ "impair", required_argument, NULL, 'M' },
		{ "help", no_argument, NULL, 'h' },
		{ NULL, 0, NULL, 0 },
	};
	refl_settings s;
	memset(&s, 0, sizeof s);
	s.port = 5300;
	s.event_limit = 10000;
	s.on_event = print_event;
	const char *users_path = NULL;
	refl_impairment impair;
	memset(&impair, 0, sizeof impair);
	char err[512];
	long value;
	int opt;
	while ((opt = getopt_long(argc, argv, "u:a:p:h", options, NULL)) != -1) {
		switch (opt) {
		case 'u':
			users_path = optarg;
			break;
		case 'a':
			s.address = optarg;
			break;
		case 'p':
			if (parse_int(optarg, 0, 65535, &value) < 0) {
				fprintf(stderr, "zelk-reflector: bad port: %s\n", optarg);
				return 2;
			}
			s.port = (uint16_t)value;
			break;
		case 'H':
		case 'I':
			if (parse_int(optarg, 1, 86400000, &value) < 0) {
				fprintf(stderr, "zelk-reflector: bad interval: %s\n", optarg);
				return 2;
			}
			if (opt == 'H')
				s.heartbeat_ms = (int)value;
			else
				s.idle_timeout_ms = (int)value;
			break;
		case 'M':
			if (refl_impairment_parse(optarg, &impair, err, sizeof err) < 0) {
				fprintf(stderr, "zelk-reflector: %s\n", err);
				return 2;
			}
			break;
		case 'h':
			usage(stdout);
			return 0;
		default:
			usage(stderr);
			return 2;
		}
	}
	if (!users_path || optind != argc) {
		usage(stderr);
		return 2;
	}
	refl_user *users = NULL;
	int count = refl_users_load(users_path, &users, err, sizeof err);
	if (count < 0) {
		fprintf(stderr, "zelk-reflector: %s\n", err);
		return 1;
	}
	s.users = users;
	s.user_count = (size_t)count;

	/* Blocked from here on, so the server thread inherits the mask and the
	 * signals reach only sigsuspend below, which cannot miss one. */
	sigset_t stop_signals, waiting;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	sigprocmask(SIG_BLOCK, &stop_signals, &waiting);
	sigdelset(&waiting, SIGINT);
	sigdelset(&waiting, SIGTERM);
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_signal;
	sigaction(SIGINT, &sa, NULL);
	sigaction(SIGTERM, &sa, NULL);

	refl_server *r = refl_start(&s);
	if (!r) {
		refl_users_free(users, (size_t)count);
		return 1;
	}
	refl_set_impairment(r, &impair);
	printf("zelk-reflector: listening on %s port %u (TCP and UDP), %d user(s)\n",
			s.address ? s.address : "127.0.0.1", (unsigned)refl_port(r), count);
	fflush(stdout);
	while (!stop_requested)
		sigsuspend(&waiting);
	refl_stop(r);
	refl_users_free(users, (size_t)count);
	printf("zelk-reflector: stopped\n");
	return 0;
}
