/* Where fuzz targets keep the files they rewrite on every run. A disk file
 * system flushes a truncated file when it is closed, which slows a target a
 * hundredfold; memory-backed /dev/shm does not. */
#ifndef FUZZ_SCRATCH_H
#define FUZZ_SCRATCH_H

#include <stdio.h>
#include <unistd.h>

/* Fills buf with "<dir>/<name>XXXXXX", ready for mkstemp or mkdtemp. */
static inline void fuzz_scratch_template(char *buf, size_t size, const char *name)
{
	const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
	snprintf(buf, size, "%s/%sXXXXXX", dir, name);
}

#endif
