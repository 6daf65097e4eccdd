/* Remote talkers: who talks on a link's selected talk group, as the
 * reflector's TalkerStart and TalkerStop about other nodes say, and who
 * talked last. The state is the record's rx_ fields, under tcp_lock, which
 * also guards the talk group they are about. */
#ifndef ZELK_REMOTE_TALKER_H
#define ZELK_REMOTE_TALKER_H

#include <stddef.h>
#include <stdint.h>

#include "core/zelk_pvt.h"

/* Reads a TalkerStart or TalkerStop payload: 1 with tg and the callsign
 * (printable, cut to capacity - 1) stored; 0 with nothing stored for a
 * payload too short for its talk group and callsign length, a callsign
 * longer than the payload, or an empty callsign. */
int zelk_read_talker(const uint8_t *payload, size_t size, uint32_t *tg, char *callsign, size_t capacity);

/* W: notes one message that arrived on the running link and sends the
 * events it caused; messages of other types are left alone. */
void zelk_remote_talker_msg(zelk_pvt *p, uint16_t type, const uint8_t *payload, size_t size);

/* The current remote talk ends without its TalkerStop, as the link leaves
 * the talk group or goes down: it becomes the last one heard and its RX
 * Stop is queued. The caller holds tcp_lock and flushes the events after
 * letting go of every lock. */
void zelk_remote_talker_end_locked(zelk_pvt *p);

/* W, at every turn of the running link: ends the remote talk that has had
 * no audio (nor its TalkerStop) for rx_hold plus a few seconds, with an RX
 * Stop whose Cause is "silence", and counts it. */
void zelk_remote_talker_check_silence(zelk_pvt *p);

/* zelk show's lines about the link's remote talkers. The caller holds
 * zelk_channels_lock. */
void zelk_remote_talker_show(int fd, zelk_pvt *p);

#endif
