/* A link's state as monitoring tools see it: one ZelkLink event each time
 * the link comes up, and each time it is down for another reason than the
 * one last reported, so that a reflector refusing every retry is reported
 * once. Run by the link worker alone, which owns link_reported. */
#ifndef ZELK_LINK_STATE_H
#define ZELK_LINK_STATE_H

#include "events.h"
#include "zelk_pvt.h"

/* The link is connected; it was down before. */
void zelk_link_state_up(zelk_pvt *p);

/* The link is down, or an attempt failed, for why; a hang-up or the
 * operator's hold, when in force, is the reason instead. The remote talk
 * in progress ends with it. */
void zelk_link_state_down(zelk_pvt *p, enum zelk_link_state why);

#endif
