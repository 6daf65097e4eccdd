/* A transmission to the reflector, from the PBX's radio key to its end:
 * TalkerStart on key, the hold after un-key, and TalkerStop with a UdpFlush
 * once the hold runs out. The PBX thread and the link worker both end
 * expired holds; every transition is tested, sent and recorded within one
 * holding of the record's tcp_lock, so the TalkerStop goes out once. */
#ifndef ZELK_TALKER_H
#define ZELK_TALKER_H

#include "zelk_pvt.h"

/* Who ends a transmission, which decides its log line. */
enum zelk_stop_cause { ZELK_STOP_UNKEY, ZELK_STOP_HOLD_EXPIRED, ZELK_STOP_WORKER_HOLD_EXPIRED };

/* The PBX keyed the radio: starts a transmission when the link is up, or
 * resumes the one whose hold is running. */
void zelk_talker_key(zelk_pvt *p);

/* The PBX un-keyed: holds the transmission open for tx_hold ms, or ends it
 * at once without a hold. */
void zelk_talker_unkey(zelk_pvt *p);

/* Ends the transmission when its hold has run out; cause says who looked. */
void zelk_talker_expire_hold(zelk_pvt *p, enum zelk_stop_cause cause);

/* The channel hangs up: sends the TalkerStop of a transmission still open,
 * without its UdpFlush, count or log line, as the link goes with it. */
void zelk_talker_end(zelk_pvt *p);

#endif
