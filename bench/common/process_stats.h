/* Readings of the running process for the long measurements. */
#ifndef ZELK_BENCH_PROCESS_STATS_H
#define ZELK_BENCH_PROCESS_STATS_H

/* Resident memory in KiB, from /proc/self/statm; 0 when it cannot be read. */
long process_rss_kib(void);

#endif
