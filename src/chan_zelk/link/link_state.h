/* A link's state as zelk show, the log and monitoring tools see it. The
 * worker records every end of a link and every failed attempt here, once:
 *   - zelk show reads why the link is down and since when;
 *   - the log gets the first failure of a run of alike ones at once, then
 *     one line a minute while the run goes on, so that a reflector failing
 *     the same way at every retry cannot flood it;
 *   - one ZelkLink event goes out each time the link comes up, and each
 *     time it is down for another reason than the one last reported, so
 *     that a reflector refusing every retry is reported once.
 * Run by the link worker alone, which owns link.reported and the link's
 * run of failures. */
#ifndef ZELK_LINK_STATE_H
#define ZELK_LINK_STATE_H

#include <stddef.h>

#include "link/events.h"
#include "link/zelk_link.h"
#include "core/zelk_pvt.h"

/* Notes why a step failed, in words (printf form) for zelk show and the
 * log; false, for the step to return. */
bool zelk_link_failed(zelk_link *l, enum zelk_link_state why, const char *detail, ...)
		__attribute__((format(printf, 3, 4)));

/* Notes a connection that ended with errno err (0: closed), before the
 * handshake message named by before (NULL once the link is up); a reset
 * counts as the reflector's close, which it is. False. */
bool zelk_link_lost(zelk_link *l, int err, const char *before);

/* The link is connected; it was down before. */
void zelk_link_state_up(zelk_pvt *p);

/* The link is down, or an attempt failed, for l->why; a hang-up or the
 * operator's parking, when in force, is the reason instead, and is not logged
 * as a failure. The remote talk in progress ends with it. */
void zelk_link_state_down(zelk_pvt *p, zelk_link *l);

/* The link lasted: the next failure starts a new run and is logged at once. */
void zelk_link_run_over(zelk_link *l);

/* "<words> since <age>" for zelk show, or "" while the link is up or no
 * attempt has ended yet. Any thread. */
void zelk_link_down_text(zelk_pvt *p, char *out, size_t size);

#endif
