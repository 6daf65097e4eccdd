/* Digits the PBX sends to the channel (a caller pressing keys): with DTMF
 * keying, dtmf_key opens a transmission and dtmf_unkey closes it; with
 * voice or DTMF keying, a digit's own audio is not transmitted. Runs on the
 * channel's PBX thread, which also writes its audio. */
#ifndef ZELK_DTMF_KEYING_H
#define ZELK_DTMF_KEYING_H

#include "core/zelk_pvt.h"

/* How long the digits of one sequence may take, first to last. */
#define ZELK_DTMF_SEQ_MS 3000

/* A digit starts: its audio goes out as silence until it ends. */
void zelk_dtmf_begin(zelk_pvt *p, char digit);

/* A digit ends: it joins the digits of the last ZELK_DTMF_SEQ_MS, and when
 * they end in the sequence that opens (while DTMF keying does not hold the
 * key) or closes (while it does), DTMF keying takes or lets go of the key. */
void zelk_dtmf_end(zelk_pvt *p, char digit);

#endif
