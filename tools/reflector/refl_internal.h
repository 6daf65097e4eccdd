/* Records shared by the reflector's own files. Lock rule: every field of
 * refl_server and of its connections is read and written under
 * refl_server.lock, except those marked otherwise; the server thread never
 * blocks while holding it (all its sockets are non-blocking). */
#ifndef ZELK_REFL_INTERNAL_H
#define ZELK_REFL_INTERNAL_H

#include <pthread.h>
#include <time.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "protocol.h"
#include "reflector.h"

/* Where a connection stands in the exchange. */
enum refl_conn_state {
	REFL_AWAIT_PROTO_VER,
	REFL_AWAIT_AUTH_RESPONSE,
	REFL_RUNNING,
};

/* One control connection and the client behind it. Owned by the server's
 * connection list; only the server thread closes fd and frees the record. */
struct refl_conn {
	int id;
	int fd;
	int state;
	uint16_t client_id;
	int authenticated;
	char login[64];
	std::vector<uint8_t> challenge; /* as sent in AuthChallenge */
	std::vector<uint8_t> in;        /* received, not yet framed */
	std::vector<uint8_t> out;       /* queued for sending */
	size_t out_off;                 /* bytes of out already sent */
	int silent;                     /* fault: nothing more is queued */
	int deaf;                       /* fault: nothing more is read */
	int closing;                    /* close once out is sent */
	int kill;                       /* close at the next turn, unsent bytes dropped */
	int64_t last_rx_us;
	int64_t last_hb_us;
	int64_t last_hb_sent_us; /* any Heartbeat sent: periodic or an answer */
	int64_t next_byte_us;    /* trickle: earliest time of the next byte */
	uint32_t tg;
	int selected_once;
	std::vector<uint32_t> monitored;
	int talking;
	uint32_t talker_tg;
	char callsign[64];
	int has_node_info;
	std::string node_info;
	int udp_known;
	struct sockaddr_storage udp_addr;
	socklen_t udp_len;
	uint16_t tx_seq; /* the server's own datagram counter toward this client */
};

/* One recorded audio packet of the capture. */
struct refl_captured {
	int conn;
	uint16_t seq;
	std::vector<uint8_t> packet;
};

struct refl_user_rec {
	std::string login;
	std::string password;
};

struct refl_server {
	pthread_mutex_t lock;
	pthread_cond_t changed; /* broadcast on every event and state change */
	pthread_t thread;
	std::atomic<int> running;
	int wake[2]; /* any thread writes a byte; the server thread drains */

	int listen_fd; /* server thread only, -1 while not accepting */
	int udp_fd;    /* sendto from any thread under lock */
	struct sockaddr_storage bind_addr;
	socklen_t bind_len;
	uint16_t port;
	int want_accepting;      /* requested by refl_set_accepting */
	unsigned accept_request; /* bumped per request ... */
	unsigned accept_done;    /* ... and echoed by the server thread */
	int accept_result;

	std::vector<refl_user_rec> users;
	int heartbeat_ms;
	int idle_timeout_ms;
	size_t event_limit;
	refl_faults faults;
	std::vector<uint8_t> inject; /* faults.inject points here */
	void (*on_event)(const refl_event *ev, void *arg);
	void *on_event_arg;

	std::deque<refl_event> events;
	uint64_t event_base; /* index of events.front() */
	std::vector<refl_conn *> conns;
	int next_conn;
	uint16_t next_client_id;
	int64_t start_us; /* set once before the thread starts */

	int capturing;
	uint32_t capture_tg;
	std::vector<refl_captured> captured;

	struct refl_impair_state *impair; /* refl_impair.h; NULL: a perfect network */
};

/* Monotonic clock in microseconds. */
int64_t refl_clock_us(void);
/* Microseconds since the server started. */
int64_t refl_elapsed_us(const refl_server *r);
/* Monotonic deadline timeout_ms from now, for pthread_cond_timedwait on
 * refl_server.changed. */
struct timespec refl_deadline_after(int timeout_ms);
/* Wakes the server thread. */
void refl_wake(refl_server *r);

/* Appends one event (under lock) and tells waiters. */
void refl_log(refl_server *r, const refl_conn *c, int dir, int transport, uint16_t type, uint32_t tg, uint16_t seq,
		size_t size, const char *text);

/* Newest authenticated live connection of login, or NULL (under lock). */
refl_conn *refl_find(refl_server *r, const char *login);
/* Queues bytes for sending on c unless it is closing (under lock). */
void refl_queue_raw(refl_server *r, refl_conn *c, const uint8_t *bytes, size_t size);
/* Frames and queues one message and logs it as sent (under lock). */
void refl_queue_msg(refl_server *r, refl_conn *c, uint16_t type, const uint8_t *payload, size_t size, uint32_t tg,
		const char *text);
/* A TalkerStart or TalkerStop of from (NULL: the server's own player) to
 * every other node on tg or monitoring it (under lock). */
void refl_relay_talker(refl_server *r, const refl_conn *from, uint16_t type, uint32_t tg, const uint8_t *payload,
		size_t size, const char *callsign);
/* Sends one UdpAudio datagram to c's learnt address and logs it (under lock). */
int refl_send_audio(refl_server *r, refl_conn *c, uint16_t client_id, uint16_t seq, const uint8_t *packet, size_t size);

/* Applies the faults tied to a step of c's exchange; 1 when the
 * connection ends there (under lock). */
int refl_step_reached(refl_server *r, refl_conn *c, int step);
/* Closes c once what is queued has gone out; why goes to the log. */
void refl_close_after_flush(refl_server *r, refl_conn *c, const char *why);
/* Closes c at the server thread's next turn, dropping unsent bytes. */
void refl_kill_conn(refl_server *r, refl_conn *c, const char *why);
/* Handles every complete frame in c->in (server thread, under lock). */
void refl_handle_input(refl_server *r, refl_conn *c);
/* Handles one received datagram (server thread, under lock). */
void refl_handle_datagram(refl_server *r, const uint8_t *dgram, size_t size, const struct sockaddr_storage *from,
		socklen_t from_len);

/* Binds the listener and the UDP socket on one port (before the thread
 * starts); 0 or -1. */
int refl_bind(refl_server *r);
/* The server thread. */
void *refl_thread(void *arg);

#endif
