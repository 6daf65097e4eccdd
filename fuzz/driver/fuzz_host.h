/* One in-process stand-in host per fuzz target, reading its configuration
 * from a private temporary directory. */
#ifndef FUZZ_HOST_H
#define FUZZ_HOST_H

#include <stddef.h>

/* Starts the host on a fresh temporary directory, whose log file leads to
 * /dev/null so that millions of runs leave nothing behind; aborts when the
 * host cannot start. */
void fuzz_host_start(void);

/* The host's configuration directory. */
const char *fuzz_host_config_dir(void);

/* Replaces the file name in the configuration directory by size bytes of
 * data; aborts when it cannot be written. */
void fuzz_host_write_config(const char *name, const void *data, size_t size);

#endif
