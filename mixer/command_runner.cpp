/* The mixer reaches the running driver only through the PBX's command-line
 * program. The section name comes from the operator or the file, so the
 * command text goes to `asterisk` as one argument and no shell sees it.
 * A run never blocks the desk: its answer is read as it comes, and a
 * program that does not end within the bound is killed with everything it
 * started, so a PBX that hangs costs the operator nothing but the change. */
#include "mixer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

double mix_now(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void not_started(struct mix_run *run, int error)
{
	run->pid = 0;
	run->status = MIX_RUN_NOT_STARTED;
	snprintf(run->answer, sizeof run->answer, "cannot start asterisk: %s", strerror(error));
	run->length = strlen(run->answer);
}

/* The child gets no terminal: /dev/null for input, the pipe for both
 * outputs, a process group of its own so that the kill reaches what it
 * starts and the terminal's signals do not reach it. */
static int spawn(struct mix_run *run, const char *text, int out)
{
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attr;
	char *const argv[] = { (char *)"asterisk", (char *)"-rx", (char *)text, NULL };
	int error = posix_spawn_file_actions_init(&actions);
	if (error)
		return error;
	error = posix_spawnattr_init(&attr);
	if (error) {
		posix_spawn_file_actions_destroy(&actions);
		return error;
	}
	if (!(error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) &&
			!(error = posix_spawn_file_actions_adddup2(&actions, out, 1)) &&
			!(error = posix_spawn_file_actions_adddup2(&actions, out, 2)) &&
			!(error = posix_spawnattr_setpgroup(&attr, 0)) &&
			!(error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP)))
		error = posix_spawnp(&run->pid, "asterisk", &actions, &attr, argv, environ);
	posix_spawnattr_destroy(&attr);
	posix_spawn_file_actions_destroy(&actions);
	return error;
}

int mix_run_start(struct mix_run *run, const char *text)
{
	int fds[2];
	run->length = 0;
	run->answer[0] = '\0';
	run->fd = -1;
	run->started = mix_now();
	if (pipe2(fds, O_CLOEXEC) < 0) {
		not_started(run, errno);
		return -1;
	}
	int error = spawn(run, text, fds[1]);
	close(fds[1]);
	if (error) {
		close(fds[0]);
		not_started(run, error);
		return -1;
	}
	fcntl(fds[0], F_SETFL, O_NONBLOCK);
	run->fd = fds[0];
	return 0;
}

/* Keeps what fits of the answer and drains the rest, so that a long answer
 * cannot stall the program on a full pipe. 1 at the end of its output. */
static int read_answer(struct mix_run *run)
{
	for (;;) {
		char drop[512];
		size_t room = sizeof run->answer - 1 - run->length;
		char *to = room ? run->answer + run->length : drop;
		ssize_t n = read(run->fd, to, room ? room : sizeof drop);
		if (n > 0) {
			if (room) {
				run->length += (size_t)n;
				run->answer[run->length] = '\0';
			}
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		return n == 0 || errno != EAGAIN;
	}
}

static void ended(struct mix_run *run, int result)
{
	run->status = result;
	if (run->fd >= 0)
		close(run->fd);
	run->fd = -1;
	run->pid = 0;
}

/* The end of the output and the end of the program come apart (a program
 * may close its output and go on, or leave it open in something it
 * started), so each is looked at without waiting, until the bound. */
int mix_run_step(struct mix_run *run)
{
	if (!run->pid)
		return 1;
	if (run->fd >= 0 && read_answer(run)) {
		close(run->fd);
		run->fd = -1;
	}
	int status = 0;
	if (waitpid(run->pid, &status, WNOHANG) == run->pid) {
		/* What it wrote just before it ended. */
		if (run->fd >= 0)
			read_answer(run);
		ended(run, WIFEXITED(status) ? WEXITSTATUS(status) : MIX_RUN_SIGNALLED);
		return 1;
	}
	if (mix_now() - run->started < MIX_RUN_BOUND_S)
		return 0;
	kill(-run->pid, SIGKILL);
	while (waitpid(run->pid, &status, 0) < 0 && errno == EINTR) {
	}
	ended(run, MIX_RUN_TIMED_OUT);
	return 1;
}

void mix_run_wait(struct mix_run *run)
{
	/* The end of the program shows on no descriptor: looked at each tick. */
	while (!mix_run_step(run)) {
		struct pollfd p = { run->fd, POLLIN, 0 };
		poll(&p, run->fd >= 0 ? 1 : 0, MIX_RUN_POLL_MS);
	}
}

void mix_run_abandon(struct mix_run *run)
{
	if (run->pid)
		kill(-run->pid, SIGKILL);
	mix_run_wait(run);
}

void mix_run_command(struct mix_run *run, const char *text)
{
	if (mix_run_start(run, text) == 0)
		mix_run_wait(run);
}
