/* The per-channel record: what every part of the driver reads and writes
 * about one channel. The record's life (record.h), its listing
 * (channel_table.h) and the units that act on it have headers of their own.
 *
 * Threads that reach a record:
 *   W  the record's link worker (connect, running loop, back-off, hold);
 *   P  the PBX thread that runs the channel's callbacks. The PBX calls a
 *      channel's read and write callbacks (and indicate and set-option) one
 *      at a time, with the channel locked, whether the channel is serviced
 *      by a call's thread or by a bridge: so whatever only the callbacks
 *      touch needs no lock of its own, the playout clock included;
 *   C  an operator command thread.
 *
 * Lock order: zelk_channels_lock before tcp_lock, and before zelk_ovr_lock,
 * which is never held with any other lock; zelk_channels_lock and tcp_lock
 * before the manager events' queue lock (events.h), which is taken last and
 * held for a copy only. The jitter buffer's own lock is never held together
 * with any other lock, and nothing takes zelk_channels_lock while holding a
 * record lock. All the driver's mutexes are the host's recursive mutexes.
 *
 * No lock of the driver is ever held across a call that waits for the
 * network: every send on the control and audio sockets is non-blocking, so
 * tcp_lock is held for moments only, whatever the reflector does, and a
 * command that takes it cannot be held up by a peer. Commands wake the
 * worker with a kick (link_wait.h); no thread but the worker touches its
 * sockets to do so.
 *
 * Fields that one thread writes and another polls without a lock are
 * std::atomic words; the record is zero-filled by calloc, which is a valid
 * initial state for them (value 0). */
#ifndef ZELK_PVT_H
#define ZELK_PVT_H

#include <atomic>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "core/zelk_host.h"

#include "audio.h"
#include "codec.h"
#include "jitter.h"
#include "core/log_limit.h"
#include "protocol.h"
#include "vad.h"

/* "No thread" for pthread_t, as the host's lock header spells it. */
#ifndef AST_PTHREADT_NULL
#define AST_PTHREADT_NULL ((pthread_t)-1)
#endif

#define ZELK_MAX_MONITOR 16

/* Longest reflector host name, with its terminator. */
#define ZELK_HOST_LEN 128

/* Longest section name, with its terminator: a longer one is refused. */
#define ZELK_SECTION_SIZE 80

/* A channel's label, "<section>-<8 hex digits>", and its name, "ZELK/"
 * and the label, each with its terminator. */
#define ZELK_LABEL_SIZE (ZELK_SECTION_SIZE + 9)
#define ZELK_CHAN_NAME_SIZE (5 + ZELK_LABEL_SIZE)

/* The PBX channel's descriptor slots: the wake pipe, and the playout timer. */
#define ZELK_FD_WAKE 0
#define ZELK_FD_TIMER 1

/* The state of the playout timer (rx_playout.h). */
enum zelk_rx_timer {
	/* Disarmed: nothing to play. */
	ZELK_RX_TIMER_OFF,
	/* Clocking playout, every 20 ms. */
	ZELK_RX_TIMER_RUN,
};

/* A remote node heard on the link's talk group (remote_talker.h). */
typedef struct zelk_heard {
	char callsign[32];  /* printable ASCII only; empty: nobody */
	uint32_t tg;        /* the talk group it talked on */
	struct timespec at; /* CLOCK_MONOTONIC: start of the current talk, end of the last */
} zelk_heard;

/* The value of `flags` that switches DTMF detection on received audio on. */
#define ZELK_FLAG_DTMF 2

/* What opens a transmission besides the PBX's radio key (tx_key). */
enum zelk_tx_key { ZELK_TX_KEY_RADIO, ZELK_TX_KEY_VOX, ZELK_TX_KEY_DTMF };
/* Voice keying's state, as zelk show names it. */
enum zelk_vox_state { ZELK_VOX_IDLE, ZELK_VOX_ATTACK, ZELK_VOX_TALKING, ZELK_VOX_HANG };
/* Bits of tx_keyed: who holds the key. */
#define ZELK_KEY_RADIO 1
#define ZELK_KEY_VOX 2
#define ZELK_KEY_DTMF 4

/* Most frames of voice that open a transmission: 200 ms. */
#define ZELK_VOX_ATTACK_MAX 10
/* Longest DTMF sequence of dtmf_key and dtmf_unkey, and the digits kept. */
#define ZELK_DTMF_SEQ_MAX 15

/* One requested ZELK channel: its section settings, its link to the
 * reflector and its audio state. Owned by the PBX channel (private data);
 * listed, not owned, by zelk_channels. Made by zelk_pvt_create and freed
 * only by zelk_pvt_destroy (record.h). */
typedef struct zelk_pvt {
	struct ast_channel *owner; /* set by zelk_new */

	/* Section settings: written before the worker starts, read-only after. */
	char name[ZELK_SECTION_SIZE]; /* section as zelk.conf writes it; commands find records by it */
	char host[ZELK_HOST_LEN];
	int32_t port;
	char login[64];     /* upper case */
	char password[128]; /* HMAC key; never logged or shown */
	char callsign[32];
	char node_info[PATH_MAX]; /* node description file, from [general] */

	std::atomic<uint32_t> tg; /* changed under tcp_lock (zelk_set_tg); read lock-free by zelk show */
	uint32_t default_tg;
	int32_t tg_timeout; /* seconds; 0 = no auto-revert */
	uint32_t monitor_tgs[ZELK_MAX_MONITOR];
	int32_t monitor_count;
	int32_t bitrate;
	int32_t jitter;     /* ms, 0..500: the floor of the playout delay */
	int32_t jitter_max; /* ms, jitter..500: its ceiling */
	int32_t tx_hold;    /* ms, 0..5000 */
	int32_t rx_hold;    /* ms, 0..2000 */
	float rx_gain;
	float tx_gain;
	int32_t rx_agc;
	int32_t tx_agc;
	zelk_audio_cfg rx_cfg;
	zelk_audio_cfg tx_cfg;

	pthread_t thread;                /* worker; AST_PTHREADT_NULL until started */
	std::atomic<int32_t> running;    /* cleared by zelk_worker_stop; W polls */
	int sock;                        /* TCP control; W opens/closes under tcp_lock */
	int udp;                         /* connected UDP; W opens/closes under tcp_lock */
	ast_mutex_t tcp_lock;            /* sock/udp replacement and foreign sends, tg state, talker state */
	std::atomic<int32_t> connected;  /* W writes under tcp_lock (talker.h); P and C read */
	int32_t tg_dirty;                /* under tcp_lock: a SelectTG for tg is owed */
	std::atomic<int32_t> oper_down;  /* C writes; W reads */
	std::atomic<uint32_t> downs;     /* C counts each zelk down; W compares with downs_seen */
	uint32_t downs_seen;             /* W: the downs it has acted on */
	std::atomic<int32_t> retry_now;  /* C sets (zelk up); W clears: end the wait between attempts */
	struct timeval tg_changed_at;    /* under tcp_lock; the wall clock */
	std::atomic<uint16_t> client_id; /* written by W before connected is set */
	std::atomic<uint16_t> udp_seq;   /* take-and-increment: udp_seq.fetch_add(1) */

	zelk_encoder *encoder; /* P */
	zelk_decoder *decoder; /* P */

	int wake_rd; /* non-blocking; the PBX channel's ZELK_FD_WAKE; P drains */
	int wake_wr; /* non-blocking; W writes one zero byte per packet the buffer took */

	/* Transmit talker state: change, test and send within one holding of
	 * tcp_lock, so that P and W never both send the TalkerStop. */
	std::atomic<uint8_t> tx_keyed; /* ZELK_KEY_ bits; P writes under tcp_lock, W clears VOX; C reads */
	int32_t talker_active;
	int32_t hold_pending;
	struct timeval hold_until;

	int32_t rx_hold_left;                /* P only */
	struct ast_dsp *dsp;                 /* P; may be absent */
	struct ast_module_user *module_user; /* taken when the PBX channel is made */
	uint32_t rx_hold_frames;             /* rx_hold / 20, 1..100 */
	struct zelk_proc *rx_proc;           /* P: the receive chain's processor (live_audio.h) */
	struct zelk_proc *tx_proc;           /* P: the transmit chain's */
	uint8_t flags;                       /* ZELK_FLAG_DTMF */

	/* Statistics: written by P (stops also by W), read by zelk show. */
	std::atomic<uint64_t> txframes;
	std::atomic<uint64_t> txbadsize;
	std::atomic<int32_t> last_datalen;
	std::atomic<uint64_t> rxframes;
	std::atomic<uint64_t> starts;
	std::atomic<uint64_t> stops;

	zelk_buf tx_datagram; /* P: the UdpAudio datagram being sent; keeps its room */

	/* Processors built off the audio path (live_audio.h): C posts under
	 * zelk_channels_lock and P takes; P retires, and W, C or the release
	 * frees what it retired. */
	std::atomic<struct zelk_proc *> rx_next;
	std::atomic<struct zelk_proc *> tx_next;
	std::atomic<struct zelk_proc *> retired;

	/* The PBX channel's name, "ZELK/<section>-<8 hex digits>", unique per
	 * call, and what follows "ZELK/" in it, which every log line of the
	 * channel names: set before the worker starts, read-only after, so that
	 * any thread's manager events can name the channel. */
	char chan_name[ZELK_CHAN_NAME_SIZE];
	char label[ZELK_LABEL_SIZE];
	int32_t link_reported; /* W: what the last ZelkLink event said (link_state.h) */

	/* Remote talkers, read by W from the reflector's TalkerStart and
	 * TalkerStop; under tcp_lock, which also guards tg (remote_talker.h). */
	zelk_heard rx_talker;                       /* on the selected talk group now */
	zelk_heard rx_last;                         /* the last one whose talk ended */
	uint64_t rx_talker_msgs;                    /* about the selected talk group */
	uint64_t rx_monitor_msgs[ZELK_MAX_MONITOR]; /* per monitor_tgs entry (its first occurrence) */
	uint64_t rx_other_msgs;                     /* about a group neither selected nor monitored */
	uint64_t rx_malformed;                      /* dropped: not a talker message's layout */

	/* Receive playout. The buffer has its own lock: W pushes, P takes
	 * steps, C reads its counts (fec and plc among them). */
	zelk_jitter *jitter_buf;
	int timer_fd;        /* the PBX channel's ZELK_FD_TIMER; owned by the record */
	int32_t timer_state; /* enum zelk_rx_timer; P */

	/* Transmit re-framing: P only, but for tx_framing, which zelk show reads. */
	struct ast_smoother *tx_smoother; /* 20 ms frames out of writes of any length */
	uint64_t tx_generation;           /* the value of starts when the smoother was last emptied */
	std::atomic<int32_t> tx_framing;  /* bytes of the last voice write that was not 20 ms; 0 none */

	/* Keying without a radio key: section settings, read-only after load. */
	int32_t tx_key;        /* enum zelk_tx_key */
	int32_t vox_threshold; /* dBFS, -90..0 */
	int32_t vox_attack;    /* ms, 20..200 */
	int32_t vox_hang;      /* ms, 0..5000 */
	char dtmf_key[ZELK_DTMF_SEQ_MAX + 1];
	char dtmf_unkey[ZELK_DTMF_SEQ_MAX + 1];

	/* Voice keying. P only, but for vox_state (written by P, and by W
	 * when the hang runs out, under tcp_lock but for P's idle and attack,
	 * which no other thread writes while VOX does not hold the key; read by
	 * zelk show) and vox_until (under tcp_lock). */
	zelk_vad vad;
	int32_t vox_attack_frames; /* vox_attack in 20 ms frames */
	int32_t vox_run;           /* voice frames in a row, VOX not keyed */
	int32_t vox_held;          /* of them, kept unsent in vox_attack_pcm */
	int16_t vox_attack_pcm[ZELK_VOX_ATTACK_MAX][ZELK_FRAME_SAMPLES];
	std::atomic<uint8_t> vox_state; /* enum zelk_vox_state */
	struct timeval vox_until;       /* the hang ends; under tcp_lock */

	/* DTMF keying: P only. */
	int32_t digit_active; /* a digit is in progress: its audio is muted */
	char dtmf_digits[ZELK_DTMF_SEQ_MAX];
	struct timeval dtmf_at[ZELK_DTMF_SEQ_MAX]; /* when each digit ended */
	int32_t dtmf_count;

	int kick_fd;                      /* eventfd: any thread wakes W (link_wait.h) */
	std::atomic<int32_t> down_reason; /* enum zelk_link_state for zelk show; W writes */
	char down_detail[200];            /* under tcp_lock: zelk show's "down:" text */
	int64_t down_since_ms;            /* under tcp_lock; zelk_mono_ms */
	std::atomic<int32_t> send_failed; /* errno of a control send not taken whole, 0 none;
	                                     set under tcp_lock, cleared with a new sock */
	int32_t channel_limit;            /* [general] max_channels, 0 none; read by zelk_list */

	/* Limits on what goes out (tx_limits.h). tx_timeout is a section
	 * setting, read-only after load; the talker fields are under tcp_lock
	 * like the rest of the talker state; the counts are read by zelk show. */
	int32_t tx_timeout;                     /* s, 0..86400; 0 none */
	struct timeval tx_started;              /* under tcp_lock: the open transmission's start */
	int32_t tx_timed_out;                   /* under tcp_lock: ended by tx_timeout, key not yet released */
	int32_t tx_loop_refused;                /* under tcp_lock: the last start was refused by the loop guard */
	std::atomic<uint64_t> tx_timeouts;      /* transmissions ended by tx_timeout */
	std::atomic<uint64_t> tx_loop_refusals; /* starts refused by the loop guard */
	int64_t tx_cap_next_ns;                 /* P: the real-time cap's next due time (tx_limits.h) */
	std::atomic<uint64_t> tx_capped;        /* P writes: frames dropped by the real-time cap */

	/* What the reflector sends that the link drops or cuts short (W writes,
	 * zelk show reads). */
	std::atomic<uint64_t> rx_bad_datagrams; /* audio datagrams oversized, truncated or malformed */
	int64_t rx_audio_ms;                    /* W only: zelk_mono_ms of the last audio datagram, 0 none */
	uint64_t rx_talker_silent_ends;         /* under tcp_lock: remote talks ended without TalkerStop */
	zelk_log_limit rx_talker_log;           /* under tcp_lock: remote talker log lines */
	std::atomic<uint64_t> link_ups;         /* W counts each time the link comes up; monitoring reads */
} zelk_pvt;

#endif
