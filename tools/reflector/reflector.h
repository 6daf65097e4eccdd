/* Test reflector: a small voice reflector server with fault injection, run
 * in-process by tests (its own thread) and as the program zelk-reflector.
 * Every function is thread-safe. Clients are named by their login; when one
 * login has several live connections, the newest authenticated one counts. */
#ifndef ZELK_REFLECTOR_H
#define ZELK_REFLECTOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One account that may log in. The strings are copied by refl_start. A
 * node's login matches it without regard to ASCII case (refl_same_login). */
typedef struct refl_user {
	const char *login;
	const char *password;
} refl_user;

/* Points of a connection's life at which a fault can strike. */
enum refl_step {
	REFL_STEP_NONE = 0,
	REFL_STEP_ACCEPT,         /* right after accept, before anything is read */
	REFL_STEP_PROTO_VER,      /* ProtoVer received, before the answer */
	REFL_STEP_AUTH_CHALLENGE, /* AuthChallenge sent */
	REFL_STEP_AUTH_RESPONSE,  /* AuthResponse received, before the answer */
	REFL_STEP_AUTH_OK,        /* AuthOk sent, before ServerInfo */
	REFL_STEP_SERVER_INFO,    /* ServerInfo sent */
	REFL_STEP_SELECT_TG,      /* first SelectTG received */
	REFL_STEP_TALKER_START,   /* a TalkerStart received: mid-call */
};

/* Fault modes; all-zero means a well-behaved server. Copied when set. */
typedef struct refl_faults {
	int silent_after_accept;          /* read and log, but never send anything */
	int error_on_proto_ver;           /* answer ProtoVer with Error, then close */
	int heartbeat_before_server_info; /* a Heartbeat between AuthOk and ServerInfo */
	int short_server_info;            /* ServerInfo payload of 3 bytes */
	int silent_after_auth_ok;         /* AuthOk, then nothing more is sent */
	int close_at;                     /* refl_step at which the connection closes (bytes already
	                                     queued still go out first); 0 never */
	int trickle_ms;                   /* above 0: each outgoing TCP byte alone, this many ms apart */
	int inject_at;                    /* refl_step at which the inject bytes go out raw; 0 never */
	const uint8_t *inject;            /* e.g. a frame of an unknown type, garbage, a bad length */
	size_t inject_size;
	uint16_t challenge_size;         /* challenge bytes in AuthChallenge; 0 = 20 (nodes take at most 64) */
	uint32_t challenge_frame_length; /* above 0: the AuthChallenge frame's length field says this and
	                                     its body (type, payload) is cut or zero-padded to match: below
	                                     the natural length the challenge is shorter than its own length
	                                     says; above ZELK_TCP_MAX_LEN no node takes the frame. The bytes
	                                     really go out: keep it within a few MiB */
	int deaf_at;                     /* refl_step from which the connection is never read again;
	                                    Heartbeats still go out and the idle timeout still ends it;
	                                    0 never */
	int deaf_flood;                  /* while deaf, Heartbeats go out as fast as the node takes them,
	                                     so that a node answering each fills its send buffer in moments */
	int heartbeats_unanswered;       /* the node's Heartbeats are read and logged, never answered */
} refl_faults;

/* One entry of the event log. */
typedef struct refl_event {
	uint64_t index;     /* position in the log, from 0, never reused */
	int64_t time_us;    /* monotonic microseconds since refl_start */
	int conn;           /* connection number, from 1, unique for the server's life */
	uint16_t client_id; /* assigned at AuthOk and sent in ServerInfo; 0 before */
	char login[64];     /* empty before AuthResponse */
	int dir;            /* enum refl_dir */
	int transport;      /* enum refl_transport */
	uint16_t type;      /* message or datagram type; enum refl_conn_event for REFL_CONN */
	uint32_t tg;        /* SelectTG, TalkerStart/Stop, UdpAudio: the talk group concerned */
	uint16_t seq;       /* datagrams: sequence number */
	size_t size;        /* TCP: payload size; UDP: whole datagram; UdpAudio: Opus packet size */
	char text[256];     /* callsign, login, NodeInfo text (cut), Error reason or a note */
} refl_event;

enum refl_dir { REFL_RX = 1, REFL_TX = 2 };
enum refl_transport { REFL_TCP = 1, REFL_UDP = 2, REFL_CONN = 3 };
/* Connection events (transport REFL_CONN; text says why). */
enum refl_conn_event {
	REFL_EV_ACCEPT = 1,
	REFL_EV_AUTH_OK,
	REFL_EV_AUTH_FAIL,
	REFL_EV_CLOSE,
	REFL_EV_UDP_LEARNT, /* first datagram of a client: its address is fixed */
	REFL_EV_UDP_DROP,   /* unknown client_id, foreign address or malformed */
	REFL_EV_INJECTED,   /* raw bytes queued by a test or a fault (size) */
	REFL_EV_DEAF,       /* fault: the connection is not read from now on */
};

/* Server settings. Zero values take the defaults noted. */
typedef struct refl_settings {
	const char *address; /* numeric IPv4/IPv6 address; NULL = "127.0.0.1" */
	uint16_t port;       /* TCP and UDP; 0 = a free one (see refl_port) */
	const refl_user *users;
	size_t user_count;
	int heartbeat_ms;    /* server Heartbeat interval; 0 = 10000 */
	int idle_timeout_ms; /* close a client silent this long; 0 = 60000 */
	size_t event_limit;  /* oldest events dropped beyond this; 0 = keep all */
	refl_faults faults;
	/* Called on the server thread for every event, with the server's lock
	 * held: it must not call back into refl_. NULL = none. */
	void (*on_event)(const refl_event *ev, void *arg);
	void *on_event_arg;
} refl_settings;

/* Snapshot of one client. */
typedef struct refl_client {
	int conn;
	uint16_t client_id;
	int authenticated; /* ServerInfo sent */
	uint32_t tg;       /* selected talk group; 0 none */
	uint32_t monitored[32];
	size_t monitored_count;
	int talking; /* between TalkerStart and TalkerStop */
	uint32_t talker_tg;
	char callsign[64]; /* from the last TalkerStart/TalkerStop */
	int udp_known;     /* UDP address learnt */
} refl_client;

/* Server handle; owns its thread, sockets and log. */
typedef struct refl_server refl_server;

/* NULL when the sockets cannot be bound or the thread cannot start. */
refl_server *refl_start(const refl_settings *settings);
/* Stops the thread, closes everything and frees the handle; NULL is fine. */
void refl_stop(refl_server *r);
/* The bound port (TCP and UDP). */
uint16_t refl_port(refl_server *r);
/* Microseconds since refl_start on the event log's clock. */
int64_t refl_now_us(refl_server *r);

/* Fault modes from now on, for new and live connections alike. */
void refl_set_faults(refl_server *r, const refl_faults *faults);
/* 0 closes the listening socket (connects are refused); 1 binds the same
 * port again. Live clients are untouched. 0 on success, -1 on failure. */
int refl_set_accepting(refl_server *r, int on);
/* Closes the connection of login, or every connection when login is NULL.
 * Number of connections closed. */
int refl_close_client(refl_server *r, const char *login);

/* Conditions for refl_wait_client. */
enum refl_wait {
	REFL_WAIT_CONNECTED = 1, /* authenticated (ServerInfo sent) on a connection
	                            numbered above value: after a reconnect, pass
	                            the old connection's number */
	REFL_WAIT_TG,            /* has selected the talk group value */
	REFL_WAIT_UDP,           /* UDP address learnt */
	REFL_WAIT_GONE,          /* no live connection of login */
};
/* 0 once the condition holds, -1 after timeout_ms. */
int refl_wait_client(refl_server *r, const char *login, int cond, uint32_t value, int timeout_ms);
/* 1 with a snapshot of login's current connection, 0 when there is none. */
int refl_client_get(refl_server *r, const char *login, refl_client *out);
/* 1 with the last NodeInfo text (cut to capacity - 1), 0 when none arrived. */
int refl_node_info(refl_server *r, const char *login, char *text, size_t capacity);

/* Event filter: a NULL login, and 0 in conn, dir, transport or type, match
 * all. Events before AuthResponse carry no login yet: match them by conn. */
typedef struct refl_match {
	const char *login;
	int conn;
	int dir;
	int transport;
	uint16_t type;
} refl_match;
/* Index that the next event will get: a starting point for waits. */
uint64_t refl_event_mark(refl_server *r);
/* Copies up to max events with index >= from that match (m may be NULL);
 * returns the number copied. */
size_t refl_events(refl_server *r, const refl_match *m, uint64_t from, refl_event *out, size_t max);
/* Number of events with index >= from that match. */
size_t refl_count(refl_server *r, const refl_match *m, uint64_t from);
/* Waits for the first matching event with index >= from; 0 and *out set
 * (out may be NULL), or -1 after timeout_ms. */
int refl_wait_event(refl_server *r, const refl_match *m, uint64_t from, int timeout_ms, refl_event *out);
/* One line describing the event, without a line feed. */
void refl_event_format(const refl_event *ev, char *line, size_t capacity);

/* Sends a UdpAudio datagram to login's learnt UDP address with the given
 * sequence number and packet (any size, even 0 or above 512). The header's
 * client_id is 0, as for audio the server itself originates. 0 or -1. */
int refl_inject_audio(refl_server *r, const char *login, uint16_t seq, const uint8_t *packet, size_t size);
/* Queues raw bytes on login's control connection. 0 or -1. */
int refl_inject_raw(refl_server *r, const char *login, const uint8_t *bytes, size_t size);
/* Queues one framed message. 0 or -1. */
int refl_inject_tcp(refl_server *r, const char *login, uint16_t type, const uint8_t *payload, size_t size);
/* Queues a frame whose length field is length_field (valid or not): the four
 * length bytes, then body_size bytes made of type (when body_size >= 2) and
 * zero filler. 0 or -1. */
int refl_inject_frame(refl_server *r, const char *login, uint32_t length_field, uint16_t type, size_t body_size);

/* Queues a TalkerStart or TalkerStop (type) of another node on login's
 * control connection, as a reflector relays them: talk group tg (any, not
 * only login's) and the callsign's size bytes exactly as given, so quotes,
 * CR, LF, NUL, non-ASCII bytes and over-long callsigns all go out. -1 when
 * there is no such client or size is above 65,535 (the length field's
 * limit). */
int refl_inject_talker(
		refl_server *r, const char *login, uint16_t type, uint32_t tg, const uint8_t *callsign, size_t size);
/* The same message with only the first keep bytes of its payload (keep
 * below 6 + size): a truncated talk group or length, or a callsign shorter
 * than its length says. The frame's own length matches what is sent. */
int refl_inject_talker_cut(refl_server *r, const char *login, uint16_t type, uint32_t tg, const uint8_t *callsign,
		size_t size, size_t keep);

/* How the network between the reflector and its clients treats the audio
 * the reflector sends, relayed or played, each datagram to each client on
 * its own; and the sender of played audio. All zero: a perfect network. */
typedef struct refl_impairment {
	double loss;        /* random loss, 0..1 */
	double burst_enter; /* bursty loss (Gilbert-Elliott): chance per datagram that a burst starts */
	double burst_leave; /* chance per datagram that it ends */
	double burst_loss;  /* loss within a burst; 0 = 1 (all) */
	int delay_ms;       /* fixed delay */
	int jitter_ms;      /* uniform delay of 0..jitter_ms on top */
	int jitter_tail_ms; /* heavy-tailed (Pareto, shape 1.5) delay of this scale on top, cut at 20 times it */
	double reorder;     /* chance that a datagram is held back 30 ms, behind its successor */
	int clock_ppm;      /* played audio's sender clock: above 0 runs fast, below 0 slow */
	int bitrate;        /* played audio's Opus bit rate; 0 = 16000 */
	unsigned seed;      /* of the draws; 0 = 1 */
} refl_impairment;

/* Sets the impairment for every datagram sent from now on (NULL: none). */
void refl_set_impairment(refl_server *r, const refl_impairment *imp);
/* Reads "key=value,key=value" (keys: loss, burst-enter, burst-leave,
 * burst-loss, delay-ms, jitter-ms, tail-ms, reorder, ppm, bitrate, seed;
 * the rest zero) into out. 0, or -1 with out untouched and a message in
 * err. */
int refl_impairment_parse(const char *text, refl_impairment *out, char *err, size_t err_capacity);

/* Plays an 8 kHz mono 16-bit PCM WAV file into talk group tg as 20 ms Opus
 * packets, paced in real time (by the sender clock of refl_impairment), to
 * every client that has tg selected, through the impaired network. Blocks
 * the caller until done. Packets sent per client, or -1 for an unreadable
 * or unsuitable file or an encoder failure. */
int refl_play_wav(refl_server *r, uint32_t tg, const char *path);
/* Plays a WAV file as refl_play_wav does, as the talker callsign: a
 * TalkerStart to every client on tg or monitoring it before the first
 * packet, a TalkerStop after the last. Ends early once *stop is nonzero
 * (read atomically before each packet; NULL: never). Packets sent per
 * client, or -1 with a message in err. */
int refl_play_talker(refl_server *r, uint32_t tg, const char *path, const char *callsign, const int *stop, char *err,
		size_t err_capacity);
/* 0 when path is a WAV file refl_play_wav can play; otherwise -1 with the
 * file's format, or why it cannot be read, in err. */
int refl_wav_check(const char *path, char *err, size_t err_capacity);
/* Clients that would hear audio played into tg now: logged in, with tg
 * selected and their UDP address learnt. */
int refl_tg_listeners(refl_server *r, uint32_t tg);
/* Starts recording the audio that clients send on tg (earlier recording of
 * any talk group is discarded). */
void refl_capture_start(refl_server *r, uint32_t tg);
/* Decodes what was recorded since refl_capture_start into an 8 kHz mono
 * 16-bit WAV file; lost packets are concealed. Frames written, or -1. */
int refl_capture_write_wav(refl_server *r, const char *path);
/* Of the packets recorded since refl_capture_start, counts the audible ones
 * (decoded in each sender's stream order, above about -50 dBFS) and, of
 * those, the ones whose in-band FEC data a fresh decoder turns into sound.
 * 0, or -1 when no decoder can be made. */
int refl_capture_fec(refl_server *r, int *audible, int *with_fec);

/* 1 when two logins are the same account: equal but for ASCII case. */
int refl_same_login(const char *a, const char *b);

/* Reads a user file: one "login password" pair per line, '#' starts a
 * comment. Fills a heap array the caller frees with refl_users_free.
 * Number of users, or -1 (with a message in err) on a bad file, one of
 * whose logins is given twice among them. */
int refl_users_load(const char *path, refl_user **users, char *err, size_t err_capacity);
void refl_users_free(refl_user *users, size_t count);

#ifdef __cplusplus
}
#endif

#endif
