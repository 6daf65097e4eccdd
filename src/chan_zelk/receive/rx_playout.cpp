/* Receive playout and its clock.
 *
 * A step takes what the jitter buffer gives for one 20 ms frame (decoded,
 * rebuilt from FEC data, concealed, or nothing), runs the receive audio
 * chain and queues the frame with the receive radio key; rx_hold frames
 * after the last frame it queues the un-key.
 *
 * The timer is a timer descriptor that the PBX polls with the channel's
 * others and that wakes the read callback. It is armed only while there is
 * something to play: a wake by the worker arms it once the buffer holds a
 * packet, and it disarms itself once playout has stopped, the buffer is
 * empty and the key is released. The buffer itself decides when a talk
 * spurt starts playing; the timer only gives it the time.
 *
 * While the timer runs, each step looks at the buffer anyway, so the worker
 * wakes the PBX only while the timer is off (rx_intake.cpp), and the wake
 * counter stays among the channel's descriptors throughout. Stopping the
 * timer looks at the buffer once more, for a packet the worker took while
 * it still saw the timer running. */
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "codec.h"
#include "chain/levels.h"
#include "receive/rx_playout.h"

/* Steps one timer wake-up takes at most: more than the buffer ever holds
 * packets for, so a stall of the PBX thread is caught up on at bounded
 * cost. */
#define STEPS_MAX (ZELK_JITTER_START_MAX + ZELK_JITTER_HEADROOM)

static void queue_control(struct ast_channel *ast, int control)
{
	struct ast_frame f;

	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_CONTROL;
	f.subclass.integer = control;
	f.src = "zelk_playout";
	ast_queue_frame(ast, &f);
}

/* Hands a copy of the delivered frame to the DTMF detector and queues the
 * digits it reports. */
static void rx_detect_tones(struct ast_channel *ast, zelk_pvt *p, struct ast_frame *voice)
{
	struct ast_frame *dup = ast_frdup(voice);
	struct ast_frame *out;

	if (!dup)
		return;
	out = ast_dsp_process(ast, p->rx.dsp, dup);
	if (!out)
		return;
	if (out->frametype == AST_FRAME_DTMF_BEGIN || out->frametype == AST_FRAME_DTMF_END) {
		/* The detector's mute and unmute markers are no digits. */
		if (out->subclass.integer == 'm' || out->subclass.integer == 'u') {
			out->frametype = AST_FRAME_NULL;
			out->subclass.integer = 0;
		}
		ast_queue_frame(ast, out);
	}
	ast_frame_free(out, 0);
}

static void rx_deliver(struct ast_channel *ast, zelk_pvt *p, const int16_t *samples)
{
	/* The host copies queued frames, so the frame and its data stay local;
	 * the free room before the samples lets the host prepend headers. */
	uint8_t buf[AST_FRIENDLY_OFFSET + ZELK_FRAME_BYTES];
	int16_t *pcm = (int16_t *)(buf + AST_FRIENDLY_OFFSET);
	struct ast_frame f;

	memcpy(pcm, samples, ZELK_FRAME_BYTES);
	zelk_levels_chain(p, 0, pcm);

	if (p->rx.hold_left == 0)
		queue_control(ast, AST_CONTROL_RADIO_KEY);
	p->rx.hold_left = (int32_t)p->conf.rx_hold_frames;

	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_VOICE;
	f.subclass.format = ast_format_slin;
	f.datalen = ZELK_FRAME_BYTES;
	f.samples = ZELK_FRAME_SAMPLES;
	f.offset = AST_FRIENDLY_OFFSET;
	f.data.ptr = pcm;
	f.src = "zelk_playout";
	ast_queue_frame(ast, &f);
	p->stats.rxframes++;

	if (p->rx.detect_tones && p->rx.dsp)
		rx_detect_tones(ast, p, &f);
}

/* The playout step of now_us; 1 when it queued a frame. */
static int rx_step(struct ast_channel *ast, zelk_pvt *p, int64_t now_us)
{
	int16_t samples[ZELK_FRAME_SAMPLES];
	int played = zelk_jitter_play(p->rx.jitter_buf, p->rx.decoder, samples, now_us);

	if (played)
		rx_deliver(ast, p, samples);
	/* The un-key trails the last delivered frame by rx_hold_frames - 1
	 * steps, since this runs after the delivery of the same step. */
	if (p->rx.hold_left == 1)
		queue_control(ast, AST_CONTROL_RADIO_UNKEY);
	if (p->rx.hold_left > 0)
		p->rx.hold_left--;
	return played;
}

/* The buffer holds a packet to play, now or once its delay has passed. */
static int rx_holding(zelk_pvt *p)
{
	zelk_jitter_counts counts;

	zelk_jitter_counts_get(p->rx.jitter_buf, &counts);
	return counts.held > 0;
}

/* Whether the clock still has steps to take after one that played or not: a
 * buffer that ran dry conceals a few frames, and the key outlasts the audio
 * by rx_hold. */
static int rx_busy(zelk_pvt *p, int played)
{
	return played || p->rx.hold_left > 0 || rx_holding(p);
}

/* Arms the timer to fire first after first_ns and then every frame, or
 * disarms it (ZELK_RX_TIMER_OFF). Either drops expiries not yet read. It
 * fails only for a bad descriptor or value, which the record rules out. */
static void timer_set(zelk_pvt *p, int state, int64_t first_ns)
{
	struct itimerspec its;

	memset(&its, 0, sizeof(its));
	if (state != ZELK_RX_TIMER_OFF) {
		its.it_value.tv_sec = (time_t)(first_ns / 1000000000LL);
		its.it_value.tv_nsec = (long)(first_ns % 1000000000LL);
		its.it_interval.tv_nsec = (long)ZELK_FRAME_NS;
	}
	if (timerfd_settime(p->rx.timer_fd, 0, &its, NULL) != 0)
		return;
	p->rx.timer_state = state;
}

/* Stops the timer once playout has nothing more to do, unless the worker
 * took a packet in the meantime: while it saw the timer running, it did not
 * wake the PBX for it. */
static void timer_stop(zelk_pvt *p)
{
	timer_set(p, ZELK_RX_TIMER_OFF, 0);
	if (rx_holding(p))
		timer_set(p, ZELK_RX_TIMER_RUN, ZELK_FRAME_NS);
}

/* The timer is a timer descriptor of the kernel's, not one of the PBX's
 * timing API (ast_timer_*), because a read of it says how many frames fell
 * due since the last, which is what lets a stall of the PBX thread be caught
 * up on below. The PBX's timers keep no such count: their acknowledgement
 * reads the expirations and drops them, and their event says only that the
 * timer fired. */
static void timer_expired(struct ast_channel *ast, zelk_pvt *p)
{
	uint64_t expiries = 0;
	int played = 0;

	/* Nothing to read: the timer was set anew after the PBX polled it. */
	if (read(p->rx.timer_fd, &expiries, sizeof(expiries)) != (ssize_t)sizeof(expiries) || expiries == 0)
		return;
	if (ast_channel_state(ast) != AST_STATE_UP) {
		timer_set(p, ZELK_RX_TIMER_OFF, 0);
		return;
	}
	int steps = expiries > STEPS_MAX ? STEPS_MAX : (int)expiries;
	/* Steps caught up on after a stall keep their own times, so the buffer
	 * sees the packets' waits as they were. */
	int64_t now = zelk_mono_us();
	for (int i = 0; i < steps; i++)
		played = rx_step(ast, p, now - (steps - 1 - i) * ZELK_FRAME_US);
	if (!rx_busy(p, played))
		timer_stop(p);
}

static void rx_wake(struct ast_channel *ast, zelk_pvt *p)
{
	uint64_t packets;

	/* The count only wakes the PBX; one read sets it back to zero. */
	if (read(p->rx.wake_fd, &packets, sizeof(packets)) < 0) {
		/* already zero: the wake of another read's timer step */
	}
	if (p->rx.timer_state != ZELK_RX_TIMER_OFF || ast_channel_state(ast) != AST_STATE_UP || !rx_holding(p))
		return;
	timer_set(p, ZELK_RX_TIMER_RUN, ZELK_FRAME_NS);
}

void zelk_rx_read(struct ast_channel *ast, zelk_pvt *p, int fdno)
{
	if (fdno == ZELK_FD_TIMER)
		timer_expired(ast, p);
	else
		rx_wake(ast, p);
}
