/* Manager events about the driver's links, for monitoring tools: ZelkLink
 * (the link's state), ZelkTalkGroup (its talk group) and ZelkTalker (who
 * talks on it), each with the section and the PBX channel.
 *
 * An event is queued where its change is made, under whatever record lock
 * makes the change, and sent by zelk_events_flush once the thread holds no
 * lock of the driver: the host's manager may take its own locks, and a PBX
 * thread must never wait on a driver lock while it does. The queue is
 * module-wide and sent in order, so that a link's events arrive in the order
 * its changes were made even when two threads change it at once: a thread
 * that finds another one sending leaves its events to that one. */
#ifndef ZELK_EVENTS_H
#define ZELK_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "core/zelk_pvt.h"

/* What a ZelkLink event says: Connected, or Down with its reason. */
enum zelk_link_state {
	ZELK_LINK_UNREPORTED = 0, /* nothing said yet; never sent */
	ZELK_LINK_CONNECTED,
	ZELK_DOWN_LOGIN_REFUSED, /* the reflector answered the login with an Error */
	ZELK_DOWN_PROTOCOL,      /* a message the link cannot take */
	ZELK_DOWN_HEARTBEAT,     /* nothing received for 60 s */
	ZELK_DOWN_OPERATOR,      /* zelk down */
	ZELK_DOWN_HANGUP,        /* the channel hung up */
	ZELK_DOWN_LOST,          /* the reflector closed or went silent during the handshake */
	ZELK_DOWN_UNREACHABLE,   /* no address, or no connection to it */
};

/* Why a talk group changed: zelk settg, zelk revert, tg_timeout, zelk up. */
enum zelk_tg_cause { ZELK_TG_OPERATOR, ZELK_TG_REVERT, ZELK_TG_TIMEOUT, ZELK_TG_UP };

/* Whose transmission a ZelkTalker event is about. */
enum zelk_talk_dir { ZELK_TALK_RX, ZELK_TALK_TX };

/* The link's reflector as "host:port" ("[address]:port" for an IPv6
 * address), printable, into out (capacity bytes). */
void zelk_reflector_text(const zelk_pvt *p, char *out, size_t capacity);

/* Queue one event of the record's link. Any thread, under any driver lock
 * but the queue's own; text fields are made printable here. A full queue
 * drops its oldest event. */
void zelk_event_link(const zelk_pvt *p, enum zelk_link_state state);
void zelk_event_tg(const zelk_pvt *p, uint32_t tg, uint32_t previous, enum zelk_tg_cause cause);
void zelk_event_talker(const zelk_pvt *p, enum zelk_talk_dir dir, int start, uint32_t tg, const char *callsign);
/* A transmission's Stop that its un-key did not make, with the Cause field
 * "timeout" (tx_timeout) or "link" (the link went down during it). */
void zelk_event_talker_ended(
		const zelk_pvt *p, enum zelk_talk_dir dir, uint32_t tg, const char *callsign, const char *cause);
/* A remote talker's Start or Stop; a Stop that its TalkerStop did not end
 * has the Cause field "silence", and a Held field counts the remote
 * talker events of the link held back before this one (when any were). */
void zelk_event_remote_talker(
		const zelk_pvt *p, int start, uint32_t tg, const char *callsign, const char *cause, unsigned held);

/* Sends the queued events, oldest first, unless another thread is sending
 * them already. The caller holds no lock of the driver. */
void zelk_events_flush(void);

#endif
