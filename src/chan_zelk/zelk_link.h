/* The state of one link worker, shared by its connection attempts
 * (link_connect.h) and its running loop (link_worker.h). It belongs to the
 * worker thread alone. */
#ifndef ZELK_LINK_H
#define ZELK_LINK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "events.h"
#include "protocol.h"

#define ZELK_RXBUF_SIZE 65536
#define ZELK_PAYLOAD_MAX 4096

typedef struct zelk_link {
	uint8_t *rxbuf;     /* ZELK_RXBUF_SIZE bytes, heap */
	size_t fill;        /* bytes held in rxbuf */
	uint16_t last_type; /* last type the handshake received this attempt */
	uint8_t payload[ZELK_PAYLOAD_MAX];
	size_t payload_len;
	zelk_buf msg;       /* handshake payloads; freed after each attempt */
	zelk_buf heartbeat; /* UDP heartbeats and flushes; lives with the thread */
	struct timeval last_tcp_heartbeat;
	time_t last_udp_heartbeat;
	struct timespec last_control_rx; /* CLOCK_MONOTONIC */
	enum zelk_link_state why;        /* why the last attempt failed */
} zelk_link;

#endif
