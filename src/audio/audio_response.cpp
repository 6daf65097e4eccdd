// The frequency response of a direction's chain. Gain and equaliser are
// linear and known exactly, so their response is computed from the
// coefficients the chain itself would run. A LADSPA plug-in is known only
// by what it does, so its part is measured: a tone at each frequency passes
// through a chain of the same elements built for the purpose, never through
// a channel's own, which belongs to the audio path. AGC and limiter are left
// out: they follow the level, not the frequency.
#include "audio.h"

#include <complex>
#include <math.h>
#include <string.h>

static const double SAMPLE_RATE = 8000.0;
// Quiet enough that a plug-in may raise it by 29 dB before the chain's
// limiter would bend the figure.
static const double PROBE_AMPLITUDE = 1036.0; // -30 dBFS
static const int SETTLE_FRAMES = 10;
static const int MEASURE_FRAMES = 5;
enum { FRAME = 160 };

static double biquad_db(const zelk_biquad *q, double hz)
{
	std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / SAMPLE_RATE);
	std::complex<double> z2 = z1 * z1;
	std::complex<double> num = (double)q->b0 + (double)q->b1 * z1 + (double)q->b2 * z2;
	std::complex<double> den = 1.0 + (double)q->a1 * z1 + (double)q->a2 * z2;
	return 20.0 * log10(std::abs(num) / std::abs(den));
}

// The gain in dB that the chain's plug-ins give a tone of hz; the chain's
// state runs on from the tone before, so each tone first settles.
static double plugins_db(zelk_audio *chain, double hz)
{
	double in = 0, out = 0;
	int16_t frame[FRAME];

	for (int f = 0; f < SETTLE_FRAMES + MEASURE_FRAMES; f++) {
		for (int i = 0; i < FRAME; i++)
			frame[i] = (int16_t)lrint(
					PROBE_AMPLITUDE * sin(2.0 * M_PI * hz * (f * FRAME + i) / SAMPLE_RATE));
		double e_in = 0;
		for (int i = 0; i < FRAME; i++)
			e_in += (double)frame[i] * frame[i];
		zelk_audio_process(chain, frame, FRAME);
		if (f < SETTLE_FRAMES)
			continue;
		in += e_in;
		for (int i = 0; i < FRAME; i++)
			out += (double)frame[i] * frame[i];
	}
	// Below the quietest step the probe can show.
	return out > 0 ? 10.0 * log10(out / in) : -96.0;
}

int zelk_audio_response(const zelk_audio_cfg *cfg, const float *hz, int n, float *db, int *measured)
{
	static const zelk_audio_cfg unity = {};
	zelk_audio_cfg linear;
	zelk_audio chain;
	int wanted = 0, result = 0;

	if (!cfg)
		cfg = &unity;
	*measured = 0;
	for (int i = 0; i < n; i++)
		if (!(hz[i] > 0 && hz[i] < SAMPLE_RATE / 2))
			return -1;

	linear = *cfg;
	linear.ladspa_count = 0;
	memset(&chain, 0, sizeof(chain));
	zelk_audio_init_cfg(&chain, &linear);
	for (int i = 0; i < n; i++) {
		double v = 20.0 * log10((double)chain.gain);
		for (int b = 0; chain.eq_active && b < ZELK_EQ_BANDS; b++)
			v += biquad_db(&chain.eq[b], hz[i]);
		db[i] = (float)v;
	}

	for (int i = 0; i < cfg->ladspa_count && i < ZELK_LADSPA_MAX; i++)
		wanted += cfg->ladspa[i].enabled && cfg->ladspa[i].label[0];
	if (!wanted)
		return 0;
	zelk_audio_cfg plugins = {};
	memcpy(plugins.ladspa, cfg->ladspa, sizeof(plugins.ladspa));
	plugins.ladspa_count = cfg->ladspa_count;
	memset(&chain, 0, sizeof(chain));
	zelk_audio_init_cfg(&chain, &plugins);
	if (chain.nplugins < wanted)
		result = -1;
	if (chain.nplugins > 0) {
		for (int i = 0; i < n; i++)
			db[i] += (float)plugins_db(&chain, hz[i]);
		*measured = 1;
	}
	zelk_audio_free(&chain);
	return result;
}
