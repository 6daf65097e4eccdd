/* The state of one link worker, shared by its connection attempts
 * (link_connect.h) and its running loop (link_worker.h). It belongs to the
 * worker thread alone. */
#ifndef ZELK_LINK_H
#define ZELK_LINK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "link/events.h"
#include "core/rate_limit.h"
#include "protocol.h"

#define ZELK_RXBUF_SIZE 65536
#define ZELK_PAYLOAD_MAX 4096

typedef struct zelk_link {
	uint8_t *rxbuf; /* ZELK_RXBUF_SIZE bytes, heap */
	size_t fill;    /* bytes held in rxbuf */
	uint8_t payload[ZELK_PAYLOAD_MAX];
	size_t payload_len;
	zelk_buf msg;                  /* handshake payloads; freed after each attempt */
	zelk_buf heartbeat;            /* UDP heartbeats and flushes; lives with the thread */
	int64_t last_tcp_heartbeat_ms; /* zelk_mono_ms, as the two below */
	int64_t last_udp_heartbeat_ms;
	int64_t last_control_rx_ms;

	/* Why the last attempt failed, or the link ended: the reason and the
	 * words for zelk show and the log (link_state.h). */
	enum zelk_link_state why;
	char why_detail[200];
	/* The current run of alike failures (link_state.h). */
	int run_reason;
	char run_detail[200];
	zelk_rate_limit run_log; /* the run's log lines */
	/* Whether the reflector takes what the node sends (control.h). */
	int outq_last;               /* bytes queued at the last look */
	int64_t outq_stuck_ms;       /* monotonic time since which none were taken, -1 */
	char node_info_problem[200]; /* what was last logged about the node description file */
} zelk_link;

#endif
