/* Channels and channel technologies. A technology (driver) registers its
 * callbacks; the host creates and drives channels through them. The channel
 * record itself is the host's: drivers reach it through accessors. */
#ifndef ASTERISK_CHANNEL_H
#define ASTERISK_CHANNEL_H

#include <stddef.h>

#include "asterisk/astobj2.h"
#include "asterisk/channelstate.h"
#include "asterisk/format.h"
#include "asterisk/format_cap.h"
#include "asterisk/frame.h"
#include "asterisk/utils.h"

/* Defines how drivers and the host meet: a table of driver callbacks, an allocator wrapped in
   macros that add the caller's place, and functions that act on an opaque channel. A driver
   registers its table, creates a channel in its requester, and attaches the table and its private
   pointer. The host then calls the table, while the driver hands frames up by returning them from
   read or by queueing them. The allocator returns the channel locked, so its creator must unlock
   it. Locks and references go through the ao2 functions. */
struct ast_channel;
struct ast_endpoint;
struct ast_stream_topology;
struct ast_cc_config_params;
struct ast_msg_data;

/* File descriptor slots per channel that the host polls for the driver. */
#define AST_MAX_FDS 11

/* Ids requested for a new channel; null members let the host choose. */
struct ast_assigned_ids {
	const char *uniqueid;
	const char *uniqueid2;
};

/* These are alternatives, not bits to combine: AST_AMA_OMIT | AST_AMA_BILLING is 1 | 2 = 3, which
   equals AST_AMA_DOCUMENTATION. */
enum ama_flags {
	AST_AMA_NONE = 0,
	AST_AMA_OMIT,
	AST_AMA_BILLING,
	AST_AMA_DOCUMENTATION,
};

/* Every outcome except COMPLETE is negative, so a plain truth test cannot tell a failure from a
   request to retry; compare with the names. */
enum ast_bridge_result {
	AST_BRIDGE_COMPLETE = 0,
	AST_BRIDGE_FAILED = -1,
	AST_BRIDGE_FAILED_NOWARN = -2,
	AST_BRIDGE_RETRY = -3,
};

/* Technology properties. */
#define AST_CHAN_TP_WANTSJITTER (1 << 0)
/* Bits for the properties member; both jitter properties together give 1 | 2 = 3. */
#define AST_CHAN_TP_CREATESJITTER (1 << 1)

/* The cc_callback member receives a function of this type but no private_data, so the driver
   supplies that last argument itself. */
typedef void (*ast_cc_callback_fn)(struct ast_channel *chan, struct ast_cc_config_params *cc_params,
		const char *monitor_type, const char *const device_name, const char *const dialstring,
		void *private_data);

/* A channel technology: drivers fill it statically, in member order. */
struct ast_channel_tech {
	/* The const members, this one and the callbacks included, can only be set by the initializer;
	   capabilities and properties stay assignable in a table that is not itself const. */
	const char *const type;
	const char *const description;
	/* Formats the technology can carry; set by the driver while loaded. */
	struct ast_format_cap *capabilities;
	int properties;
	/* The new channel is the return value, and cause is a separate output. The requestor is const
	   here, so it may be consulted but not changed through this pointer. */
	struct ast_channel *(*const requester)(const char *type, struct ast_format_cap *cap,
			const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor,
			const char *addr, int *cause);
	struct ast_channel *(*const requester_with_stream_topology)(const char *type,
			struct ast_stream_topology *topology, const struct ast_assigned_ids *assignedids,
			const struct ast_channel *requestor, const char *addr, int *cause);
	int (*const devicestate)(const char *device_number);
	int (*const presencestate)(const char *presence_provider, char **subtype, char **message);
	int (*const send_digit_begin)(struct ast_channel *chan, char digit);
	/* A digit takes two calls; the duration comes with the second because it is known only once
	   the digit ends. */
	int (*const send_digit_end)(struct ast_channel *chan, char digit, unsigned int duration);
	int (*const call)(struct ast_channel *chan, const char *addr, int timeout);
	int (*const hangup)(struct ast_channel *chan);
	int (*const answer)(struct ast_channel *chan);
	int (*const answer_with_stream_topology)(struct ast_channel *chan, struct ast_stream_topology *topology);
	/* With nothing to deliver, a driver returns &ast_null_frame. A driver that polls several
	   descriptors asks ast_channel_fdno which one is ready. */
	struct ast_frame *(*const read)(struct ast_channel *chan);
	struct ast_frame *(*const read_stream)(struct ast_channel *chan);
	int (*const write)(struct ast_channel *chan, struct ast_frame *frame);
	int (*const write_stream)(struct ast_channel *chan, int stream_num, struct ast_frame *frame);
	int (*const send_text)(struct ast_channel *chan, const char *text);
	int (*const send_image)(struct ast_channel *chan, struct ast_frame *frame);
	int (*const send_html)(struct ast_channel *chan, int subclass, const char *data, int len);
	struct ast_frame *(*const exception)(struct ast_channel *chan);
	enum ast_bridge_result (*const early_bridge)(struct ast_channel *c0, struct ast_channel *c1);
	/* Mirrors ast_queue_control_data in the other direction: here the host gives the driver a
	   control number with datalen bytes of payload. */
	int (*const indicate)(struct ast_channel *c, int condition, const void *data, size_t datalen);
	/* A driver whose private data points back at its channel replaces oldchan with newchan here;
	   otherwise it would keep acting on the old channel. */
	int (*const fixup)(struct ast_channel *oldchan, struct ast_channel *newchan);
	int (*const setoption)(struct ast_channel *chan, int option, void *data, int datalen);
	/* Unlike setoption, datalen is a pointer, so the driver can report how many bytes it wrote
	   into data. */
	int (*const queryoption)(struct ast_channel *chan, int option, void *data, int *datalen);
	int (*const transfer)(struct ast_channel *chan, const char *newdest);
	int (*const write_video)(struct ast_channel *chan, struct ast_frame *frame);
	int (*const write_text)(struct ast_channel *chan, struct ast_frame *frame);
	/* The answer goes into the caller's buf, terminator included: a len of 80 leaves room for 79
	   characters. */
	int (*const func_channel_read)(
			struct ast_channel *chan, const char *function, char *data, char *buf, size_t len);
	int (*const func_channel_write)(struct ast_channel *chan, const char *function, char *data, const char *value);
	const char *(*const get_pvt_uniqueid)(struct ast_channel *chan);
	int (*const cc_callback)(struct ast_channel *inbound, const char *dest, ast_cc_callback_fn callback);
	int (*const execute_app)(struct ast_channel *chan, const char *app_name, const char *app_args);
	int (*const send_text_data)(struct ast_channel *chan, struct ast_msg_data *data);
};

/* 0 once registered; -1 when a technology of that type already is. */
int ast_channel_register(const struct ast_channel_tech *tech);
void ast_channel_unregister(const struct ast_channel_tech *tech);

/* A new channel, returned locked and holding one reference, or null. Its
 * name is made from name_fmt. */
struct ast_channel *__ast_channel_alloc(int needqueue, int state, const char *cid_num, const char *cid_name,
		const char *acctcode, const char *exten, const char *context,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, enum ama_flags amaflag,
		struct ast_endpoint *endpoint, const char *file, int line, const char *function, const char *name_fmt,
		...) __attribute__((format(printf, 15, 16)));

/* The name format and its values travel in the variable arguments, so at least the format must be
   given. It lands as argument 15 of the function, which is where the printf check looks for it. */
#define ast_channel_alloc(                                                                                           \
		needqueue, state, cid_num, cid_name, acctcode, exten, context, assignedids, requestor, amaflag, ...) \
	__ast_channel_alloc(needqueue, state, cid_num, cid_name, acctcode, exten, context, assignedids, requestor,   \
			amaflag, NULL, __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
#define ast_channel_alloc_with_endpoint(needqueue, state, cid_num, cid_name, acctcode, exten, context, assignedids, \
		requestor, amaflag, endpoint, ...)                                                                  \
	__ast_channel_alloc(needqueue, state, cid_num, cid_name, acctcode, exten, context, assignedids, requestor,  \
			amaflag, endpoint, __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)

/* The lock is recursive, so a thread that takes it twice must unlock it twice before another
   thread can enter. */
#define ast_channel_lock(chan) ao2_lock(chan)
#define ast_channel_unlock(chan) ao2_unlock(chan)
/* Does not wait, so a thread that already holds another lock can back off instead of risking a
   deadlock; the result must be checked. */
#define ast_channel_trylock(chan) ao2_trylock(chan)
/* The value is c itself, so a reference can be taken while assigning or passing it. The argument
   is expanded twice, so give a plain variable rather than a call. */
#define ast_channel_ref(c)      \
	({                      \
		ao2_ref(c, +1); \
		(c);            \
	})
/* Yields null so that chan = ast_channel_unref(chan) drops the reference and clears the variable
   in one step; a null chan is accepted. */
#define ast_channel_unref(c)                \
	({                                  \
		ao2_cleanup(c);             \
		(struct ast_channel *)NULL; \
	})

/* The host copies f (data included); the caller keeps its frame. 0 or -1. */
int ast_queue_frame(struct ast_channel *chan, struct ast_frame *f);
int ast_queue_control(struct ast_channel *chan, enum ast_control_frame_type control);
int ast_queue_control_data(
		struct ast_channel *chan, enum ast_control_frame_type control, const void *data, size_t datalen);
/* Asks the host to end the call; the driver's teardown comes later through its hangup callback, so
   the private data must stay usable until then. */
int ast_queue_hangup(struct ast_channel *chan);

int ast_setstate(struct ast_channel *chan, enum ast_channel_state state);
enum ast_channel_state ast_channel_state(const struct ast_channel *chan);

/* The text belongs to the channel, so copy it if it is needed after the channel is unlocked or
   released. */
const char *ast_channel_name(const struct ast_channel *chan);
const char *ast_channel_context(const struct ast_channel *chan);
void ast_channel_context_set(struct ast_channel *chan, const char *value);
const char *ast_channel_exten(const struct ast_channel *chan);
void ast_channel_exten_set(struct ast_channel *chan, const char *value);
const char *ast_channel_language(const struct ast_channel *chan);
void ast_channel_language_set(struct ast_channel *chan, const char *value);

const struct ast_channel_tech *ast_channel_tech(const struct ast_channel *chan);
/* The other channel of the two-party bridge chan is in, with a reference
 * the caller drops (ast_channel_unref); null when chan is in no bridge or
 * in one with more or fewer than two channels. */
struct ast_channel *ast_channel_bridge_peer(struct ast_channel *chan);
void ast_channel_tech_set(struct ast_channel *chan, const struct ast_channel_tech *value);
void *ast_channel_tech_pvt(const struct ast_channel *chan);
void ast_channel_tech_pvt_set(struct ast_channel *chan, void *value);

/* Valid slots run from 0 to AST_MAX_FDS - 1, that is 0 to 10; a descriptor of -1 marks an empty
   slot. */
int ast_channel_fd(const struct ast_channel *chan, int which);
void ast_channel_internal_fd_set(struct ast_channel *chan, int which, int value);
void ast_channel_set_fd(struct ast_channel *chan, int which, int fd);
/* During the technology's read: the descriptor slot whose readiness woke
 * it, or -1 when none did. */
int ast_channel_fdno(const struct ast_channel *chan);
void ast_channel_fdno_set(struct ast_channel *chan, int value);

/* Format setters take their own reference. */
struct ast_format_cap *ast_channel_nativeformats(const struct ast_channel *chan);
/* A creator still drops its own reference afterwards: a new set has count 1, this call makes it 2,
   and ao2_cleanup leaves the channel's 1. */
void ast_channel_nativeformats_set(struct ast_channel *chan, struct ast_format_cap *value);
struct ast_format *ast_channel_readformat(struct ast_channel *chan);
struct ast_format *ast_channel_writeformat(struct ast_channel *chan);
/* The raw formats are those the driver exchanges, while the plain ones are those the channel's
   user sees; the host translates where they differ. */
struct ast_format *ast_channel_rawreadformat(struct ast_channel *chan);
struct ast_format *ast_channel_rawwriteformat(struct ast_channel *chan);
void ast_channel_set_readformat(struct ast_channel *chan, struct ast_format *format);
void ast_channel_set_writeformat(struct ast_channel *chan, struct ast_format *format);
void ast_channel_set_rawreadformat(struct ast_channel *chan, struct ast_format *format);
void ast_channel_set_rawwriteformat(struct ast_channel *chan, struct ast_format *format);

#endif
