/* Calls: channels the host requests and calls the way "channel originate"
 * does, with a media endpoint. An automatic or listening call has a thread
 * that plays the PBX side: it polls every descriptor of the channel and
 * calls the technology's read, delivers what it read and what was queued
 * to the sink, and, when automatic, once the channel is answered
 * (AST_CONTROL_ANSWER queued) writes a 20 ms voice frame from the source
 * every 20 ms. Lock order: calls_lock before a call's lock, a call's lock
 * before the channel's. A call's lock is held around reading and frame
 * delivery, so that the thread and pbxhost_take_frames keep queue order;
 * technology code never takes it. */
#include <math.h>
#include <string>
#include <strings.h>
#include <vector>

#include "core/host_api.h"
#include "channels/channels.h"
#include "core/core.h"
#include "dialplan/dialplan.h"
#include "channels/reader.h"
#include "dialplan/wav.h"

// Runs outgoing calls from dialling to hangup. Samples come from the chosen source through
// fill_source and write_voice to the technology; frames coming back pass through deliver, which
// feeds the recording, the event log and the kept list. A listed call holds one reference for the
// list and, when started with keep, one for the caller, and the last release frees it. Whoever
// unlists a call drops the list's reference, and join_claimed makes sure that its thread is joined
// or detached once.
#define FRAME_SAMPLES 160
// Tied to FRAME_SAMPLES: 160 samples at 8000 per second last 20 ms.
#define FRAME_MS 20
/* A thread that fell this far behind restarts its schedule. */
#define LATE_RESYNC_MS 200
#define LISTEN_WAKE_MS 200

// SOURCE_SILENCE is also the state a finished recording or sample list falls back to.
enum source_kind { SOURCE_SILENCE, SOURCE_TONE, SOURCE_WAV, SOURCE_SAMPLES };

struct pbxhost_chan {
	struct ast_channel *chan;
	/* The descriptors the technology gave the channel's slots when it made
	 * it, which a test may wait on while the technology has taken one out
	 * of the PBX's poll. */
	int first_fds[AST_MAX_FDS];
	enum pbxhost_drive drive;
	/* Frames are kept for pbxhost_take_frames (in-process handles). */
	int keep;
	// Zero point of the millisecond times in the event log.
	int64_t started_ms;
	/* Under calls_lock. */
	int refs;
	// Set while the call is in calls. unlist clears it and returns 1 just that once, so the list's
	// reference is not dropped twice.
	int listed;
	int thread_started;
	/* The thread was detached or is being joined: nobody else joins. */
	int join_claimed;
	pthread_t thread;
	// Set and read atomically, so the thread can test it without taking calls_lock.
	int stop;
	/* Under lock: media endpoint and kept frames. */
	pthread_mutex_t lock;
	enum source_kind source;
	// Radians per sample. The phase carries over from frame to frame, so the tone runs on without
	// a jump at frame borders.
	double tone_step;
	double tone_phase;
	double tone_amp;
	FILE *source_wav;
	// Counted in bytes, not samples.
	uint32_t source_left;
	std::vector<int16_t> source_samples;
	size_t source_pos;
	FILE *sink_wav;
	uint32_t sink_bytes;
	FILE *sink_log;
	struct pbxhost_frame *kept;
	// Lets deliver append in arrival order without walking the list.
	struct pbxhost_frame *kept_tail;
	int kept_count;
};

static pthread_mutex_t calls_lock = PTHREAD_MUTEX_INITIALIZER;
static std::vector<struct pbxhost_chan *> calls;

// Returns NULL for a code without a name here, and deliver then logs the number.
static const char *control_name(int control)
{
	switch (control) {
	case AST_CONTROL_HANGUP:
		return "HANGUP";
	case AST_CONTROL_RINGING:
		return "RINGING";
	case AST_CONTROL_ANSWER:
		return "ANSWER";
	case AST_CONTROL_BUSY:
		return "BUSY";
	case AST_CONTROL_CONGESTION:
		return "CONGESTION";
	case AST_CONTROL_RADIO_KEY:
		return "RADIO_KEY";
	case AST_CONTROL_RADIO_UNKEY:
		return "RADIO_UNKEY";
	case AST_CONTROL_PROGRESS:
		return "PROGRESS";
	default:
		return NULL;
	}
}

/* Caller holds call->lock. */
static void close_source(struct pbxhost_chan *call)
{
	if (call->source_wav)
		fclose(call->source_wav);
	// Clearing the pointer lets this run again, as the source setters and the final release do,
	// without closing the file twice.
	call->source_wav = NULL;
	call->source_samples.clear();
	call->source_pos = 0;
	call->source = SOURCE_SILENCE;
}

/* Caller holds call->lock. */
static void close_sink(struct pbxhost_chan *call)
{
	if (call->sink_wav && wav_finish(call->sink_wav, call->sink_bytes))
		ast_log(LOG_WARNING, "Unable to finish the recording of %s\n", ast_channel_name(call->chan));
	call->sink_wav = NULL;
	call->sink_bytes = 0;
	if (call->sink_log)
		fclose(call->sink_log);
	call->sink_log = NULL;
}

/* Caller holds call->lock. */
static void fill_source(struct pbxhost_chan *call, int16_t *out)
{
	// Starting from zeros means that a source which runs out inside a frame is padded with
	// silence, and a full frame still goes out.
	memset(out, 0, FRAME_SAMPLES * sizeof(*out));
	switch (call->source) {
	case SOURCE_TONE:
		for (int i = 0; i < FRAME_SAMPLES; i++) {
			out[i] = (int16_t)lrint(call->tone_amp * sin(call->tone_phase));
			// Wrapping the phase keeps it small, so a long tone does not lose precision.
			call->tone_phase = fmod(call->tone_phase + call->tone_step, 2 * M_PI);
		}
		break;
	case SOURCE_WAV: {
		// With 100 bytes left, 50 samples are wanted, the other 110 stay zero and the source
		// closes. If the data ends exactly on a frame border, the next call reads nothing and
		// closes it then.
		size_t want = call->source_left < FRAME_SAMPLES * 2 ? call->source_left / 2 : FRAME_SAMPLES;
		size_t got = want ? fread(out, 2, want, call->source_wav) : 0;
		call->source_left -= (uint32_t)(got * 2);
		if (got < FRAME_SAMPLES)
			close_source(call);
		break;
	}
	case SOURCE_SAMPLES: {
		// The source closes as soon as source_pos reaches the size, so this unsigned difference
		// cannot wrap. 200 samples give one full frame, then 40 samples and 120 zeros.
		size_t n = call->source_samples.size() - call->source_pos;
		if (n > FRAME_SAMPLES)
			n = FRAME_SAMPLES;
		memcpy(out, call->source_samples.data() + call->source_pos, n * sizeof(*out));
		call->source_pos += n;
		if (call->source_pos >= call->source_samples.size())
			close_source(call);
		break;
	}
	case SOURCE_SILENCE:
		break;
	}
}

/* Caller holds call->lock. */
static void deliver(struct pbxhost_chan *call, const struct ast_frame *f)
{
	if (f->frametype == AST_FRAME_VOICE && call->sink_wav && f->datalen > 0 && f->data.ptr) {
		if (fwrite(f->data.ptr, 1, (size_t)f->datalen, call->sink_wav) == (size_t)f->datalen)
			call->sink_bytes += (uint32_t)f->datalen;
	}
	if (call->sink_log) {
		long ms = (long)(host_mono_ms() - call->started_ms);
		switch (f->frametype) {
		case AST_FRAME_VOICE:
			fprintf(call->sink_log, "%ld VOICE %s samples=%d bytes=%d\n", ms,
					ast_format_get_name(f->subclass.format), f->samples, f->datalen);
			break;
		case AST_FRAME_CONTROL: {
			const char *name = control_name(f->subclass.integer);
			if (name)
				fprintf(call->sink_log, "%ld CONTROL %s\n", ms, name);
			else
				fprintf(call->sink_log, "%ld CONTROL %d\n", ms, f->subclass.integer);
			break;
		}
		case AST_FRAME_DTMF_BEGIN:
		case AST_FRAME_DTMF_END:
			fprintf(call->sink_log, "%ld %s %c\n", ms,
					f->frametype == AST_FRAME_DTMF_BEGIN ? "DTMF_BEGIN" : "DTMF_END",
					f->subclass.integer);
			break;
		case AST_FRAME_NULL:
			fprintf(call->sink_log, "%ld NULL\n", ms);
			break;
		default:
			fprintf(call->sink_log, "%ld FRAME type=%d subclass=%d bytes=%d\n", ms, f->frametype,
					f->subclass.integer, f->datalen);
			break;
		}
		// Flushed after each frame so that the log can be followed while the call runs.
		fflush(call->sink_log);
	}
	if (!call->keep)
		return;
	// A copy is needed because deliver_all frees the frame next. Without memory the frame is
	// missing from the kept list, though the sinks already had it.
	struct pbxhost_frame *k = (struct pbxhost_frame *)calloc(1, sizeof(*k));
	if (!k)
		return;
	k->frametype = f->frametype;
	// For voice this field carries the sample rate; for other frames it is the frame's own integer
	// code.
	k->subclass = f->frametype == AST_FRAME_VOICE ? (int)ast_format_get_sample_rate(f->subclass.format)
						      : f->subclass.integer;
	k->samples = f->samples;
	// If this allocation fails the frame is still kept, with datalen 0 and no data.
	if (f->datalen > 0 && f->data.ptr && (k->data = (unsigned char *)malloc((size_t)f->datalen))) {
		memcpy(k->data, f->data.ptr, (size_t)f->datalen);
		k->datalen = f->datalen;
	}
	if (call->kept_tail)
		call->kept_tail->next = k;
	else
		call->kept = k;
	call->kept_tail = k;
	call->kept_count++;
}

/* Caller holds call->lock. Delivers and frees a list of frames. */
static void deliver_all(struct pbxhost_chan *call, struct ast_frame *f)
{
	while (f) {
		// Read before the frame is freed, since the link lives inside it.
		struct ast_frame *next = f->frame_list.next;
		deliver(call, f);
		ast_frfree(f);
		f = next;
	}
}

/* Moves every queued frame to the sink. */
static void pump(struct pbxhost_chan *call)
{
	pthread_mutex_lock(&call->lock);
	deliver_all(call, host_channel_dequeue(call->chan));
	pthread_mutex_unlock(&call->lock);
}

/* Writes count slin samples to the call's channel as one voice frame; the
 * samples follow AST_FRIENDLY_OFFSET bytes of room in the caller's buffer. */
static int write_voice(struct pbxhost_chan *call, int16_t *samples, int count)
{
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_VOICE;
	f.subclass.format = ast_format_slin;
	f.datalen = count * 2;
	f.samples = count;
	// Tells the technology how much room lies before the samples, so the caller's buffer must
	// really have it.
	f.offset = AST_FRIENDLY_OFFSET;
	f.data.ptr = samples;
	f.src = "pbxhost";
	return host_channel_tech_write(call->chan, &f);
}

// Sends the next 20 ms of the source. The call's lock covers only the filling and is released
// before the write, so a slow write does not hold up a change of source or pbxhost_take_frames.
// The buffer counts samples, hence half of the byte offset.
static int write_source_frame(struct pbxhost_chan *call)
{
	int16_t buf[AST_FRIENDLY_OFFSET / 2 + FRAME_SAMPLES];
	pthread_mutex_lock(&call->lock);
	fill_source(call, buf + AST_FRIENDLY_OFFSET / 2);
	pthread_mutex_unlock(&call->lock);
	return write_voice(call, buf + AST_FRIENDLY_OFFSET / 2, FRAME_SAMPLES);
}

// Drops one reference. The count changes under calls_lock, but the freeing happens after it is
// released: at zero the call is no longer listed, so host_call_find cannot hand it out again.
void host_call_release(struct pbxhost_chan *call)
{
	pthread_mutex_lock(&calls_lock);
	int left = --call->refs;
	pthread_mutex_unlock(&calls_lock);
	if (left)
		return;
	pthread_mutex_lock(&call->lock);
	close_source(call);
	close_sink(call);
	pbxhost_frames_free(call->kept);
	pthread_mutex_unlock(&call->lock);
	pthread_mutex_destroy(&call->lock);
	ao2_ref(call->chan, -1);
	delete call;
}

/* Caller holds calls_lock. */
static int unlist(struct pbxhost_chan *call)
{
	if (!call->listed)
		return 0;
	call->listed = 0;
	for (size_t i = 0; i < calls.size(); i++)
		if (calls[i] == call)
			calls.erase(calls.begin() + (long)i);
	return 1;
}

// Drives one call until it is stopped or hung up, then hangs up the channel and settles who cleans
// up. A call without a keeper detaches its own thread and drops the list's reference, unless
// host_call_end has already claimed the join.
static void *call_thread(void *arg)
{
	struct pbxhost_chan *call = (struct pbxhost_chan *)arg;
	struct ast_channel *chan = call->chan;
	int writes = call->drive == PBXHOST_AUTO;
	int64_t next = host_mono_ms() + FRAME_MS;
	struct host_reader reader;
	host_reader_init(&reader, chan);
	while (!__atomic_load_n(&call->stop, __ATOMIC_SEQ_CST) && !host_channel_softhangup_requested(chan)) {
		/* A hangup request alerts the channel, but pbxhost_take_frames may
		 * drain that alert first: a listener wakes now and then anyway. */
		int timeout = LISTEN_WAKE_MS;
		// An automatic call sleeps just until its next frame is due, and not at all when it is
		// late.
		if (writes) {
			int64_t left = next - host_mono_ms();
			timeout = left > 0 ? (int)left : 0;
		}
		if (host_readers_poll(&reader, 1, timeout) < 0)
			break;
		// The wait above runs without the lock, so others can take frames or change the sink
		// meanwhile.
		pthread_mutex_lock(&call->lock);
		host_reader_read(&reader);
		deliver_all(call, host_reader_take(&reader));
		pthread_mutex_unlock(&call->lock);
		int64_t now = host_mono_ms();
		if (writes && now >= next) {
			// Counting from next rather than now keeps the average pace: a frame due at 1000 and
			// handled at 1007 is followed by one at 1020. Handled at 1250, the schedule restarts
			// at 1270 instead of sending the backlog in a burst.
			next = now - next > LATE_RESYNC_MS ? now + FRAME_MS : next + FRAME_MS;
			// The schedule moves on before the answer too, so no backlog waits when the channel is
			// answered.
			if (host_channel_answered(chan))
				write_source_frame(call);
		}
	}
	// Frames still queued when the loop ended reach the sink before the hangup.
	pump(call);
	host_channel_hangup(chan);
	pthread_mutex_lock(&calls_lock);
	// With keep set the thread stays joinable, because the holder of the handle will end the call
	// and join it.
	int detach = !call->keep && !call->join_claimed;
	int drop = 0;
	if (detach) {
		call->join_claimed = 1;
		pthread_detach(pthread_self());
		drop = unlist(call);
	}
	pthread_mutex_unlock(&calls_lock);
	// Done after calls_lock is released, since host_call_release takes it. The call may be gone
	// afterwards.
	if (drop)
		host_call_release(call);
	return NULL;
}

// Requests and calls a channel, then lists the call and starts its thread unless the drive is
// manual. On failure it returns NULL with the reason in err. With keep the caller owns a reference
// and must end and release the call; without keep a threaded call may already be freed on return,
// so the result only tells success from failure.
struct pbxhost_chan *host_call_start(
		const char *dial, enum pbxhost_drive drive, int keep, int *cause, char *err, size_t errlen)
{
	struct ast_channel *chan = host_channel_request(dial, NULL, cause, err, errlen);
	if (!chan)
		return NULL;
	// The technology is called with the part after the slash: "100" for "Tech/100".
	const char *slash = strchr(dial, '/');
	/* The requester's reference is the call's. */
	if (host_channel_tech_call(chan, slash + 1, 30000)) {
		snprintf(err, errlen, "Unable to call channel %s", dial);
		host_channel_hangup(chan);
		ao2_ref(chan, -1);
		return NULL;
	}
	struct pbxhost_chan *call = new pbxhost_chan();
	call->chan = chan;
	for (int i = 0; i < AST_MAX_FDS; i++)
		call->first_fds[i] = ast_channel_fd(chan, i);
	call->drive = drive;
	call->keep = keep;
	call->started_ms = host_mono_ms();
	call->refs = keep ? 2 : 1;
	pthread_mutex_init(&call->lock, NULL);
	host_channel_set_app(chan,
			drive == PBXHOST_AUTO                     ? "(pbxhost media)"
					: drive == PBXHOST_LISTEN ? "(pbxhost listen)"
								  : "(pbxhost manual)");
	pthread_mutex_lock(&calls_lock);
	call->listed = 1;
	calls.push_back(call);
	/* Read under the lock: a call without a caller's reference may be
	 * gone as soon as its thread runs. */
	int started = 0, threaded = drive != PBXHOST_MANUAL;
	if (threaded) {
		// The new thread may run at once, but it needs calls_lock before it can detach or free the
		// call, so the thread fields are set by then.
		started = !ast_pthread_create_stack(&call->thread, NULL, call_thread, call, 0, __FILE__, __FUNCTION__,
				__LINE__, "call_thread");
		call->thread_started = started;
	}
	pthread_mutex_unlock(&calls_lock);
	if (threaded && !started) {
		snprintf(err, errlen, "Unable to start the media thread of %s", dial);
		// With no thread to join, this hangs up and drops the list's reference; a keeper's
		// reference has to go separately.
		host_call_end(call);
		if (keep)
			host_call_release(call);
		return NULL;
	}
	ast_verb(3, "Called %s\n", dial);
	return call;
}

// Ends a call from outside its thread, which it joins, so the call's own thread must not come
// here. The caller needs a reference if the call could otherwise go away. A later call finds
// nothing to unlist or join and does not release again.
void host_call_end(struct pbxhost_chan *call)
{
	pthread_mutex_lock(&calls_lock);
	int drop = unlist(call);
	int join = call->thread_started && !call->join_claimed;
	if (join)
		call->join_claimed = 1;
	pthread_mutex_unlock(&calls_lock);
	// Set before the hangup request, so a thread woken by that request already sees it.
	__atomic_store_n(&call->stop, 1, __ATOMIC_SEQ_CST);
	host_channel_softhangup(call->chan);
	if (join)
		pthread_join(call->thread, NULL);
	// A manual call has no thread, so its leftover frames are delivered here. For a threaded call
	// the hangup below follows the thread's own.
	pump(call);
	host_channel_hangup(call->chan);
	pthread_mutex_lock(&call->lock);
	// Closed now rather than at the last release, so the recording is finished even if a handle is
	// still held.
	close_sink(call);
	pthread_mutex_unlock(&call->lock);
	if (drop)
		host_call_release(call);
}

// Finds a listed call by channel name, in either case. The result carries a new reference, taken
// under the lock so that the call cannot vanish first; the caller must release it.
struct pbxhost_chan *host_call_find(const char *name)
{
	struct pbxhost_chan *found = NULL;
	pthread_mutex_lock(&calls_lock);
	for (struct pbxhost_chan *call : calls) {
		if (!strcasecmp(ast_channel_name(call->chan), name)) {
			found = call;
			found->refs++;
			break;
		}
	}
	pthread_mutex_unlock(&calls_lock);
	return found;
}

void host_call_hangup_module(struct ast_module *mod)
{
	// Calls are gathered with a reference each and ended afterwards, because host_call_end takes
	// calls_lock itself and changes the list. A null mod selects every listed call.
	std::vector<struct pbxhost_chan *> doomed;
	pthread_mutex_lock(&calls_lock);
	for (struct pbxhost_chan *call : calls) {
		if (!mod || host_module_uses_channel(mod, call->chan)) {
			call->refs++;
			doomed.push_back(call);
		}
	}
	pthread_mutex_unlock(&calls_lock);
	for (struct pbxhost_chan *call : doomed) {
		host_call_end(call);
		host_call_release(call);
	}
}

int host_call_source_wav(struct pbxhost_chan *call, const char *path, char *err, size_t errlen)
{
	uint32_t bytes = 0;
	// Opened before the old source is closed, so a bad path leaves the current source playing.
	FILE *f = wav_open_read(path, &bytes, err, errlen);
	if (!f)
		return -1;
	pthread_mutex_lock(&call->lock);
	close_source(call);
	call->source = SOURCE_WAV;
	call->source_wav = f;
	call->source_left = bytes;
	pthread_mutex_unlock(&call->lock);
	return 0;
}

// Replaces both sinks at once: a null path closes that sink without a successor, so setting just a
// recording ends a running event log. Both files are created first, and on failure the old sinks
// stay.
int host_call_sink(struct pbxhost_chan *call, const char *wav_path, const char *log_path, char *err, size_t errlen)
{
	FILE *wav = NULL, *log = NULL;
	if (wav_path && !(wav = wav_create(wav_path))) {
		snprintf(err, errlen, "Unable to create %s: %s", wav_path, strerror(errno));
		return -1;
	}
	if (log_path && !(log = fopen(log_path, "w"))) {
		snprintf(err, errlen, "Unable to create %s: %s", log_path, strerror(errno));
		if (wav)
			wav_finish(wav, 0);
		return -1;
	}
	pthread_mutex_lock(&call->lock);
	close_sink(call);
	call->sink_wav = wav;
	call->sink_log = log;
	pthread_mutex_unlock(&call->lock);
	return 0;
}

extern "C" {

struct pbxhost_chan *pbxhost_call(const char *dial, enum pbxhost_drive drive)
{
	return pbxhost_call_cause(dial, drive, NULL);
}

// The call is started with keep, so the handle stays valid until pbxhost_hangup, even after the
// far side has hung up.
struct pbxhost_chan *pbxhost_call_cause(const char *dial, enum pbxhost_drive drive, int *cause)
{
	char err[256];
	struct pbxhost_chan *call = host_call_start(dial, drive, 1, cause, err, sizeof(err));
	if (!call)
		ast_log(LOG_WARNING, "%s\n", err);
	return call;
}

void pbxhost_hangup(struct pbxhost_chan *c)
{
	if (!c)
		return;
	host_call_end(c);
	host_call_release(c);
}

// Adds no reference: the channel is borrowed from the handle.
struct ast_channel *pbxhost_chan_ast(struct pbxhost_chan *c)
{
	return c->chan;
}

int pbxhost_chan_first_fd(const struct pbxhost_chan *c, int slot)
{
	return slot >= 0 && slot < AST_MAX_FDS ? c->first_fds[slot] : -1;
}

const char *pbxhost_chan_name(const struct pbxhost_chan *c)
{
	return ast_channel_name(c->chan);
}

int pbxhost_chan_gone(struct pbxhost_chan *c)
{
	return host_channel_softhangup_requested(c->chan);
}

// A requested hangup hides the channel's own state behind -1.
int pbxhost_chan_state(struct pbxhost_chan *c)
{
	return pbxhost_chan_gone(c) ? -1 : (int)ast_channel_state(c->chan);
}

int pbxhost_chan_answered(struct pbxhost_chan *c)
{
	return host_channel_answered(c->chan);
}

int pbxhost_indicate(struct pbxhost_chan *c, int condition)
{
	return host_channel_tech_indicate(c->chan, condition);
}

int pbxhost_digit_begin(struct pbxhost_chan *c, char digit)
{
	return host_channel_tech_digit_begin(c->chan, digit);
}

int pbxhost_digit_end(struct pbxhost_chan *c, char digit, unsigned int duration_ms)
{
	return host_channel_tech_digit_end(c->chan, digit, duration_ms);
}

int pbxhost_source_silence(struct pbxhost_chan *c)
{
	pthread_mutex_lock(&c->lock);
	close_source(c);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

int pbxhost_source_tone(struct pbxhost_chan *c, double hz, double dbfs)
{
	// 4000 Hz is half the sample rate, the limit of what the samples can carry, and 0 dBFS is full
	// scale.
	if (hz <= 0 || hz >= 4000 || dbfs > 0)
		return -1;
	pthread_mutex_lock(&c->lock);
	close_source(c);
	c->source = SOURCE_TONE;
	// 1000 Hz advances an eighth of a turn per sample. At -20 dBFS the amplitude below is a tenth
	// of full scale, about 3277.
	c->tone_step = 2 * M_PI * hz / 8000.0;
	c->tone_phase = 0;
	c->tone_amp = 32767.0 * pow(10.0, dbfs / 20.0);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

int pbxhost_source_wav(struct pbxhost_chan *c, const char *path)
{
	char err[256];
	if (host_call_source_wav(c, path, err, sizeof(err))) {
		ast_log(LOG_WARNING, "%s\n", err);
		return -1;
	}
	return 0;
}

int pbxhost_source_samples(struct pbxhost_chan *c, const int16_t *samples, size_t count)
{
	pthread_mutex_lock(&c->lock);
	close_source(c);
	// Copied, so the caller may free its samples at once.
	c->source_samples.assign(samples, samples + count);
	c->source = count ? SOURCE_SAMPLES : SOURCE_SILENCE;
	pthread_mutex_unlock(&c->lock);
	return 0;
}

int pbxhost_sink_wav(struct pbxhost_chan *c, const char *path)
{
	char err[256];
	if (host_call_sink(c, path, NULL, err, sizeof(err))) {
		ast_log(LOG_WARNING, "%s\n", err);
		return -1;
	}
	return 0;
}

int pbxhost_write_voice(struct pbxhost_chan *c, const int16_t *samples, int count)
{
	if (count < 0 || count > 8000)
		return -1;
	// The samples are copied behind the free room that write_voice announces, which the caller's
	// array does not have.
	std::vector<int16_t> buf((size_t)(AST_FRIENDLY_OFFSET / 2 + count));
	memcpy(buf.data() + AST_FRIENDLY_OFFSET / 2, samples, (size_t)count * sizeof(*samples));
	return write_voice(c, buf.data() + AST_FRIENDLY_OFFSET / 2, count);
}

int pbxhost_write_frame(struct pbxhost_chan *c, struct ast_frame *f)
{
	return host_channel_tech_write(c->chan, f);
}

int pbxhost_read(struct pbxhost_chan *c)
{
	return host_channel_tech_read(c->chan);
}

// Hands over the kept frames, oldest first, or NULL if there are none; the caller frees them with
// pbxhost_frames_free. Pumping first picks up what is still queued, which a manual call depends
// on.
struct pbxhost_frame *pbxhost_take_frames(struct pbxhost_chan *c)
{
	pump(c);
	pthread_mutex_lock(&c->lock);
	struct pbxhost_frame *list = c->kept;
	c->kept = c->kept_tail = NULL;
	c->kept_count = 0;
	pthread_mutex_unlock(&c->lock);
	return list;
}

void pbxhost_frames_free(struct pbxhost_frame *list)
{
	while (list) {
		struct pbxhost_frame *next = list->next;
		free(list->data);
		free(list);
		list = next;
	}
}

// Waits until count frames are kept, including earlier ones not yet taken, and leaves them in
// place. The count is checked before the clock, so a timeout of 0 still looks once.
int pbxhost_wait_frames(struct pbxhost_chan *c, int count, int timeout_ms)
{
	int64_t until = host_mono_ms() + timeout_ms;
	for (;;) {
		pump(c);
		pthread_mutex_lock(&c->lock);
		int have = c->kept_count;
		pthread_mutex_unlock(&c->lock);
		if (have >= count)
			return 1;
		if (host_mono_ms() >= until)
			return 0;
		usleep(5000);
	}
}
}
