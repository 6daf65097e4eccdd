/* Reading channels the way the PBX does: poll every descriptor that the
 * technology set and the channel's alert for queued frames, call the
 * technology's read once for each ready descriptor (ast_channel_fdno
 * naming it), and take what the channel has queued. */
#ifndef PBX_READER_H
#define PBX_READER_H

#include "core/host_api.h"

/* One channel's reading state; one thread uses it. */
struct host_reader {
	struct ast_channel *chan;
	/* Per slot, a descriptor poll reported closed: skipped until the slot
	 * holds another. */
	int closed[AST_MAX_FDS];
	/* Frames read and not yet taken, oldest first, linked through
	 * frame_list.next; whoever takes them frees them (ast_frfree). */
	struct ast_frame *frames;
	struct ast_frame *tail;
	/* The last poll's results per slot, and for the alert. */
	short revents[AST_MAX_FDS];
	short alert_revents;
};

void host_reader_init(struct host_reader *r, struct ast_channel *chan);
/* Waits up to timeout_ms (-1: no limit) until a descriptor of one of the
 * readers' channels is ready and notes which are. 0, or -1 when poll
 * fails. */
int host_readers_poll(struct host_reader *readers, int count, int timeout_ms);
/* Reads what the last poll found ready: the queued frames, then the
 * technology's read for each ready descriptor, then what that queued. A
 * technology read that returns null ends the channel as the PBX does: its
 * hangup is requested. */
void host_reader_read(struct host_reader *r);
/* Both, for every reader. */
int host_readers_wait(struct host_reader *readers, int count, int timeout_ms);
/* The frames read so far, oldest first; the reader is left empty. */
struct ast_frame *host_reader_take(struct host_reader *r);
/* Frees what is left. */
void host_reader_clear(struct host_reader *r);

#endif
