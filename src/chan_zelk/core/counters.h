/* A channel's counts that the operator sees (zelk show, the manager's
 * status, the metrics): written by the thread that does what they count,
 * read by any without a lock. */
#ifndef ZELK_COUNTERS_H
#define ZELK_COUNTERS_H

#include <atomic>
#include <stdint.h>

typedef struct zelk_counters {
	/* Written by P (stops also by W). */
	std::atomic<uint64_t> txframes;
	std::atomic<uint64_t> txbadsize;
	std::atomic<int32_t> last_datalen;
	std::atomic<uint64_t> rxframes;
	std::atomic<uint64_t> starts;
	std::atomic<uint64_t> stops;

	/* Limits on what goes out (tx_limits.h). */
	std::atomic<uint64_t> tx_timeouts;      /* transmissions ended by tx_timeout */
	std::atomic<uint64_t> tx_loop_refusals; /* starts refused by the loop guard */
	std::atomic<uint64_t> tx_capped;        /* P writes: frames dropped by the real-time cap */

	/* W writes. */
	std::atomic<uint64_t> rx_bad_datagrams; /* audio datagrams oversized, truncated or malformed */
	std::atomic<uint64_t> link_ups;         /* each time the link comes up */
} zelk_counters;

#endif
