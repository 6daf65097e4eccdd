/* Where fuzz targets keep the files they rewrite on every run. A disk file
 * system flushes a truncated file when it is closed, which slows a target a
 * hundredfold; memory-backed /dev/shm does not. */
#ifndef FUZZ_SCRATCH_H
#define FUZZ_SCRATCH_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Fills buf with "<dir>/<name>XXXXXX", ready for mkstemp or mkdtemp. */
static inline void fuzz_scratch_template(char *buf, size_t size, const char *name)
{
	const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
	snprintf(buf, size, "%s/%sXXXXXX", dir, name);
}

/* A scratch file that is already unlinked, so that nothing is left behind
 * even when the target crashes: fills path with a name that opens it and
 * returns its descriptor, or -1. */
static inline int fuzz_scratch_file(char *path, size_t size, const char *name)
{
	fuzz_scratch_template(path, size, name);
	int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	unlink(path);
	snprintf(path, size, "/proc/self/fd/%d", fd);
	return fd;
}

/* Replaces the scratch file's content; 0, or -1 when it cannot be written. */
static inline int fuzz_scratch_write(int fd, const void *data, size_t size)
{
	if (ftruncate(fd, 0) != 0)
		return -1;
	return size == 0 || pwrite(fd, data, size, 0) == (ssize_t)size ? 0 : -1;
}

#endif
