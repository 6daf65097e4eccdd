/* The zelk-reflector program as a user runs it: a user file, port 0, the
 * event lines on standard output, a clean stop on SIGTERM. */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_client.h"

namespace {

// State of one child process. run() fills pid and out, wait_output() moves what it reads from out
// into seen, and exit_status() reaps pid and closes out, so it comes last. Text stays in seen,
// which lets a later search match lines that arrived earlier.
struct program {
	pid_t pid = -1;
	int out = -1; /* stdout and stderr together */
	std::string seen;
};

static std::string write_file(const char *text)
{
	// mkstemp replaces the X's in place, so this has to be a writable array.
	char path[] = "/tmp/refl-users-XXXXXX";
	int fd = mkstemp(path);
	EXPECT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
	close(fd);
	return path;
}

static bool run(program *p, const std::string &users)
{
	int pipefd[2];
	if (pipe(pipefd) < 0)
		return false;
	p->pid = fork();
	if (p->pid == 0) {
		dup2(pipefd[1], 1);
		dup2(pipefd[1], 2);
		close(pipefd[0]);
		execl(ZELK_REFLECTOR_PROGRAM, ZELK_REFLECTOR_PROGRAM, "-u", users.c_str(), "-p", "0", (char *)NULL);
		// Reached when exec fails; _exit keeps the child from running the test runner's exit
		// handlers.
		_exit(127);
	}
	// While the parent held a write end, read would not report EOF after the child's exit.
	close(pipefd[1]);
	p->out = pipefd[0];
	return p->pid > 0;
}

/* Reads output until it contains needle; false after timeout_ms or EOF. */
static bool wait_output(program *p, const char *needle, int timeout_ms)
{
	while (p->seen.find(needle) == std::string::npos) {
		struct pollfd pfd = { p->out, POLLIN, 0 };
		char chunk[4096];
		// The timeout starts anew with each chunk.
		if (poll(&pfd, 1, timeout_ms) <= 0)
			return false;
		ssize_t n = read(p->out, chunk, sizeof chunk);
		if (n <= 0)
			return false;
		p->seen.append(chunk, (size_t)n);
	}
	return true;
}

static int exit_status(program *p)
{
	int status = 0;
	waitpid(p->pid, &status, 0);
	close(p->out);
	// A child killed by a signal gives -1, so it cannot pass for a clean stop.
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReflectorProgram, ServesTheUsersOfItsFileAndLogsToStandardOutput)
{
	// A comment line, a blank line, a tab separator and a trailing comment must still leave
	// exactly 2 users.
	std::string users = write_file("# test accounts\nalpha secret-a\n\nbravo\tsecret-b  # trailing comment\n");
	program p;
	ASSERT_TRUE(run(&p, users));
	ASSERT_TRUE(wait_output(&p, "(TCP and UDP), 2 user(s)\n", 10000)) << p.seen;
	unsigned port = 0;
	const char *at = strstr(p.seen.c_str(), " port ");
	ASSERT_TRUE(at && sscanf(at, " port %u", &port) == 1 && port > 0) << p.seen;

	test_client c{ -1, -1, 0, 0, {} };
	EXPECT_TRUE(client_join(&c, (uint16_t)port, "bravo", "secret-b", 9));
	EXPECT_TRUE(wait_output(&p, "bravo <- SelectTG(106) tg=9", 10000)) << p.seen;
	// Both passwords contain "secret", so one search covers both.
	EXPECT_EQ(p.seen.find("secret"), std::string::npos) << "passwords never reach the log";
	client_close(&c);

	kill(p.pid, SIGTERM);
	EXPECT_TRUE(wait_output(&p, "zelk-reflector: stopped\n", 10000)) << p.seen;
	EXPECT_EQ(exit_status(&p), 0);
	unlink(users.c_str());
}

TEST(ReflectorProgram, RefusesAMalformedUserFile)
{
	std::string users = write_file("alpha secret-a\nbravo\n");
	program p;
	ASSERT_TRUE(run(&p, users));
	EXPECT_TRUE(wait_output(&p, ":2: expected \"login password\"", 10000)) << p.seen;
	EXPECT_EQ(exit_status(&p), 1);
	unlink(users.c_str());
}

} // namespace
