/* A channel record's life: made from its configuration section when a
 * channel is requested, destroyed when the channel hangs up. */
#ifndef ZELK_RECORD_H
#define ZELK_RECORD_H

#include "core/zelk_pvt.h"

/* Makes the record for dial data "<section>[/<tg>]": its settings from
 * zelk.conf, receive wake, playout timer, jitter buffer, codecs, transmit
 * smoother and DTMF detector; lists it and starts its link worker. NULL
 * after logging why, with everything it built freed and *cause set to the
 * AST_CAUSE_ the dial plan should see. */
zelk_pvt *zelk_pvt_create(const char *data, int *cause);

/* Stops the record's worker, unlists it and frees it with everything it
 * owns. */
void zelk_pvt_destroy(zelk_pvt *p);

#endif
