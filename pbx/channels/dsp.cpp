/* DTMF detection on 8000 Hz signed linear voice frames, by spandsp's
 * receiver. Digit starts and ends become DTMF_BEGIN and DTMF_END frames,
 * at most one per processed frame; with conference muting a digit is
 * bracketed by a mute ('m') and an unmute ('u') marker and the audio under
 * it is silenced. */
#include <spandsp.h>

#include "core/host_api.h"

#define EVENT_MAX 16
/* Twist (dB) the receiver accepts normally and in relaxed mode. */
#define TWIST_NORMAL 8
#define TWIST_RELAXED 12

struct dsp_event {
	enum ast_frame_type type;
	char digit;
	long len_ms;
};

struct ast_dsp {
	dtmf_rx_state_t *rx;
	int features;
	int digitmode;
	/* Digit being received, 0 when none; its start in samples. */
	char current;
	long current_start;
	long samples_seen;
	struct dsp_event events[EVENT_MAX];
	int event_head;
	int event_count;
};

static void push_event(struct ast_dsp *dsp, enum ast_frame_type type, char digit, long len_ms)
{
	if (dsp->event_count == EVENT_MAX)
		return;
	struct dsp_event *e = &dsp->events[(dsp->event_head + dsp->event_count) % EVENT_MAX];
	e->type = type;
	e->digit = digit;
	e->len_ms = len_ms;
	dsp->event_count++;
}

/* spandsp reports a digit's start with its code and its end with 0. */
static void tone_report(void *user_data, int code, int level, int delay)
{
	(void)level;
	(void)delay;
	struct ast_dsp *dsp = (struct ast_dsp *)user_data;
	int muteconf = dsp->digitmode & DSP_DIGITMODE_MUTECONF;
	if (code) {
		if (dsp->current)
			push_event(dsp, AST_FRAME_DTMF_END, dsp->current, 0);
		else if (muteconf)
			push_event(dsp, AST_FRAME_DTMF_BEGIN, 'm', 0);
		dsp->current = (char)code;
		dsp->current_start = dsp->samples_seen;
		push_event(dsp, AST_FRAME_DTMF_BEGIN, (char)code, 0);
	} else if (dsp->current) {
		push_event(dsp, AST_FRAME_DTMF_END, dsp->current, (dsp->samples_seen - dsp->current_start) / 8);
		if (muteconf)
			push_event(dsp, AST_FRAME_DTMF_END, 'u', 0);
		dsp->current = 0;
	}
}

static void apply_twist(struct ast_dsp *dsp)
{
	int twist = dsp->digitmode & DSP_DIGITMODE_RELAXDTMF ? TWIST_RELAXED : TWIST_NORMAL;
	dtmf_rx_parms(dsp->rx, -1, twist, twist, -99);
}

extern "C" {

struct ast_dsp *ast_dsp_new(void)
{
	struct ast_dsp *dsp = (struct ast_dsp *)calloc(1, sizeof(*dsp));
	if (!dsp) {
		ast_log(LOG_ERROR, "Unable to allocate a DSP\n");
		return NULL;
	}
	dsp->rx = dtmf_rx_init(NULL, NULL, NULL);
	if (!dsp->rx) {
		ast_log(LOG_ERROR, "Unable to start a DTMF receiver\n");
		free(dsp);
		return NULL;
	}
	dtmf_rx_set_realtime_callback(dsp->rx, tone_report, dsp);
	apply_twist(dsp);
	return dsp;
}

void ast_dsp_free(struct ast_dsp *dsp)
{
	if (!dsp)
		return;
	dtmf_rx_free(dsp->rx);
	free(dsp);
}

void ast_dsp_set_features(struct ast_dsp *dsp, int features)
{
	if (dsp)
		dsp->features = features;
}

int ast_dsp_set_digitmode(struct ast_dsp *dsp, int digitmode)
{
	if (!dsp)
		return -1;
	if ((digitmode & DSP_DIGITMODE_MF) != 0) {
		ast_log(LOG_WARNING, "MF detection is not available\n");
		return -1;
	}
	dsp->digitmode = digitmode;
	apply_twist(dsp);
	return 0;
}

struct ast_frame *ast_dsp_process(struct ast_channel *chan, struct ast_dsp *dsp, struct ast_frame *inf)
{
	(void)chan;
	if (!dsp || !inf || inf->frametype != AST_FRAME_VOICE || !(dsp->features & DSP_FEATURE_DIGIT_DETECT))
		return inf;
	if (ast_format_cmp(inf->subclass.format, ast_format_slin) != AST_FORMAT_CMP_EQUAL) {
		ast_log(LOG_WARNING, "Inband DTMF is not supported on codec %s. Use RFC2833\n",
				ast_format_get_name(inf->subclass.format));
		return inf;
	}
	int16_t *amp = (int16_t *)inf->data.ptr;
	int samples = inf->datalen / 2;
	if (amp && samples > 0) {
		dtmf_rx(dsp->rx, amp, samples);
		dsp->samples_seen += samples;
		if ((dsp->digitmode & DSP_DIGITMODE_MUTECONF) && dsp->current)
			memset(amp, 0, (size_t)samples * 2);
	}
	if (!dsp->event_count)
		return inf;
	struct dsp_event e = dsp->events[dsp->event_head];
	struct ast_frame *out = (struct ast_frame *)calloc(1, sizeof(*out));
	if (!out)
		return inf;
	dsp->event_head = (dsp->event_head + 1) % EVENT_MAX;
	dsp->event_count--;
	out->frametype = e.type;
	out->subclass.integer = e.digit;
	out->len = e.len_ms;
	out->src = "dsp_dtmf";
	out->mallocd = AST_MALLOCD_HDR;
	out->mallocd_hdr_len = sizeof(*out);
	ast_frame_free(inf, 0);
	return out;
}
}
