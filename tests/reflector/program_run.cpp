/*
 * Runs the reflector program as a child process and collects its stdout and stderr through one
 * pipe. Waiting for output appends what is read to seen and searches all of it, so text that came
 * earlier still counts. Stopping sends SIGTERM, then reaps the child, drains the pipe and closes
 * it.
 */
#include "program_run.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

std::string write_temp_file(const char *text)
{
	char path[] = "/tmp/refl-test-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return "";
	ssize_t n = write(fd, text, strlen(text));
	close(fd);
	return n == (ssize_t)strlen(text) ? path : "";
}

bool program_run(program *p, const std::vector<std::string> &args)
{
	std::vector<char *> argv;
	argv.push_back((char *)ZELK_REFLECTOR_PROGRAM);
	for (const std::string &a : args)
		argv.push_back((char *)a.c_str());
	argv.push_back(NULL);
	int pipefd[2];
	if (pipe(pipefd) < 0)
		return false;
	p->pid = fork();
	if (p->pid == 0) {
		dup2(pipefd[1], 1);
		dup2(pipefd[1], 2);
		close(pipefd[0]);
		execv(ZELK_REFLECTOR_PROGRAM, argv.data());
		// _exit skips the exit handlers and stdio buffers inherited from the test process.
		_exit(127);
	}
	// While the parent held a write end, reads would never reach end of file after the child
	// ended.
	close(pipefd[1]);
	p->out = pipefd[0];
	return p->pid > 0;
}

bool program_wait_output(program *p, const char *needle, int timeout_ms)
{
	while (p->seen.find(needle) == std::string::npos) {
		struct pollfd pfd = { p->out, POLLIN, 0 };
		char chunk[4096];
		if (poll(&pfd, 1, timeout_ms) <= 0)
			return false;
		ssize_t n = read(p->out, chunk, sizeof chunk);
		if (n <= 0)
			return false;
		p->seen.append(chunk, (size_t)n);
	}
	return true;
}

unsigned program_port(program *p)
{
	unsigned port = 0;
	if (!program_wait_output(p, "(TCP and UDP)", 10000))
		return 0;
	const char *at = strstr(p->seen.c_str(), " port ");
	// The search covers everything seen, so the first " port " in the output decides.
	return at && sscanf(at, " port %u", &port) == 1 ? port : 0;
}

int program_exit_status(program *p)
{
	int status = 0;
	waitpid(p->pid, &status, 0);
	/* What came after the last wait is kept for the test's messages. */
	char chunk[4096];
	ssize_t n;
	while ((n = read(p->out, chunk, sizeof chunk)) > 0)
		p->seen.append(chunk, (size_t)n);
	close(p->out);
	p->pid = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int program_stop(program *p)
{
	kill(p->pid, SIGTERM);
	return program_exit_status(p);
}
