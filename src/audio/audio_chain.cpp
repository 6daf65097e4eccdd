// Per-direction audio chain: gain, equaliser, plug-ins, AGC, limiter, and the
// conversion back to 16-bit samples.
#include "audio.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ladspa_chain.h"

static const float band_freqs[ZELK_EQ_BANDS] = { 250, 500, 900, 1400, 2000, 2800, 3300 };

static const float SAMPLE_RATE = 8000.0f;
static const float TWO_PI = 6.2831855f;
static const float DEFAULT_AGC_TARGET = 8000.0f;
static const float AGC_MAX = 8.0f;
static const float AGC_MIN = 0.1f;
// Below this level a frame is taken as a pause, and pauses must not pump the
// gain up to its maximum.
static const float AGC_HOLD_RMS = 200.0f;
static const float AGC_FALL = 0.3f;
static const float AGC_RISE = 0.02f;
static const float DEFAULT_LIM_CEIL = 30000.0f;
static const float LIM_RECOVERY = 0.05f;
static const float PEAKING_Q2 = 2.2f;
static const float SHELF_Q2 = 2.0f * 0.707f;

const float *zelk_audio_band_freqs(void)
{
	return band_freqs;
}

static void biquad_identity(zelk_biquad *q)
{
	memset(q, 0, sizeof(*q));
	q->b0 = 1.0f;
}

static void biquad_set(zelk_biquad *q, float b0, float b1, float b2, float a0, float a1, float a2)
{
	q->b0 = b0 / a0;
	q->b1 = b1 / a0;
	q->b2 = b2 / a0;
	q->a1 = a1 / a0;
	q->a2 = a2 / a0;
	q->z1 = 0.0f;
	q->z2 = 0.0f;
}

// Band 0 is a low shelf, band 6 a high shelf, the rest peaking filters.
static void biquad_band(zelk_biquad *q, int band, float gain_db)
{
	float A = powf(10.0f, gain_db / 40.0f);
	float w = band_freqs[band] * TWO_PI / SAMPLE_RATE;
	float cw = cosf(w);
	float sw = sinf(w);

	if (band == 0 || band == ZELK_EQ_BANDS - 1) {
		float alpha = sw / SHELF_Q2;
		float k = 2.0f * sqrtf(A) * alpha;
		float ap = A + 1.0f;
		float am = A - 1.0f;
		if (band == 0)
			biquad_set(q, A * (ap - am * cw + k), 2.0f * A * (am - ap * cw), A * (ap - am * cw - k),
					ap + am * cw + k, -2.0f * (am + ap * cw), ap + am * cw - k);
		else
			biquad_set(q, A * (ap + am * cw + k), -2.0f * A * (am + ap * cw), A * (ap + am * cw - k),
					ap - am * cw + k, 2.0f * (am - ap * cw), ap - am * cw - k);
		return;
	}
	float alpha = sw / PEAKING_Q2;
	biquad_set(q, 1.0f + alpha * A, -2.0f * cw, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * cw, 1.0f - alpha / A);
}

void zelk_audio_init_cfg(zelk_audio *a, const zelk_audio_cfg *cfg)
{
	static const zelk_audio_cfg unity = {};
	if (!a)
		return;
	if (!cfg)
		cfg = &unity;

	a->gain = powf(10.0f, cfg->gain / 20.0f);
	a->agc = cfg->agc ? 1 : 0;
	a->agc_target = cfg->agc_target > 0 ? cfg->agc_target : DEFAULT_AGC_TARGET;
	a->agc_max = AGC_MAX;
	a->agc_gain = 1.0f;
	a->lim_ceil = cfg->lim_ceil > 0 ? cfg->lim_ceil : DEFAULT_LIM_CEIL;
	a->lim_gain = 1.0f;

	a->eq_active = 0;
	if (cfg->eq_on) {
		for (int i = 0; i < ZELK_EQ_BANDS; i++)
			if (cfg->eq[i] != 0)
				a->eq_active = 1;
	}
	for (int i = 0; i < ZELK_EQ_BANDS; i++) {
		if (a->eq_active && cfg->eq[i] != 0)
			biquad_band(&a->eq[i], i, cfg->eq[i]);
		else
			biquad_identity(&a->eq[i]);
	}

	zelk_audio_free(a);
	zelk_ladspa_load_chain(a, cfg);

	a->active = a->gain != 1.0f || a->agc || a->eq_active || a->nplugins > 0;
}

void zelk_audio_init(zelk_audio *a, int agc, float gain_db)
{
	zelk_audio_cfg cfg = {};
	cfg.gain = gain_db;
	cfg.agc = agc ? 1 : 0;
	zelk_audio_init_cfg(a, &cfg);
}

void zelk_audio_free(zelk_audio *a)
{
	if (!a)
		return;
	for (int i = 0; i < ZELK_LADSPA_MAX; i++) {
		zelk_ladspa_free_plugin(a->plugins[i]);
		a->plugins[i] = NULL;
	}
	a->nplugins = 0;
}

// Transposed direct form II keeps only two state values per section and
// behaves well in single precision. Running the whole cascade per sample,
// rather than one section over the frame at a time, lets the sections'
// recurrences overlap in the pipeline; the arithmetic is the same. Unrolled,
// the section states stay in registers instead of round-tripping memory.
static void eq_run(zelk_biquad *eq, float *work, int n)
{
	zelk_biquad q[ZELK_EQ_BANDS];
	memcpy(q, eq, sizeof(q));
	for (int i = 0; i < n; i++) {
		float x = work[i];
#pragma GCC unroll 7
		for (int s = 0; s < ZELK_EQ_BANDS; s++) {
			float y = q[s].b0 * x + q[s].z1;
			q[s].z1 = q[s].b1 * x - q[s].a1 * y + q[s].z2;
			q[s].z2 = q[s].b2 * x - q[s].a2 * y;
			x = y;
		}
		work[i] = x;
	}
	memcpy(eq, q, sizeof(q));
}

static void load_gain(float *work, const int16_t *samples, int n, float gain)
{
	for (int i = 0; i < n; i++)
		work[i] = (float)samples[i] * gain;
}

// The sum of squares runs in double so that a long loud frame cannot lose
// its small terms.
static void measure(const float *work, int n, int want_energy, double *energy, float *peak)
{
	if (want_energy) {
		double e = *energy;
		for (int i = 0; i < n; i++)
			e += (double)work[i] * (double)work[i];
		*energy = e;
	}
	float p = *peak;
	for (int i = 0; i < n; i++) {
		float m = fabsf(work[i]);
		p = m > p ? m : p;
	}
	*peak = p;
}

// Rounding to nearest with ties to even keeps silence at zero and adds no
// bias; a NaN (from a gain that overflows, or a misbehaving plug-in)
// becomes silence rather than whatever the conversion makes of it.
static void store(const float *work, int16_t *samples, int n, float gain)
{
	for (int i = 0; i < n; i++) {
		float v = work[i] * gain;
		v = v > 32767.0f ? 32767.0f : v;
		v = v < -32768.0f ? -32768.0f : v;
		samples[i] = v == v ? (int16_t)lrintf(v) : 0;
	}
}

static float agc_update(zelk_audio *a, double energy, int n)
{
	if (!a->agc)
		return 1.0f;
	float rms = (float)sqrt(energy / n);
	if (rms > AGC_HOLD_RMS) {
		float desired = a->agc_target / rms;
		desired = desired < a->agc_max ? desired : a->agc_max;
		desired = desired > AGC_MIN ? desired : AGC_MIN;
		if (a->agc_gain > desired)
			a->agc_gain += AGC_FALL * (desired - a->agc_gain);
		else
			a->agc_gain += AGC_RISE * (desired - a->agc_gain);
	}
	return a->agc_gain;
}

// The peak of work × AGC gain equals the peak of work times the gain, since
// rounding a product by a positive factor keeps the order of magnitudes.
static void limiter_update(zelk_audio *a, float peak)
{
	float wanted = peak > a->lim_ceil ? a->lim_ceil / peak : 1.0f;
	if (a->lim_gain > wanted)
		a->lim_gain = wanted;
	else
		a->lim_gain += LIM_RECOVERY * (wanted - a->lim_gain);
}

void zelk_audio_process(zelk_audio *a, int16_t *samples, int n)
{
	if (!a || !samples || n <= 0 || !a->active)
		return;

	float work[ZELK_AUDIO_MAX_FRAME];
	double energy = 0;
	float peak = 0;

	if (n <= ZELK_AUDIO_MAX_FRAME) {
		load_gain(work, samples, n, a->gain);
		if (a->eq_active)
			eq_run(a->eq, work, n);
		zelk_ladspa_run_chain(a, work, n);
		measure(work, n, a->agc, &energy, &peak);
		float agc_gain = agc_update(a, energy, n);
		limiter_update(a, peak * agc_gain);
		store(work, samples, n, agc_gain * a->lim_gain);
		return;
	}

	// Too long for the work buffer: only the stages without filter state
	// run, over the gained samples one buffer at a time.
	for (int at = 0; at < n; at += ZELK_AUDIO_MAX_FRAME) {
		int m = n - at < ZELK_AUDIO_MAX_FRAME ? n - at : ZELK_AUDIO_MAX_FRAME;
		load_gain(work, samples + at, m, a->gain);
		measure(work, m, a->agc, &energy, &peak);
	}
	float agc_gain = agc_update(a, energy, n);
	limiter_update(a, peak * agc_gain);
	float out_gain = agc_gain * a->lim_gain;
	for (int at = 0; at < n; at += ZELK_AUDIO_MAX_FRAME) {
		int m = n - at < ZELK_AUDIO_MAX_FRAME ? n - at : ZELK_AUDIO_MAX_FRAME;
		load_gain(work, samples + at, m, a->gain);
		store(work, samples + at, m, out_gain);
	}
}

enum { TEST_FRAME = 160, TEST_PROBE = 40 };

// Sample 40 lies on a zero crossing of both test tones (1000 Hz and 900 Hz).
static void test_tone(int16_t *s, double freq, double amplitude)
{
	for (int i = 0; i < TEST_FRAME; i++)
		s[i] = (int16_t)(sin(i * 2.0 * M_PI * freq / 8000.0) * amplitude);
}

static int peak_magnitude(const int16_t *s)
{
	int peak = 0;
	for (int i = 0; i < TEST_FRAME; i++) {
		int m = s[i] < 0 ? -(int)s[i] : s[i];
		peak = m > peak ? m : peak;
	}
	return peak;
}

// Runs frames of the tone through a, rewriting the tone before each; returns
// the last output frame in out.
static void test_run(zelk_audio *a, double freq, double amplitude, int frames, int16_t *out)
{
	for (int f = 0; f < frames; f++) {
		test_tone(out, freq, amplitude);
		zelk_audio_process(a, out, TEST_FRAME);
	}
}

static int probe_moved(const int16_t *before, const int16_t *after)
{
	return abs(after[TEST_PROBE] - before[TEST_PROBE]) > 2;
}

int zelk_audio_self_test(void)
{
	int failures = 0;
	int16_t tone[TEST_FRAME];
	int16_t out[TEST_FRAME];
	zelk_audio a;

	memset(&a, 0, sizeof(a));
	zelk_audio_init(&a, 0, 0.0f);
	test_tone(tone, 1000, 4000);
	test_run(&a, 1000, 4000, 1, out);
	failures += probe_moved(tone, out);
	zelk_audio_free(&a);

	memset(&a, 0, sizeof(a));
	zelk_audio_init(&a, 0, 24.0f);
	test_run(&a, 1000, 20000, 1, out);
	for (int i = 0; i < TEST_FRAME; i++) {
		if (out[i] == -32768) {
			failures++;
			break;
		}
	}
	zelk_audio_free(&a);

	memset(&a, 0, sizeof(a));
	zelk_audio_init(&a, 1, 0.0f);
	test_run(&a, 1000, 1000, 40, out);
	failures += peak_magnitude(out) <= 1200;
	zelk_audio_free(&a);

	zelk_audio_cfg cfg;
	memset(&cfg, 0, sizeof(cfg));
	cfg.eq_on = 1;
	cfg.eq[2] = 12.0f;
	memset(&a, 0, sizeof(a));
	zelk_audio_init_cfg(&a, &cfg);
	test_run(&a, 900, 3000, 20, out);
	failures += peak_magnitude(out) <= 3200;
	zelk_audio_free(&a);

	cfg.eq_on = 0;
	memset(&a, 0, sizeof(a));
	zelk_audio_init_cfg(&a, &cfg);
	test_tone(tone, 900, 3000);
	test_run(&a, 900, 3000, 1, out);
	failures += probe_moved(tone, out);
	zelk_audio_free(&a);

	return failures;
}
