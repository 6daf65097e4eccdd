/* The zelk-reflector program run as a user runs it, as a child process
 * whose output the test reads. */
#ifndef REFL_PROGRAM_RUN_H
#define REFL_PROGRAM_RUN_H

#include <sys/types.h>

#include <string>
#include <vector>

struct program {
	pid_t pid = -1;
	int out = -1; /* stdout and stderr together */
	std::string seen;
};

/* Writes text to a fresh file in /tmp; its path. */
std::string write_temp_file(const char *text);
/* Starts the program with these arguments; false when it cannot. */
bool program_run(program *p, const std::vector<std::string> &args);
/* Reads output until it contains needle; false after timeout_ms or EOF. */
bool program_wait_output(program *p, const char *needle, int timeout_ms);
/* The port of the program's "listening on ... port N" line, waiting for it
 * up to 10 s; 0 when it does not come. */
unsigned program_port(program *p);
/* Waits for the program to end; its exit status, or -1 for a signal. */
int program_exit_status(program *p);
/* SIGTERM, then the exit status. */
int program_stop(program *p);

#endif
