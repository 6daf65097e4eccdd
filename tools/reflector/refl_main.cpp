/* zelk-reflector: the test reflector as a program, logging every event to
 * standard output until interrupted, and playing a WAV file into a talk
 * group when asked. */
#include <getopt.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "reflector.h"

// Checks the command line, loads the users, starts the server and then sleeps until SIGINT or
// SIGTERM. Events are printed through a callback by whichever thread logs them, and with --play a
// second thread sends the file in rounds. Bad usage exits with 2, a failure to load or start with
// 1, and a requested stop with 0.
static volatile sig_atomic_t stop_requested;

// Only sets a flag, as little else, printf included, may be called in a signal handler.
static void on_signal(int sig)
{
	(void)sig;
	stop_requested = 1;
}

// Called by refl_log under the server's lock, so it must not call functions that take that lock,
// and a blocked standard output holds up the server. A line is cut at 511 characters.
static void print_event(const refl_event *ev, void *arg)
{
	(void)arg;
	char line[512];
	refl_event_format(ev, line, sizeof line);
	printf("%s\n", line);
	fflush(stdout);
}

/* What --play asks for, and the thread that does it. */
struct player {
	refl_server *r;
	const char *path;
	uint32_t tg;
	const char *callsign;
	int loop;
	int stop; /* set by the main thread, read atomically by the player */
};

/* Pause between rounds of a loop, so that a node hears the talker stop. */
static const long LOOP_GAP_MS = 1000;
/* How often the player looks for a node on its talk group. */
static const long LISTENER_POLL_MS = 100;

// The acquire load pairs with the release store in main.
static int stopping(const struct player *p)
{
	return __atomic_load_n(&p->stop, __ATOMIC_ACQUIRE);
}

static void pause_ms(long ms)
{
	struct timespec t = { ms / 1000, (ms % 1000) * 1000000L };
	// An interrupted nanosleep writes the time left into t, so the loop sleeps only the rest.
	while (nanosleep(&t, &t) != 0) {
	}
}

/* A round starts only once a node would hear it: audio sent before any node
 * has chosen the talk group reaches nobody. */
static void *play_rounds(void *arg)
{
	struct player *p = (struct player *)arg;
	do {
		while (!stopping(p) && refl_tg_listeners(p->r, p->tg) == 0)
			pause_ms(LISTENER_POLL_MS);
		// The wait above ends for a listener or for a stop; only the first may start a round.
		if (stopping(p))
			break;
		printf("zelk-reflector: playing %s into talk group %u as %s\n", p->path, (unsigned)p->tg, p->callsign);
		fflush(stdout);
		char err[512];
		int played = refl_play_talker(p->r, p->tg, p->path, p->callsign, &p->stop, err, sizeof err);
		// A failed round ends the player alone; the server runs on until a signal comes.
		if (played < 0) {
			fprintf(stderr, "zelk-reflector: %s\n", err);
			break;
		}
		printf("zelk-reflector: played %d frame(s) into talk group %u\n", played, (unsigned)p->tg);
		fflush(stdout);
		// Sleeps the gap in ten slices of 100 ms, so that a stop is noticed within about one
		// slice. Without --loop there is no gap.
		for (long waited = 0; p->loop && waited < LOOP_GAP_MS && !stopping(p); waited += LISTENER_POLL_MS)
			pause_ms(LISTENER_POLL_MS);
	} while (p->loop && !stopping(p));
	return NULL;
}

/* Printable ASCII without spaces, as a node shows a callsign in one word. */
static int callsign_ok(const char *text)
{
	size_t n = strlen(text);
	// Bytes above 0x7f are refused whether char is signed (negative, so below the space) or
	// unsigned (above '~').
	for (size_t i = 0; i < n; i++)
		if (text[i] <= ' ' || text[i] > '~')
			return 0;
	// At most 63 characters, which with the ending zero fill the 64 bytes of refl_conn's callsign.
	return n > 0 && n < 64;
}

static void usage(FILE *to)
{
	fprintf(to,
			"usage: zelk-reflector -u USERS [-a ADDRESS] [-p PORT] [--heartbeat-ms N] [--idle-ms N]\n"
			"                      [--impair SPEC] [--play WAV --tg N [--callsign CALL] [--loop]]\n"
			"  -u, --users FILE     user file: one \"login password\" pair per line\n"
			"  -a, --address ADDR   numeric address to listen on (default 127.0.0.1)\n"
			"  -p, --port PORT      TCP and UDP port; 0 picks a free one (default 5300)\n"
			"      --heartbeat-ms N interval of the server's Heartbeats (default 10000)\n"
			"      --idle-ms N      close clients silent this long (default 60000)\n"
			"      --impair SPEC    impair the audio sent, e.g. loss=0.1,jitter-ms=100,ppm=-3000\n"
			"                       (see docs/test-reflector.md)\n"
			"      --play WAV       play an 8 kHz mono 16-bit PCM WAV file into talk group --tg\n"
			"                       once a node is on it, as the talker --callsign (default PLAYER);\n"
			"                       with --loop again and again, a second apart\n");
}

static int parse_int(const char *text, long lo, long hi, long *out)
{
	char *end;
	long v = strtol(text, &end, 10);
	// The first test is needed because an empty text also leaves end at a zero byte. "12x" fails
	// the second, as end stops at the x.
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
		{ "play", required_argument, NULL, 'P' },
		{ "tg", required_argument, NULL, 'T' },
		{ "callsign", required_argument, NULL, 'C' },
		{ "loop", no_argument, NULL, 'L' },
		{ "help", no_argument, NULL, 'h' },
		{ NULL, 0, NULL, 0 },
	};
	refl_settings s;
	memset(&s, 0, sizeof s);
	s.port = 5300;
	// Keeps the log from growing without bound in a long run; each event has been printed by the
	// time it is dropped.
	s.event_limit = 10000;
	s.on_event = print_event;
	const char *users_path = NULL;
	refl_impairment impair;
	memset(&impair, 0, sizeof impair);
	struct player play;
	memset(&play, 0, sizeof play);
	play.callsign = "PLAYER";
	int tg_given = 0;
	char err[512];
	long value;
	int opt;
	// The capital codes are missing from the short option string, so those options exist in their
	// long form only.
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
			// Starts at 1, because refl_start would take 0 as a request for the default.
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
			// Each --impair replaces the one before it as a whole, since the parser starts from
			// zeros.
			if (refl_impairment_parse(optarg, &impair, err, sizeof err) < 0) {
				fprintf(stderr, "zelk-reflector: %s\n", err);
				return 2;
			}
			break;
		case 'P':
			play.path = optarg;
			break;
		case 'T':
			if (parse_int(optarg, 1, 4294967295L, &value) < 0) {
				fprintf(stderr, "zelk-reflector: bad talk group: %s (1 to 4294967295)\n", optarg);
				return 2;
			}
			play.tg = (uint32_t)value;
			tg_given = 1;
			break;
		case 'C':
			if (!callsign_ok(optarg)) {
				fprintf(stderr, "zelk-reflector: bad callsign: %s (1 to 63 printable characters, no spaces)\n",
						optarg);
				return 2;
			}
			play.callsign = optarg;
			break;
		case 'L':
			play.loop = 1;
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
	// The negations reduce both to 0 or 1: with a path but no talk group, 0 differs from 1 and the
	// program refuses.
	if (!play.path != !tg_given) {
		fprintf(stderr, "zelk-reflector: --play and --tg go together\n");
		return 2;
	}
	/* A file that cannot play stops the program before it serves anyone. */
	if (play.path && refl_wav_check(play.path, err, sizeof err) < 0) {
		fprintf(stderr, "zelk-reflector: %s\n", err);
		return 1;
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
	// The inherited mask may already have blocked these two; left in, they would never end
	// sigsuspend.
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
	// Without --impair this is all zeros, which delays and loses nothing. It comes before the
	// player starts, so the first round already has the requested settings.
	refl_set_impairment(r, &impair);
	printf("zelk-reflector: listening on %s port %u (TCP and UDP), %d user(s)\n",
			s.address ? s.address : "127.0.0.1", (unsigned)refl_port(r), count);
	fflush(stdout);
	pthread_t player_thread;
	int playing = 0;
	if (play.path) {
		play.r = r;
		playing = pthread_create(&player_thread, NULL, play_rounds, &play) == 0;
		if (!playing) {
			fprintf(stderr, "zelk-reflector: cannot start the player\n");
			refl_stop(r);
			refl_users_free(users, (size_t)count);
			return 1;
		}
	}
	while (!stop_requested)
		sigsuspend(&waiting);
	if (playing) {
		// The player uses the server, so it is told to stop and joined before refl_stop deletes
		// the record.
		__atomic_store_n(&play.stop, 1, __ATOMIC_RELEASE);
		pthread_join(player_thread, NULL);
	}
	refl_stop(r);
	refl_users_free(users, (size_t)count);
	printf("zelk-reflector: stopped\n");
	return 0;
}
