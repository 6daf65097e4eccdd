/* What a channel's link shares with the channel's other threads: its
 * sockets and worker, the talk group, the transmission that the node sends
 * (transmission.h) and the remote talkers it hears (remote_talker.h). tcp_lock
 * guards what is not an atomic word or said otherwise; the lock order is
 * stated with the record (zelk_pvt.h). */
#ifndef ZELK_LINK_SHARED_H
#define ZELK_LINK_SHARED_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include "core/zelk_host.h"

#include "core/rate_limit.h"
#include "core/settings.h"
#include "protocol.h"

typedef struct zelk_link_shared {
	pthread_t thread;                /* worker; AST_PTHREADT_NULL until started */
	std::atomic<int32_t> running;    /* cleared by zelk_worker_stop; W polls */
	int sock;                        /* TCP control; W opens/closes under tcp_lock */
	int udp;                         /* connected UDP; W opens/closes under tcp_lock */
	ast_mutex_t tcp_lock;            /* sock/udp replacement and foreign sends, tg state, talker state */
	std::atomic<int32_t> connected;  /* W writes under tcp_lock (transmission.h); P and C read */
	std::atomic<uint32_t> tg;        /* changed under tcp_lock (zelk_set_tg); read lock-free by zelk show */
	int32_t tg_dirty;                /* under tcp_lock: a SelectTG for tg is owed */
	int64_t tg_changed_ms;           /* under tcp_lock; zelk_mono_ms */
	std::atomic<int32_t> parked;     /* C writes; W reads */
	std::atomic<uint32_t> downs;     /* C counts each zelk down; W compares with downs_seen */
	uint32_t downs_seen;             /* W: the downs it has acted on */
	std::atomic<int32_t> retry_now;  /* C sets (zelk up); W clears: end the wait between attempts */
	std::atomic<uint16_t> client_id; /* written by W before connected is set */
	std::atomic<uint16_t> udp_seq;   /* take-and-increment: udp_seq.fetch_add(1) */
	int kick_fd;                     /* eventfd: any thread wakes W (link_wait.h) */

	std::atomic<int32_t> down_reason; /* enum zelk_link_state for zelk show; W writes */
	char down_detail[200];            /* under tcp_lock: zelk show's "down:" text */
	int64_t down_since_ms;            /* under tcp_lock; zelk_mono_ms */
	std::atomic<int32_t> send_failed; /* errno of a control send not taken whole, 0 none;
	                                     set under tcp_lock, cleared with a new sock */
	int32_t reported;                 /* W: what the last ZelkLink event said (link_state.h) */
	int64_t rx_audio_ms;              /* W only: zelk_mono_ms of the last audio datagram, 0 none */
} zelk_link_shared;

/* Bits of the transmission's keyed: who holds the key. */
#define ZELK_KEY_RADIO 1
#define ZELK_KEY_VOX 2
#define ZELK_KEY_DTMF 4

/* Where a link's transmission stands. */
enum zelk_tx_state {
	ZELK_TX_IDLE,      /* no transmission open */
	ZELK_TX_KEYED,     /* a transmission is open and keyed */
	ZELK_TX_HOLD,      /* the key is let go, the transmission held open */
	ZELK_TX_TIMED_OUT, /* cut by tx_timeout, the key not yet released */
};

/* The node's own transmission (transmission.h): its state and the key that
 * drives it change only by the transitions there, each tested, sent and
 * recorded within one holding of tcp_lock, so that P and W never both send
 * the TalkerStop. The deadlines are zelk_mono_ms times. */
typedef struct zelk_transmission {
	int32_t state;              /* enum zelk_tx_state; under tcp_lock; open (KEYED, HOLD) only while connected */
	std::atomic<uint8_t> keyed; /* ZELK_KEY_ bits; changed under tcp_lock by P's key and un-key and by either
	                               thread's end of voice keying's hang; C reads */
	int64_t hold_until_ms;      /* under tcp_lock: the hold ends (ZELK_TX_HOLD) */
	int64_t started_ms;         /* under tcp_lock: the open transmission's start, for tx_timeout */
	int64_t vox_until_ms;       /* under tcp_lock: voice keying's hang ends (with ZELK_KEY_VOX) */
	int32_t loop_refused;       /* under tcp_lock: the last start was refused by the loop guard (tx_limits.h) */

	zelk_buf datagram; /* P: the UdpAudio datagram being sent; keeps its room */
} zelk_transmission;

/* A remote node heard on the link's talk group (remote_talker.h). */
typedef struct zelk_heard {
	char callsign[32]; /* printable ASCII only; empty: nobody */
	uint32_t tg;       /* the talk group it talked on */
	int64_t at_ms;     /* zelk_mono_ms: start of the current talk, end of the last */
} zelk_heard;

/* Remote talks that ended, the newest last, for the page. */
#define ZELK_HEARD_LOG 8
typedef struct zelk_talk {
	char callsign[32];  /* printable ASCII only */
	uint32_t tg;        /* the talk group it talked on */
	int64_t started_ms; /* zelk_mono_ms */
	int64_t lasted_ms;
} zelk_talk;

/* Remote talkers, read by W from the reflector's TalkerStart and
 * TalkerStop; under tcp_lock, which also guards tg (remote_talker.h). */
typedef struct zelk_remote_talkers {
	zelk_heard talker;               /* on the selected talk group now */
	zelk_heard last;                 /* the last one whose talk ended */
	zelk_talk heard[ZELK_HEARD_LOG]; /* the last talks that ended: a ring */
	uint32_t heard_next;             /* where the next one goes */
	uint32_t heard_count;
	uint64_t talker_msgs;                    /* about the selected talk group */
	uint64_t monitor_msgs[ZELK_MAX_MONITOR]; /* per monitor_tgs entry (its first occurrence) */
	uint64_t other_msgs;                     /* about a group neither selected nor monitored */
	uint64_t malformed;                      /* dropped: not a talker message's layout */
	uint64_t silent_ends;                    /* remote talks ended without TalkerStop */
	zelk_rate_limit log;                     /* remote talker log lines */
	zelk_rate_limit events;                  /* RX ZelkTalker events */
} zelk_remote_talkers;

#endif
