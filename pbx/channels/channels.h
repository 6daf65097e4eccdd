/* What the channels subsystem offers the host's other subsystems. */
#ifndef PBX_CHANNELS_H
#define PBX_CHANNELS_H

#include <stddef.h>

struct ast_channel;
struct ast_channel_tech;
struct ast_frame;
struct ast_module;

/* channel.cpp */
const struct ast_channel_tech *host_tech_find(const char *type);
/* Asks the technology of dial ("TECH/data") for a channel that can carry
 * what requestor carries (slin without one). The channel, with the
 * requester's reference, or null with a reason in err, and in *cause (when
 * not null) the cause the technology gave for refusing, or 0. */
struct ast_channel *host_channel_request(
		const char *dial, const struct ast_channel *requestor, int *cause, char *err, size_t errlen);
/* Drops the technologies a module left registered. */
void host_tech_drop_module(struct ast_module *mod);
/* Hangs up every channel that still counts a use of mod. */
void host_channel_hangup_module(struct ast_module *mod);
/* Hangs up through the technology once, and drops the host's listing. */
void host_channel_hangup(struct ast_channel *chan);
/* Sets or (peer null) clears the other party of the two-party bridge chan
 * is in, as ast_channel_bridge_peer reports it; the channel keeps a
 * reference to it while set. */
void host_channel_set_bridge_peer(struct ast_channel *chan, struct ast_channel *peer);
/* Technology callbacks, with the channel locked; -1 once it is hung up. */
int host_channel_tech_write(struct ast_channel *chan, struct ast_frame *f);
/* 0 when read returned a frame (released here), -1 for none. */
int host_channel_tech_read(struct ast_channel *chan);
/* The same with ast_channel_fdno set to fdno during the read; when copy is
 * given, it receives a copy of a frame other than a null frame (or null). */
int host_channel_tech_read_frame(struct ast_channel *chan, int fdno, struct ast_frame **copy);
int host_channel_tech_indicate(struct ast_channel *chan, int condition);
int host_channel_tech_indicate_data(struct ast_channel *chan, int condition, const void *data, size_t datalen);
/* -1 also when the technology has no such callback. */
int host_channel_tech_digit_begin(struct ast_channel *chan, char digit);
int host_channel_tech_digit_end(struct ast_channel *chan, char digit, unsigned int duration);
/* Answers through the technology (when it can) and sets the state up, as
 * ast_answer does; 0 at once when already up. */
int host_channel_answer(struct ast_channel *chan);
int host_channel_tech_call(struct ast_channel *chan, const char *addr, int timeout);
void host_channel_set_app(struct ast_channel *chan, const char *app);
/* Marks the channel that Dial called: listed with AppDial and not counted
 * as a call of its own. */
void host_channel_mark_dialed(struct ast_channel *chan);
/* Frames the technology queued, oldest first, linked through
 * frame_list.next; the queue is left empty. */
struct ast_frame *host_channel_dequeue(struct ast_channel *chan);
/* Descriptor that becomes readable when a frame is queued. */
int host_channel_alert_fd(struct ast_channel *chan);
int host_channel_answered(struct ast_channel *chan);
/* The channel of that name, with a new reference, or null. */
struct ast_channel *host_channel_find(const char *name);
/* Writes the "core show channels" listing. */
void host_channel_show(int fd);
/* Every listed channel, with new references; *count set. free() the array. */
struct ast_channel **host_channel_list(int *count);
/* Mark a channel for hangup by whoever drives it. */
void host_channel_softhangup(struct ast_channel *chan);
int host_channel_softhangup_requested(struct ast_channel *chan);

#endif
