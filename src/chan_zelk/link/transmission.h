/* A transmission to the reflector, from its key to its end: TalkerStart
 * when something keys it, the hold once nothing holds the key any more, and
 * TalkerStop with a UdpFlush once the hold runs out. The PBX's radio key,
 * voice keying and DTMF keying each hold the key on their own (ZELK_KEY_
 * bits of the transmission's keyed).
 *
 * A transmission lives on one connection: the reflector knows a transmission only
 * from the TalkerStart it had on that connection. So a link that comes up
 * while the key is held opens one, a link that goes down ends the one open
 * (and its hold) with it, and audio goes out only while one is open and not
 * in its hold.
 *
 * The PBX thread and the link worker both end expired holds and hangs;
 * every transition, the link's coming up and going down included, is
 * tested, sent and recorded within one holding of the record's tcp_lock,
 * so that a key can never fall between the link's coming up and its
 * transmission's start, and the TalkerStop goes out once. */
#ifndef ZELK_TRANSMISSION_H
#define ZELK_TRANSMISSION_H

#include "core/zelk_pvt.h"

/* Who ends a transmission, which decides its log line. */
enum zelk_stop_cause {
	ZELK_STOP_UNKEY,
	ZELK_STOP_HOLD_EXPIRED,
	ZELK_STOP_WORKER_HOLD_EXPIRED,
	ZELK_STOP_TIMEOUT, /* tx_timeout: the key stays held, no new start until it is released */
};

/* source (a ZELK_KEY_ bit) takes the key: starts a transmission when the
 * link is up and none is open, or resumes the one whose hold is running.
 * Voice keying's hang starts with it. No transmission starts while a
 * time-out waits for the key's release, nor while the loop guard
 * (tx_limits.h) finds the bridged party on the same talk group. P only. */
void zelk_transmission_key(zelk_pvt *p, unsigned source);

/* source lets go of the key: once no source holds it, the transmission is
 * held open for tx_hold ms, or ended at once without a hold. */
void zelk_transmission_unkey(zelk_pvt *p, unsigned source);

/* Voice keying's look at one frame: 1 when voice keying holds the key, a
 * voice frame pushing the end of its hang out by vox_hang ms; 0 when it
 * does not. */
int zelk_transmission_vox_frame(zelk_pvt *p, int voice);

/* 1 while audio may go out on the link: a transmission is open on the
 * current connection and not in its hold. */
int zelk_transmission_sending(zelk_pvt *p);

/* Sends one encoded 20 ms frame as UdpAudio, when audio may still go out:
 * the test and the send are one step, so no frame reaches a connection
 * that came up since the frame was encoded without its TalkerStart. On the
 * PBX thread, whose datagram buffer it builds in. 1 when sent. */
int zelk_transmission_send_audio(zelk_pvt *p, const uint8_t *packet, size_t size);

/* The worker's link is up: counts it as connected and, when the key is
 * held, starts a transmission on it. */
void zelk_transmission_link_up(zelk_pvt *p);

/* The worker's link is down: counts it as not connected and ends the
 * transmission open on it, and its hold, without a TalkerStop, which the
 * dead connection cannot carry; the key stays as it is. */
void zelk_transmission_link_down(zelk_pvt *p);

/* Ends voice keying whose hang has run out, then the transmission whose
 * hold has, or that has lasted tx_timeout; cause says who looked. */
void zelk_transmission_expire_hold(zelk_pvt *p, enum zelk_stop_cause cause);

/* The channel hangs up: sends the TalkerStop of a transmission still open,
 * without its UdpFlush, count or log line, as the link goes with it. */
void zelk_transmission_end(zelk_pvt *p);

/* Where the link's transmission stands, as the manager and zelk show name
 * it (zelk_tx_state_name). Any thread. */
enum zelk_tx_state zelk_transmission_state(zelk_pvt *p);

#endif
