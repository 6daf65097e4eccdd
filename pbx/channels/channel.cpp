/* Channels and the technology registry. A channel is a host object with
 * its driver's private data, descriptor slots, formats, state and a frame
 * queue; the host lists every channel from allocation until hangup.
 * Technology callbacks run with the channel locked, as the real host calls
 * them; the frame queue has a lock of its own, so a driver may queue from
 * any thread whatever channel locks it holds. */
#include <string>
#include <strings.h>
#include <sys/eventfd.h>
#include <vector>

#include "core/host_api.h"
#include "channels/channels.h"
#include "core/core.h"

/* Frames beyond this many waiting are dropped, oldest first. */
#define QUEUE_MAX 1000

// Carries channels from dial string to teardown. host_channel_request picks a technology and calls
// its requester, and __ast_channel_alloc builds a channel that comes back locked and already
// listed. The host_channel_tech_* calls then go down into the driver, while frames come up through
// ast_queue_frame, which signals alert_fd, and leave in one batch through host_channel_dequeue.
// Hangup runs the driver's callback once and unlists the channel; the memory goes with the last
// reference. Allocation takes chan_list_lock with the channel lock held, so a channel must not be
// locked while the list lock is held.
struct ast_channel {
	char name[128];
	char context[80];
	char exten[80];
	char language[40];
	char app[64];
	const struct ast_channel_tech *tech;
	void *tech_pvt;
	// -1 marks an empty slot; the accessors load and store the slots atomically.
	int fds[AST_MAX_FDS];
	/* Under the channel lock: the slot whose descriptor woke the read in
	 * progress, -1 when none did. */
	int fdno;
	struct ast_format_cap *nativeformats;
	struct ast_format *readformat;
	struct ast_format *writeformat;
	struct ast_format *rawreadformat;
	struct ast_format *rawwriteformat;
	/* Atomics: read by any thread. */
	int state;
	// Set when an ANSWER control frame is queued. It is separate from state: host_channel_answer
	// moves state to up without setting this.
	int answered;
	// Set by a hangup request, by a queued HANGUP frame and by the hangup itself; nothing here
	// clears it again.
	int softhangup;
	/* Under the channel lock: set once the technology's hangup ran. */
	int hungup;
	/* Under the channel lock: a channel that Dial called, which runs no
	 * dial plan of its own and so is no call. */
	int dialed;
	// Guards qhead, qtail and qcount. It is taken without needing the channel lock.
	pthread_mutex_t qlock;
	struct ast_frame *qhead;
	struct ast_frame *qtail;
	int qcount;
	// A non-blocking eventfd. Writes add to its counter and one read clears the whole count, so
	// many queued frames cost the reader a single wake-up.
	int alert_fd;
	/* Under the channel lock: the other party of the two-party bridge the
	 * channel is in, holding a reference; null outside one. */
	struct ast_channel *bridge_peer;
};

// Pairs a technology with the module that was loading when it registered, so that what the module
// leaves behind can be found by owner.
struct tech_reg {
	const struct ast_channel_tech *tech;
	struct ast_module *mod;
};

static pthread_mutex_t tech_lock = PTHREAD_MUTEX_INITIALIZER;
static std::vector<tech_reg> techs;
static pthread_mutex_t chan_list_lock = PTHREAD_MUTEX_INITIALIZER;
/* Each listed channel holds one reference. */
static std::vector<struct ast_channel *> chan_list;

void host_channel_set_bridge_peer(struct ast_channel *chan, struct ast_channel *peer)
{
	struct ast_channel *old;

	// The new reference is taken before the pointer is published, so a reader that finds the peer
	// under the lock can count on it being alive.
	if (peer)
		ast_channel_ref(peer);
	ast_channel_lock(chan);
	old = chan->bridge_peer;
	chan->bridge_peer = peer;
	ast_channel_unlock(chan);
	// Released after the unlock: this may be the last reference, and the old peer's destructor
	// should not run under this channel's lock.
	if (old)
		ast_channel_unref(old);
}

// Runs when the last reference goes, so no other thread can reach the queue and it is walked
// without qlock.
static void channel_destroy(void *obj)
{
	struct ast_channel *chan = (struct ast_channel *)obj;
	struct ast_frame *f = chan->qhead;
	while (f) {
		// The link is read before the free, because the frame must not be touched afterwards.
		struct ast_frame *next = f->frame_list.next;
		ast_frfree(f);
		f = next;
	}
	// The descriptor is -1 when allocation failed at eventfd; this destructor runs on that path
	// too.
	if (chan->alert_fd >= 0)
		close(chan->alert_fd);
	ao2_cleanup(chan->nativeformats);
	ao2_cleanup(chan->readformat);
	ao2_cleanup(chan->writeformat);
	ao2_cleanup(chan->rawreadformat);
	ao2_cleanup(chan->rawwriteformat);
	pthread_mutex_destroy(&chan->qlock);
}

// Takes the new reference before dropping the old one, so setting the format a slot already holds
// cannot free it midway. A null format just empties the slot.
static void set_format(struct ast_format **slot, struct ast_format *format)
{
	if (format)
		ao2_ref(format, +1);
	ao2_cleanup(*slot);
	*slot = format;
}

static void unlist(struct ast_channel *chan)
{
	int found = 0;
	pthread_mutex_lock(&chan_list_lock);
	for (size_t i = 0; i < chan_list.size(); i++) {
		if (chan_list[i] == chan) {
			chan_list.erase(chan_list.begin() + (long)i);
			found = 1;
			break;
		}
	}
	pthread_mutex_unlock(&chan_list_lock);
	// The list's reference is dropped only if the channel was still listed, so a second hangup
	// does not release it twice. It happens outside chan_list_lock, so a destructor never runs
	// under that lock.
	if (found)
		ao2_ref(chan, -1);
}

// Compares types without regard to case and returns null when none matches. The loop needs no
// break because registration refuses a duplicate type. The pointer is borrowed from whoever
// registered it, and no reference keeps it valid after unregistering.
const struct ast_channel_tech *host_tech_find(const char *type)
{
	const struct ast_channel_tech *found = NULL;
	pthread_mutex_lock(&tech_lock);
	for (const tech_reg &r : techs)
		if (!strcasecmp(r.tech->type, type))
			found = r.tech;
	pthread_mutex_unlock(&tech_lock);
	return found;
}

void host_tech_drop_module(struct ast_module *mod)
{
	pthread_mutex_lock(&tech_lock);
	for (size_t i = 0; i < techs.size();) {
		if (techs[i].mod == mod) {
			ast_log(LOG_WARNING, "Module left channel type '%s' registered; removing it\n",
					techs[i].tech->type);
			techs.erase(techs.begin() + (long)i);
		} else {
			// The index moves on only when nothing was erased. With entries A, B, C and B at index
			// 1 removed, C slides into index 1 and has to be examined there.
			i++;
		}
	}
	pthread_mutex_unlock(&tech_lock);
}

struct ast_channel *host_channel_request(
		const char *dial, const struct ast_channel *requestor, int *cause_out, char *err, size_t errlen)
{
	const char *slash = strchr(dial, '/');
	if (cause_out)
		*cause_out = 0;
	// Both halves must be non-empty: "TECH/100" gives the type "TECH" and the data "100", while
	// "/100", "TECH/" and "TECH" are refused with the cause left at 0.
	if (!slash || slash == dial || !slash[1]) {
		snprintf(err, errlen, "Channel '%s' is not of the form TECH/data", dial);
		return NULL;
	}
	std::string type(dial, (size_t)(slash - dial));
	const struct ast_channel_tech *tech = host_tech_find(type.c_str());
	if (!tech || !tech->requester) {
		snprintf(err, errlen, "No channel type registered for '%s'", type.c_str());
		return NULL;
	}
	/* What the requestor carries, as the PBX asks for; slin for a call
	 * that nobody placed. */
	struct ast_format_cap *caps = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	const struct ast_format_cap *from = requestor ? requestor->nativeformats : NULL;
	int failed = !caps;
	// A null set counts as empty, so having no requestor and having a requestor without native
	// formats both end in the slin branch.
	if (!failed && ast_format_cap_count(from)) {
		for (int i = 0; i < (int)ast_format_cap_count(from); i++) {
			struct ast_format *format = ast_format_cap_get_format(from, i);
			// Errors accumulate over the loop, so one failed append fails the whole request
			// instead of offering a partial set. The get returned a new reference, released just
			// below, while the append keeps its own.
			failed |= ast_format_cap_append(caps, format, 0);
			ao2_ref(format, -1);
		}
	} else if (!failed) {
		failed = ast_format_cap_append(caps, ast_format_slin, 0);
	}
	if (failed) {
		ao2_cleanup(caps);
		snprintf(err, errlen, "Out of memory");
		return NULL;
	}
	int cause = 0;
	struct ast_channel *chan = tech->requester(tech->type, caps, NULL, requestor, slash + 1, &cause);
	// Our reference ends here, whether or not the requester produced a channel.
	ao2_ref(caps, -1);
	if (!chan) {
		snprintf(err, errlen, "Unable to request channel %s", dial);
		// The cause is passed on only for a refusal by the technology; on success the caller sees
		// 0.
		if (cause_out)
			*cause_out = cause;
	}
	return chan;
}

void host_channel_hangup(struct ast_channel *chan)
{
	ao2_lock(chan);
	if (!chan->hungup) {
		// Set before the callback runs, so the host_channel_tech_* wrappers refuse further work
		// from here on and a repeated hangup skips the driver.
		chan->hungup = 1;
		__atomic_store_n(&chan->softhangup, 1, __ATOMIC_SEQ_CST);
		if (chan->tech && chan->tech->hangup)
			chan->tech->hangup(chan);
		ast_verb(3, "Hungup '%s'\n", chan->name);
	}
	ao2_unlock(chan);
	// Done after the unlock, since dropping the list's reference may destroy the channel if the
	// caller holds none of its own.
	unlist(chan);
}

// Returns the driver's own result, or -1 when the channel is hung up or there is no such callback.
// The frame stays with the caller, as nothing here frees it.
int host_channel_tech_write(struct ast_channel *chan, struct ast_frame *f)
{
	int res = -1;
	ao2_lock(chan);
	if (!chan->hungup && chan->tech && chan->tech->write)
		res = chan->tech->write(chan, f);
	ao2_unlock(chan);
	return res;
}

int host_channel_tech_read(struct ast_channel *chan)
{
	return host_channel_tech_read_frame(chan, -1, NULL);
}

// Success means that read returned some frame. A null frame also gives 0 but leaves *copy null, so
// the caller must test both the result and the copy.
int host_channel_tech_read_frame(struct ast_channel *chan, int fdno, struct ast_frame **copy)
{
	int res = -1;
	if (copy)
		*copy = NULL;
	ao2_lock(chan);
	if (!chan->hungup && chan->tech && chan->tech->read) {
		chan->fdno = fdno;
		struct ast_frame *f = chan->tech->read(chan);
		// Put back to -1 so that a later look outside a read does not see a stale slot.
		chan->fdno = -1;
		if (f) {
			// The copy belongs to the caller. It is made before the driver's frame is released,
			// and it stays null if the duplication fails, with the result still 0.
			if (copy && f->frametype != AST_FRAME_NULL)
				*copy = ast_frdup(f);
			ast_frfree(f);
			res = 0;
		}
	}
	ao2_unlock(chan);
	return res;
}

int host_channel_tech_indicate(struct ast_channel *chan, int condition)
{
	return host_channel_tech_indicate_data(chan, condition, NULL, 0);
}

int host_channel_tech_indicate_data(struct ast_channel *chan, int condition, const void *data, size_t datalen)
{
	int res = -1;
	ao2_lock(chan);
	if (!chan->hungup && chan->tech && chan->tech->indicate)
		res = chan->tech->indicate(chan, condition, data, datalen);
	ao2_unlock(chan);
	return res;
}

int host_channel_tech_digit_begin(struct ast_channel *chan, char digit)
{
	int res = -1;
	ao2_lock(chan);
	if (!chan->hungup && chan->tech && chan->tech->send_digit_begin)
		res = chan->tech->send_digit_begin(chan, digit);
	ao2_unlock(chan);
	return res;
}

int host_channel_tech_digit_end(struct ast_channel *chan, char digit, unsigned int duration)
{
	int res = -1;
	ao2_lock(chan);
	if (!chan->hungup && chan->tech && chan->tech->send_digit_end)
		res = chan->tech->send_digit_end(chan, digit, duration);
	ao2_unlock(chan);
	return res;
}

int host_channel_answer(struct ast_channel *chan)
{
	int res = 0;
	ao2_lock(chan);
	if (chan->hungup) {
		res = -1;
	} else if (ast_channel_state(chan) != AST_STATE_UP) {
		if (chan->tech && chan->tech->answer)
			res = chan->tech->answer(chan);
		// A technology without an answer callback leaves res at 0 and so goes up at once; a
		// failing callback leaves the state as it was.
		if (!res)
			ast_setstate(chan, AST_STATE_UP);
	}
	ao2_unlock(chan);
	return res;
}

int host_channel_tech_call(struct ast_channel *chan, const char *addr, int timeout)
{
	int res = -1;
	ao2_lock(chan);
	if (!chan->hungup && chan->tech && chan->tech->call)
		res = chan->tech->call(chan, addr, timeout);
	ao2_unlock(chan);
	return res;
}

// Detaches the whole chain under qlock and hands it over; the caller then owns the frames and
// frees them. Null means that nothing was queued, which also happens when the wake-up came from
// host_channel_softhangup.
struct ast_frame *host_channel_dequeue(struct ast_channel *chan)
{
	pthread_mutex_lock(&chan->qlock);
	struct ast_frame *head = chan->qhead;
	chan->qhead = chan->qtail = NULL;
	chan->qcount = 0;
	uint64_t drain;
	// Clearing the counter under qlock pairs with the write in ast_queue_frame: a frame queued
	// later raises the alert afresh, and no signal is lost. EAGAIN only means that the counter was
	// already zero.
	if (read(chan->alert_fd, &drain, sizeof(drain)) < 0 && errno != EAGAIN)
		ast_log(LOG_WARNING, "Unable to read alert on '%s': %s\n", chan->name, strerror(errno));
	pthread_mutex_unlock(&chan->qlock);
	return head;
}

int host_channel_alert_fd(struct ast_channel *chan)
{
	return chan->alert_fd;
}

int host_channel_answered(struct ast_channel *chan)
{
	return __atomic_load_n(&chan->answered, __ATOMIC_SEQ_CST);
}

void host_channel_softhangup(struct ast_channel *chan)
{
	__atomic_store_n(&chan->softhangup, 1, __ATOMIC_SEQ_CST);
	// Wakes whoever waits on alert_fd even though no frame was queued, so the flag is noticed
	// without waiting for audio.
	uint64_t one = 1;
	if (write(chan->alert_fd, &one, sizeof(one)) < 0)
		ast_log(LOG_WARNING, "Unable to alert '%s': %s\n", chan->name, strerror(errno));
}

int host_channel_softhangup_requested(struct ast_channel *chan)
{
	return __atomic_load_n(&chan->softhangup, __ATOMIC_SEQ_CST);
}

void host_channel_mark_dialed(struct ast_channel *chan)
{
	ao2_lock(chan);
	chan->dialed = 1;
	ast_copy_string(chan->app, "AppDial((Outgoing Line))", sizeof(chan->app));
	ao2_unlock(chan);
}

void host_channel_set_app(struct ast_channel *chan, const char *app)
{
	ao2_lock(chan);
	ast_copy_string(chan->app, app, sizeof(chan->app));
	ao2_unlock(chan);
}

// Names are compared without case and without the channel lock, which works because a name is
// written before listing and not changed here afterwards. The reference is taken under the list
// lock, before a hangup can drop the list's own.
struct ast_channel *host_channel_find(const char *name)
{
	struct ast_channel *found = NULL;
	pthread_mutex_lock(&chan_list_lock);
	for (struct ast_channel *c : chan_list) {
		if (!strcasecmp(c->name, name)) {
			found = c;
			ao2_ref(found, +1);
			break;
		}
	}
	pthread_mutex_unlock(&chan_list_lock);
	return found;
}

struct ast_channel **host_channel_list(int *count)
{
	pthread_mutex_lock(&chan_list_lock);
	// One spare element keeps the request non-zero for an empty list, so null means that memory
	// ran out; the count is then 0.
	struct ast_channel **out = (struct ast_channel **)calloc(chan_list.size() + 1, sizeof(*out));
	*count = 0;
	if (out) {
		for (struct ast_channel *c : chan_list) {
			ao2_ref(c, +1);
			out[(*count)++] = c;
		}
	}
	pthread_mutex_unlock(&chan_list_lock);
	return out;
}

// Works from a snapshot of references, so the list lock is not held while channels are locked and
// output is written.
void host_channel_show(int fd)
{
	// Columns are cut as well as padded: "Dialing Offhook" is shown as "Dialing", just like the
	// plain dialing state, and "Pre-ring" as "Pre-rin".
	static const char *const format = "%-20.20s %-20.20s %-7.7s %-30.30s\n";
	int count = 0, calls = 0;
	struct ast_channel **list = host_channel_list(&count);
	ast_cli(fd, format, "Channel", "Location", "State", "Application(Data)");
	for (int i = 0; i < count; i++) {
		struct ast_channel *c = list[i];
		ao2_lock(c);
		// Channels that Dial called are listed but not counted: a caller bridged to one dialed
		// channel shows as 2 channels and 1 call.
		calls += !c->dialed;
		std::string location = std::string(c->exten) + "@" + c->context + ":1";
		ast_cli(fd, format, c->name, location.c_str(),
				ast_state2str((enum ast_channel_state)ast_channel_state(c)),
				c->app[0] ? c->app : "(None)");
		ao2_unlock(c);
		ao2_ref(c, -1);
	}
	free(list);
	ast_cli(fd, "%d active channel%s\n", count, ESS(count));
	ast_cli(fd, "%d active call%s\n", calls, ESS(calls));
}

extern "C" {

const char *ast_state2str(enum ast_channel_state state)
{
	switch (state) {
	case AST_STATE_DOWN:
		return "Down";
	case AST_STATE_RESERVED:
		return "Rsrvd";
	case AST_STATE_OFFHOOK:
		return "OffHook";
	case AST_STATE_DIALING:
		return "Dialing";
	case AST_STATE_RING:
		return "Ring";
	case AST_STATE_RINGING:
		return "Ringing";
	case AST_STATE_UP:
		return "Up";
	case AST_STATE_BUSY:
		return "Busy";
	case AST_STATE_DIALING_OFFHOOK:
		return "Dialing Offhook";
	case AST_STATE_PRERING:
		return "Pre-ring";
	default:
		return "Unknown";
	}
}

// Refuses a type that differs only in case from a registered one. The structure is not copied, so
// it must stay valid until it is unregistered.
int ast_channel_register(const struct ast_channel_tech *tech)
{
	pthread_mutex_lock(&tech_lock);
	for (const tech_reg &r : techs) {
		if (!strcasecmp(r.tech->type, tech->type)) {
			// Unlocked before logging, so the message is written without holding the registry.
			pthread_mutex_unlock(&tech_lock);
			ast_log(LOG_WARNING, "Already have a handler for type '%s'\n", tech->type);
			return -1;
		}
	}
	techs.push_back(tech_reg{ tech, host_loading_module });
	pthread_mutex_unlock(&tech_lock);
	ast_verb(5, "Registered channel type '%s' (%s)\n", tech->type, tech->description);
	return 0;
}

void ast_channel_unregister(const struct ast_channel_tech *tech)
{
	pthread_mutex_lock(&tech_lock);
	for (size_t i = 0; i < techs.size(); i++) {
		// Matches the pointer, not the type name, so a module whose registration was refused
		// cannot remove another's entry.
		if (techs[i].tech == tech) {
			techs.erase(techs.begin() + (long)i);
			break;
		}
	}
	pthread_mutex_unlock(&tech_lock);
}

// Returns the channel locked and with two references, one for the caller and one for the list. The
// caller finishes the setup and then unlocks. Fields not set here, such as the queue pointers and
// the formats, rely on the object starting out zeroed.
struct ast_channel *__ast_channel_alloc(int needqueue, int state, const char *cid_num, const char *cid_name,
		const char *acctcode, const char *exten, const char *context,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, enum ama_flags amaflag,
		struct ast_endpoint *endpoint, const char *file, int line, const char *function, const char *name_fmt,
		...)
{
	(void)needqueue;
	(void)cid_num;
	(void)cid_name;
	(void)acctcode;
	(void)assignedids;
	(void)requestor;
	(void)amaflag;
	(void)endpoint;
	struct ast_channel *chan = (struct ast_channel *)__ao2_alloc(
			sizeof(*chan), channel_destroy, AO2_ALLOC_OPT_LOCK_MUTEX, "", file, line, function);
	if (!chan)
		return NULL;
	pthread_mutex_init(&chan->qlock, NULL);
	chan->alert_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (chan->alert_fd < 0) {
		ast_log(__LOG_ERROR, file, line, function,
				"Channel allocation failed: Can't create alert pipe! Try increasing max file descriptors with ulimit -n\n");
		// The only reference so far, so this runs channel_destroy; the channel was not listed yet.
		ao2_ref(chan, -1);
		return NULL;
	}
	for (int i = 0; i < AST_MAX_FDS; i++)
		chan->fds[i] = -1;
	chan->fdno = -1;
	va_list ap;
	va_start(ap, name_fmt);
	// Longer names are cut to 127 characters.
	vsnprintf(chan->name, sizeof(chan->name), name_fmt, ap);
	va_end(ap);
	ast_copy_string(chan->exten, exten ? exten : "s", sizeof(chan->exten));
	ast_copy_string(chan->context, context ? context : "default", sizeof(chan->context));
	chan->state = state;
	// Locked before it is listed, so a thread that finds the channel and locks it waits until the
	// caller has finished setting it up.
	ao2_lock(chan);
	ao2_ref(chan, +1);
	pthread_mutex_lock(&chan_list_lock);
	chan_list.push_back(chan);
	pthread_mutex_unlock(&chan_list_lock);
	return chan;
}

// Queues a duplicate, so the caller keeps f and may reuse or free it at once. Returns -1 for a
// null argument or when the copy fails, and then neither the queue nor the flags change.
int ast_queue_frame(struct ast_channel *chan, struct ast_frame *f)
{
	if (!chan || !f)
		return -1;
	struct ast_frame *dup = ast_frdup(f);
	if (!dup)
		return -1;
	pthread_mutex_lock(&chan->qlock);
	// At the limit the oldest frame makes room, so the count stays at 1000. The tail needs no
	// repair, because 999 frames are still behind the removed head.
	if (chan->qcount >= QUEUE_MAX) {
		struct ast_frame *old = chan->qhead;
		chan->qhead = old->frame_list.next;
		chan->qcount--;
		ast_frfree(old);
		ast_log(LOG_WARNING, "Exceptionally long queue length queuing to %s\n", chan->name);
	}
	if (chan->qtail)
		chan->qtail->frame_list.next = dup;
	else
		chan->qhead = dup;
	chan->qtail = dup;
	chan->qcount++;
	// Answer and hangup are also kept as flags, so they remain known even if their frames are
	// later dropped from a full queue or not yet dequeued.
	if (f->frametype == AST_FRAME_CONTROL && f->subclass.integer == AST_CONTROL_ANSWER)
		__atomic_store_n(&chan->answered, 1, __ATOMIC_SEQ_CST);
	if (f->frametype == AST_FRAME_CONTROL && f->subclass.integer == AST_CONTROL_HANGUP)
		__atomic_store_n(&chan->softhangup, 1, __ATOMIC_SEQ_CST);
	uint64_t one = 1;
	if (write(chan->alert_fd, &one, sizeof(one)) < 0)
		ast_log(LOG_WARNING, "Unable to alert '%s': %s\n", chan->name, strerror(errno));
	pthread_mutex_unlock(&chan->qlock);
	return 0;
}

int ast_queue_control_data(
		struct ast_channel *chan, enum ast_control_frame_type control, const void *data, size_t datalen)
{
	// A stack frame is enough, because ast_queue_frame queues its own duplicate.
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_CONTROL;
	f.subclass.integer = control;
	f.data.ptr = (void *)data;
	f.datalen = (int)datalen;
	f.src = "ast_queue_control";
	return ast_queue_frame(chan, &f);
}

int ast_queue_control(struct ast_channel *chan, enum ast_control_frame_type control)
{
	return ast_queue_control_data(chan, control, NULL, 0);
}

int ast_queue_hangup(struct ast_channel *chan)
{
	return ast_queue_control(chan, AST_CONTROL_HANGUP);
}

int ast_setstate(struct ast_channel *chan, enum ast_channel_state state)
{
	// The exchange returns the previous state in one step, so a change is logged once even when
	// two threads set the same state.
	int old = __atomic_exchange_n(&chan->state, (int)state, __ATOMIC_SEQ_CST);
	if (old != (int)state)
		ast_verb(4, "Channel %s state %s -> %s\n", chan->name, ast_state2str((enum ast_channel_state)old),
				ast_state2str(state));
	return 0;
}

enum ast_channel_state ast_channel_state(const struct ast_channel *chan)
{
	return (enum ast_channel_state)__atomic_load_n(&chan->state, __ATOMIC_SEQ_CST);
}

const char *ast_channel_name(const struct ast_channel *chan)
{
	return chan->name;
}

const char *ast_channel_context(const struct ast_channel *chan)
{
	return chan->context;
}

void ast_channel_context_set(struct ast_channel *chan, const char *value)
{
	ast_copy_string(chan->context, value ? value : "", sizeof(chan->context));
}

const char *ast_channel_exten(const struct ast_channel *chan)
{
	return chan->exten;
}

void ast_channel_exten_set(struct ast_channel *chan, const char *value)
{
	ast_copy_string(chan->exten, value ? value : "", sizeof(chan->exten));
}

const char *ast_channel_language(const struct ast_channel *chan)
{
	return chan->language;
}

void ast_channel_language_set(struct ast_channel *chan, const char *value)
{
	ast_copy_string(chan->language, value ? value : "", sizeof(chan->language));
}

const struct ast_channel_tech *ast_channel_tech(const struct ast_channel *chan)
{
	return chan->tech;
}

void ast_channel_tech_set(struct ast_channel *chan, const struct ast_channel_tech *value)
{
	chan->tech = value;
}

// Returns a new reference, or null outside a bridge. Taking it under the lock keeps the peer alive
// if the bridge is cleared right afterwards; the caller must release it.
struct ast_channel *ast_channel_bridge_peer(struct ast_channel *chan)
{
	struct ast_channel *peer;

	ast_channel_lock(chan);
	peer = chan->bridge_peer;
	if (peer)
		ast_channel_ref(peer);
	ast_channel_unlock(chan);
	return peer;
}

void *ast_channel_tech_pvt(const struct ast_channel *chan)
{
	return chan->tech_pvt;
}

void ast_channel_tech_pvt_set(struct ast_channel *chan, void *value)
{
	chan->tech_pvt = value;
}

int ast_channel_fd(const struct ast_channel *chan, int which)
{
	// A slot out of range reads as -1, the same as an empty one; the setter ignores such a slot.
	return which >= 0 && which < AST_MAX_FDS ? __atomic_load_n(&chan->fds[which], __ATOMIC_SEQ_CST) : -1;
}

void ast_channel_internal_fd_set(struct ast_channel *chan, int which, int value)
{
	if (which >= 0 && which < AST_MAX_FDS)
		__atomic_store_n(&chan->fds[which], value, __ATOMIC_SEQ_CST);
}

void ast_channel_set_fd(struct ast_channel *chan, int which, int fd)
{
	ast_channel_internal_fd_set(chan, which, fd);
}

int ast_channel_fdno(const struct ast_channel *chan)
{
	return chan->fdno;
}

void ast_channel_fdno_set(struct ast_channel *chan, int value)
{
	chan->fdno = value;
}

// Returns a borrowed pointer, as the format getters below do: it holds only until the next set or
// the channel's end, unless the caller takes a reference.
struct ast_format_cap *ast_channel_nativeformats(const struct ast_channel *chan)
{
	return chan->nativeformats;
}

void ast_channel_nativeformats_set(struct ast_channel *chan, struct ast_format_cap *value)
{
	// Same order as in set_format: the new reference comes first, so passing the set already held
	// is harmless.
	if (value)
		ao2_ref(value, +1);
	ao2_cleanup(chan->nativeformats);
	chan->nativeformats = value;
}

struct ast_format *ast_channel_readformat(struct ast_channel *chan)
{
	return chan->readformat;
}

struct ast_format *ast_channel_writeformat(struct ast_channel *chan)
{
	return chan->writeformat;
}

struct ast_format *ast_channel_rawreadformat(struct ast_channel *chan)
{
	return chan->rawreadformat;
}

struct ast_format *ast_channel_rawwriteformat(struct ast_channel *chan)
{
	return chan->rawwriteformat;
}

void ast_channel_set_readformat(struct ast_channel *chan, struct ast_format *format)
{
	set_format(&chan->readformat, format);
}

void ast_channel_set_writeformat(struct ast_channel *chan, struct ast_format *format)
{
	set_format(&chan->writeformat, format);
}

void ast_channel_set_rawreadformat(struct ast_channel *chan, struct ast_format *format)
{
	set_format(&chan->rawreadformat, format);
}

void ast_channel_set_rawwriteformat(struct ast_channel *chan, struct ast_format *format)
{
	set_format(&chan->rawwriteformat, format);
}
}

// Each array entry carries a reference that is released after its hangup, so the channel outlives
// its own unlisting inside host_channel_hangup.
void host_channel_hangup_module(struct ast_module *mod)
{
	int count;
	struct ast_channel **chans = host_module_users(mod, &count);
	for (int i = 0; i < count; i++) {
		host_channel_hangup(chans[i]);
		ao2_ref(chans[i], -1);
	}
	free(chans);
}
