/* The per-channel record: one part for each owner, each declared beside
 * the unit that owns it (settings.h, counters.h, link_shared.h, rx_state.h,
 * tx_state.h, vox.h). The record's life (record.h), its listing (channel_table.h)
 * and the units that act on it have headers of their own.
 *
 * Threads that reach a record:
 *   W  the record's link worker (connect, running loop, back-off, parking);
 *   P  the PBX thread that runs the channel's callbacks. The PBX calls a
 *      channel's read and write callbacks (and indicate and set-option) one
 *      at a time, with the channel locked, whether the channel is serviced
 *      by a call's thread or by a bridge: so whatever only the callbacks
 *      touch needs no lock of its own, the playout clock included;
 *   C  an operator command thread.
 *
 * Lock order: zelk_channels_lock before tcp_lock, and before zelk_override_lock,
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
#include <pthread.h>
#include <stdint.h>

#include "core/zelk_host.h"

#include "core/counters.h"
#include "core/settings.h"
#include "chain/level_state.h"
#include "operator/history_state.h"
#include "link/link_shared.h"
#include "receive/rx_state.h"
#include "transmit/tx_state.h"

/* "No thread" for pthread_t, as the host's lock header spells it. */
#ifndef AST_PTHREADT_NULL
#define AST_PTHREADT_NULL ((pthread_t)-1)
#endif

/* A channel's label, "<section>-<8 hex digits>", and its name, "ZELK/"
 * and the label, each with its terminator. */
#define ZELK_LABEL_SIZE (ZELK_SECTION_SIZE + 9)
#define ZELK_CHAN_NAME_SIZE (5 + ZELK_LABEL_SIZE)

/* The PBX channel's descriptor slots: the receive wake, and the playout
 * timer. */
#define ZELK_FD_WAKE 0
#define ZELK_FD_TIMER 1

/* One requested ZELK channel: its section settings, its link to the
 * reflector and its audio state. Owned by the PBX channel (private data);
 * listed, not owned, by zelk_channels. Made by zelk_pvt_create and freed
 * only by zelk_pvt_destroy (record.h). */
typedef struct zelk_pvt {
	struct ast_channel *owner;           /* set by zelk_new */
	struct ast_module_user *module_user; /* taken when the PBX channel is made */

	/* The PBX channel's name, "ZELK/<section>-<8 hex digits>", unique per
	 * call, and what follows "ZELK/" in it, which every log line of the
	 * channel names: set before the worker starts, read-only after, so that
	 * any thread's manager events can name the channel. */
	char chan_name[ZELK_CHAN_NAME_SIZE];
	char label[ZELK_LABEL_SIZE];
	/* The number in the label, unique in the module's life: what tells a
	 * record from a later one at the same address. Read-only once set. */
	uint32_t serial;

	zelk_settings conf;             /* read-only once the worker starts */
	zelk_link_shared link;          /* the link's sockets, worker and talk group */
	zelk_transmission transmission; /* the node's own transmission; under tcp_lock */
	zelk_remote_talkers remote;     /* remote talkers; under tcp_lock */
	zelk_rx rx;                     /* receive playout */
	zelk_tx tx;                     /* transmit re-framing and encoding; P */
	zelk_vox vox;                   /* voice keying's look at each frame; P */
	zelk_dtmf dtmf;                 /* DTMF keying's digits; P */
	zelk_counters stats;            /* what the operator sees counted */
	zelk_levels levels;             /* the audio's levels: P meters, any thread reads */
	zelk_history history;           /* the last ten minutes; under zelk_channels_lock */

	/* The chains' processors (live_audio.h), P's; those built off the audio
	 * path: C posts under zelk_channels_lock and P takes; P retires, and
	 * W, C or the release frees what it retired. */
	struct zelk_proc *rx_proc;
	struct zelk_proc *tx_proc;
	std::atomic<struct zelk_proc *> rx_next;
	std::atomic<struct zelk_proc *> tx_next;
	std::atomic<struct zelk_proc *> retired;
	/* The override table's change (override.h) the posted processors
	 * follow, so that of two changes built at once the later one is kept;
	 * under zelk_channels_lock. */
	uint64_t override_generation;
} zelk_pvt;

#endif
