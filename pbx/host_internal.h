/* What the host's own files share; modules never see this. */
#ifndef PBX_HOST_INTERNAL_H
#define PBX_HOST_INTERNAL_H

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>

/* Directories of the running host; set before anything else starts. */
struct host_dirs {
	char config_file[PATH_MAX];
	char config_dir[PATH_MAX];
	char module_dir[PATH_MAX];
	char log_dir[PATH_MAX];
	char run_dir[PATH_MAX];
	char spool_dir[PATH_MAX];
	char varlib_dir[PATH_MAX];
	char data_dir[PATH_MAX];
};
extern struct host_dirs host_dirs;

/* clock.cpp */
void host_clock_advance_us(int64_t us);
int64_t host_clock_offset_us(void);
/* Monotonic milliseconds, for the host's own timers. */
int64_t host_mono_ms(void);

#endif
