/* Voice activity detector: level threshold, noise floor by minimum
 * statistics, and a DTMF tone check by the Goertzel algorithm. */
#include <math.h>
#include <string.h>

#include "vad.h"

/* Frames per window of the noise floor: 200 ms. */
#define WINDOW_FRAMES 10
/* Voice stands 9 dB above the floor; a steady noise's frames stray less
 * from its own least level once averaged in pairs. */
#define FLOOR_MARGIN 7.943f
/* A tone frame puts at least half its power into one frequency of each
 * group... */
#define TONE_SHARE 0.5f
/* ...and its two tones lie within 10 dB of each other, as DTMF's twist
 * allows; a vowel whose strongest harmonic falls on a DTMF frequency has
 * little power on one of the group's. */
#define TONE_TWIST 10.0f
/* Frames barred after a tone frame: the next may hold a tone's tail and the
 * next tone's head, each too short to be seen as a tone. */
#define TONE_AFTER 1
/* Mean square of the quietest frame the floor takes, so that a line of
 * digital silence still has a floor to stand above. */
#define LEAST_POWER 1.0f

static const float dtmf_hz[ZELK_VAD_TONES] = { 697, 770, 852, 941, 1209, 1336, 1477, 1633 };

void zelk_vad_init(zelk_vad *v, float threshold_dbfs)
{
	memset(v, 0, sizeof(*v));
	v->threshold = 32767.0f * 32767.0f * powf(10.0f, threshold_dbfs / 10.0f);
	for (int k = 0; k < ZELK_VAD_TONES; k++)
		v->coef[k] = 2.0f * cosf(2.0f * (float)M_PI * dtmf_hz[k] / 8000.0f);
}

/* Updates the floor with this frame's averaged level and returns it. */
static float floor_update(zelk_vad *v, float level)
{
	float floor;

	if (level < v->window_min)
		v->window_min = level;
	floor = v->window_min;
	for (int k = 0; k < v->past_count; k++)
		if (v->past[k] < floor)
			floor = v->past[k];
	if (++v->window_fill == WINDOW_FRAMES) {
		memmove(v->past + 1, v->past, sizeof(v->past) - sizeof(v->past[0]));
		v->past[0] = v->window_min;
		if (v->past_count < ZELK_VAD_WINDOWS)
			v->past_count++;
		v->window_fill = 0;
		v->window_min = HUGE_VALF;
	}
	return floor;
}

/* 1 when one frequency of each DTMF group carries a tone that, with the
 * other, holds the share of the frame's mean square power. The Goertzel
 * filters run side by side, one sample at a time. */
static int is_tone(const zelk_vad *v, const int16_t *samples, float power)
{
	float s1[ZELK_VAD_TONES] = { 0 };
	float s2[ZELK_VAD_TONES] = { 0 };
	float low = 0, high = 0;

	for (int n = 0; n < ZELK_FRAME_SAMPLES; n++) {
		float x = samples[n];
		for (int k = 0; k < ZELK_VAD_TONES; k++) {
			float s0 = x + v->coef[k] * s1[k] - s2[k];
			s2[k] = s1[k];
			s1[k] = s0;
		}
	}
	/* A sine of amplitude A at the filter's frequency leaves
	 * (N A / 2)^2 here, against its mean square of A^2 / 2. */
	for (int k = 0; k < ZELK_VAD_TONES; k++) {
		float e = s1[k] * s1[k] + s2[k] * s2[k] - v->coef[k] * s1[k] * s2[k];
		e *= 2.0f / ((float)ZELK_FRAME_SAMPLES * ZELK_FRAME_SAMPLES);
		if (k < ZELK_VAD_TONES / 2) {
			if (e > low)
				low = e;
		} else if (e > high) {
			high = e;
		}
	}
	if (low + high < TONE_SHARE * power)
		return 0;
	return low * TONE_TWIST >= high && high * TONE_TWIST >= low;
}

int zelk_vad_frame(zelk_vad *v, const int16_t samples[ZELK_FRAME_SAMPLES])
{
	int64_t sum = 0;
	float power, level, floor;

	for (int n = 0; n < ZELK_FRAME_SAMPLES; n++)
		sum += (int32_t)samples[n] * samples[n];
	power = (float)sum / ZELK_FRAME_SAMPLES;
	if (power < LEAST_POWER)
		power = LEAST_POWER;
	if (!v->started) {
		v->started = 1;
		v->previous = power;
		v->window_min = HUGE_VALF;
	}
	level = 0.5f * (power + v->previous);
	v->previous = power;
	floor = floor_update(v, level);

	if (power < v->threshold || level < FLOOR_MARGIN * floor) {
		if (v->tone_after > 0)
			v->tone_after--;
		return 0;
	}
	if (is_tone(v, samples, power)) {
		v->tone_after = TONE_AFTER;
		return 0;
	}
	if (v->tone_after > 0) {
		v->tone_after--;
		return 0;
	}
	return 1;
}
