/* The audio processors a channel runs on, built away from the audio path
 * and handed to it ready: a builder (an operator command, or the request
 * that makes the channel) posts a processor into the direction's slot, and
 * the audio path takes it at its next frame with one atomic exchange. The
 * processor it leaves goes on the record's retired list, which the link
 * worker, the next command or the record's release frees, never the audio
 * path: freeing a processor unloads plug-ins.
 *
 * A processor built from an override carries the time it lapses and
 * the configured processor it lapses to, built with it; so the lapse takes
 * effect at the first frame past it, with nothing to build at that moment. */
#ifndef ZELK_LIVE_AUDIO_H
#define ZELK_LIVE_AUDIO_H

#include <stdint.h>

#include "core/zelk_pvt.h"

/* One built processor. */
typedef struct zelk_proc {
	zelk_audio audio;
	struct zelk_proc *fallback;     /* from an override: the configured one it lapses to; owned */
	int64_t expires_ms;             /* with fallback: when the override lapses, on zelk_mono_ms */
	struct zelk_proc *retired_next; /* link in the record's retired list */
} zelk_proc;

/* Builds a processor from cfg. With strict, a chain element that does not
 * load fails the build, as does a lack of memory; otherwise such an element
 * is left out, as when a channel is made. NULL on failure. */
zelk_proc *zelk_proc_build(const zelk_audio_cfg *cfg, int strict);

/* Frees a processor that no audio path holds, with its fallback; NULL is
 * ignored. */
void zelk_proc_free(zelk_proc *proc);

/* Hands proc to the direction (tx 0 or 1) of a listed record, for its next
 * frame, and returns the one posted earlier and not yet taken (or NULL),
 * which no audio path holds and the caller frees once it has let go of
 * the lock: freeing unloads plug-ins. The caller holds zelk_channels_lock,
 * so the record stays. */
zelk_proc *zelk_proc_post(zelk_pvt *p, int tx, zelk_proc *proc);

/* The audio path's step before running a direction's chain: takes a posted
 * processor, or the fallback of an override past its lapse, and returns the
 * processor to run. Never allocates or frees. */
zelk_audio *zelk_proc_frame(zelk_pvt *p, int tx);

/* Takes the processors the audio path has left, as a list linked through
 * retired_next, for zelk_proc_free_list. Any thread but the audio path's;
 * the record must stay while it runs. */
zelk_proc *zelk_proc_take_retired(zelk_pvt *p);

/* Frees every processor of a list linked through retired_next. */
void zelk_proc_free_list(zelk_proc *list);

/* Frees the processors the audio path has left: zelk_proc_take_retired,
 * then zelk_proc_free_list. */
void zelk_proc_reclaim(zelk_pvt *p);

/* Frees every processor of a record no other thread reaches any more. */
void zelk_proc_release(zelk_pvt *p);

#endif
