/* Speech-like and other test signals, and the simple measures that compare
 * them sample by sample; what a listener hears is measured by tests/listen. */
#ifndef ZELK_SPEECH_SIGNAL_H
#define ZELK_SPEECH_SIGNAL_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

/* A vowel-like voice: a 120 Hz glottal pulse train shaped by three formants
 * (700, 1200 and 2500 Hz) and cut into syllables four times a second, so a
 * speech codec treats it as voice and the level moves as in talk. n samples
 * at 8 kHz, peak about peak_level. */
static inline void speech_signal(int16_t *out, size_t n, double peak_level)
{
	static const double formants[3] = { 700.0, 1200.0, 2500.0 };
	static const double weights[3] = { 1.0, 0.5, 0.25 };
	const double pi = 3.14159265358979323846;

	for (size_t i = 0; i < n; i++) {
		double t = (double)i / 8000.0;
		/* The pitch glides a little, as a speaking voice does. */
		double f0 = 120.0 + 15.0 * sin(2.0 * pi * 0.7 * t);
		double v = 0.0;
		for (int h = 1; h * 120 < 3600; h++) {
			double fh = h * f0;
			double gain = 0.0;
			for (int k = 0; k < 3; k++) {
				double d = (fh - formants[k]) / 150.0;
				gain += weights[k] / (1.0 + d * d);
			}
			v += gain * sin(2.0 * pi * fh * t + h);
		}
		double syllable = 0.5 - 0.5 * cos(2.0 * pi * 4.0 * t);
		out[i] = (int16_t)lrint(v * syllable * peak_level / 2.2);
	}
}

/* White noise of the given RMS level in dB relative to full scale, the same
 * for the same seed. */
static inline void noise_signal(int16_t *out, size_t n, double rms_dbfs, unsigned seed)
{
	const double pi = 3.14159265358979323846;
	double rms = 32767.0 * pow(10.0, rms_dbfs / 20.0);
	uint32_t state = seed * 2654435761u + 1u;

	for (size_t i = 0; i < n; i++) {
		/* Two uniform draws of a small linear congruential generator make
		 * one Gaussian sample (Box-Muller). */
		state = state * 1664525u + 1013904223u;
		double u1 = ((state >> 8) + 0.5) / 16777216.0;
		state = state * 1664525u + 1013904223u;
		double u2 = ((state >> 8) + 0.5) / 16777216.0;
		double v = rms * sqrt(-2.0 * log(u1)) * cos(2.0 * pi * u2);
		out[i] = (int16_t)(v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v);
	}
}

/* The DTMF tone of digit (0-9, *, #, A-D) for n samples, each of its two
 * sines at peak amplitude level_dbfs (dB relative to full scale), the
 * frequencies moved by the fraction detune (DTMF senders may be off by up
 * to 0.015). Nothing is written for another character. */
static inline void dtmf_signal(int16_t *out, size_t n, char digit, double level_dbfs, double detune)
{
	static const char keys[] = "123A456B789C*0#D";
	static const double low[4] = { 697.0, 770.0, 852.0, 941.0 };
	static const double high[4] = { 1209.0, 1336.0, 1477.0, 1633.0 };
	const double pi = 3.14159265358979323846;
	double amplitude = 32767.0 * pow(10.0, level_dbfs / 20.0);
	int at = -1;

	for (int k = 0; k < 16; k++)
		if (keys[k] == digit)
			at = k;
	if (at < 0)
		return;
	for (size_t i = 0; i < n; i++) {
		double t = (double)i / 8000.0;
		double v = sin(2.0 * pi * low[at / 4] * (1.0 + detune) * t) +
				sin(2.0 * pi * high[at % 4] * (1.0 - detune) * t);
		out[i] = (int16_t)lrint(amplitude * v);
	}
}

/* RMS level of n samples in dB relative to full scale; -120 for silence. */
static inline double level_dbfs(const int16_t *s, size_t n)
{
	double sum = 0.0;
	for (size_t i = 0; i < n; i++)
		sum += (double)s[i] * s[i];
	if (n == 0 || sum <= 0.0)
		return -120.0;
	return 20.0 * log10(sqrt(sum / n) / 32767.0);
}

/* Normalised correlation of a[i] with b[i + lag] over the n - lag samples
 * both cover. */
static inline double correlation_at(const int16_t *a, const int16_t *b, size_t n, size_t lag)
{
	double ab = 0.0, aa = 0.0, bb = 0.0;
	for (size_t i = 0; i + lag < n; i++) {
		ab += (double)a[i] * b[i + lag];
		aa += (double)a[i] * a[i];
		bb += (double)b[i + lag] * b[i + lag];
	}
	return aa > 0.0 && bb > 0.0 ? ab / sqrt(aa * bb) : 0.0;
}

/* The lag (0 to max_lag samples) at which b best matches a, and the
 * correlation there. */
static inline double best_correlation(const int16_t *a, const int16_t *b, size_t n, size_t max_lag, size_t *lag)
{
	double best = -2.0;
	*lag = 0;
	for (size_t l = 0; l <= max_lag && l < n; l++) {
		double c = correlation_at(a, b, n, l);
		if (c > best) {
			best = c;
			*lag = l;
		}
	}
	return best;
}

#endif
