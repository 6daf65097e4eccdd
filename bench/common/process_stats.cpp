/*
 * Takes the second statm field, a page count, and scales it by the page size.
 */
#include <stdio.h>
#include <unistd.h>

#include "process_stats.h"

long process_rss_kib(void)
{
	long pages = 0, resident = 0;
	FILE *f = fopen("/proc/self/statm", "r");
	if (f) {
		if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
			resident = 0;
		fclose(f);
	}
	return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
