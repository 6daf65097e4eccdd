/* State and steps of one link worker, shared by the connection step and the
 * running loop. Everything here belongs to the worker thread alone. */
#ifndef ZELK_LINK_H
#define ZELK_LINK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <time.h>

#include "protocol.h"
#include "zelk_pvt.h"

#define ZELK_RXBUF_SIZE 65536
#define ZELK_PAYLOAD_MAX 4096

/* Nothing at all received on the control connection for this long ends the
 * connection: the reflector heartbeats, so silence means a dead peer. */
#define ZELK_LINK_SILENCE_MS 60000

typedef struct zelk_link {
	uint8_t *rxbuf;     /* ZELK_RXBUF_SIZE bytes, heap */
	size_t fill;        /* bytes held in rxbuf */
	uint16_t last_type; /* last type zelk_recv_msg delivered this attempt */
	uint8_t payload[ZELK_PAYLOAD_MAX];
	size_t payload_len;
	zelk_buf msg;       /* handshake payloads; freed after each attempt */
	zelk_buf heartbeat; /* UDP heartbeats and flushes; lives with the thread */
	struct timeval last_tcp_heartbeat;
	time_t last_udp_heartbeat;
	struct timespec last_control_rx; /* CLOCK_MONOTONIC */
} zelk_link;

/* First address of host:port for the socket type; false when none. */
bool zelk_resolve(const char *host, int port, int socktype, struct sockaddr_storage *addr, socklen_t *addr_len);

/* Next non-Heartbeat message of the handshake into l->payload (Heartbeats
 * are answered); false on timeout, close, a full buffer or an error. */
bool zelk_recv_msg(zelk_pvt *p, zelk_link *l, uint16_t *type);

/* True when the frame at the front of the receive buffer states a length
 * that no frame may have or that the buffer cannot hold. Such a frame never
 * completes, and waiting for the buffer to fill would leave the link deaf
 * for as long as the peer sends only small messages. */
bool zelk_frame_never_completes(const zelk_link *l);

/* Sends a Heartbeat on the control connection: every 10 s, and as the
 * answer to each Heartbeat that arrives. */
void zelk_send_heartbeat(zelk_pvt *p);

/* One connection attempt; true with `connected` set, false with every
 * socket of the attempt closed. */
bool worker_connect(zelk_pvt *p, zelk_link *l);

/* Queues the Opus packet of one audio datagram waiting on p->udp and wakes
 * the PBX side; anything else on the socket is dropped. */
void worker_queue_opus(zelk_pvt *p);

/* Writes the NodeInfo JSON text for callsign, merged with the node
 * description file at path, into out (out_size bytes). */
void zelk_node_info_json(const char *callsign, const char *path, char *out, size_t out_size);

/* Monotonic milliseconds between two readings. */
int64_t zelk_mono_ms_since(const struct timespec *then);

#endif
