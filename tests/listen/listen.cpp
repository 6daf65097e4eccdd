// The listener's measure: frame levels, sample steps and a windowed
// alignment of heard against sent.
#include "listen.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

// A quarter second: long enough to hold a syllable, short enough that a
// delay the buffer moves within a spurt costs one window of many.
const size_t window = 2000;
// Within a spurt the delay moves a frame at a time between windows.
const long track = LISTEN_FRAME * 3 / 2;
// A window that matches no better near the last lag is looked for further.
const double poor = 0.85;
// Under heavy jitter it moves by up to three frames within a window.
const size_t reach_frames = 3;
// A buffer run dry conceals this many frames before it falls silent.
const size_t conceal_frames = 3;

double frame_rms(const int16_t *s)
{
	double sum = 0;
	for (int i = 0; i < LISTEN_FRAME; i++)
		sum += (double)s[i] * s[i];
	return sqrt(sum / LISTEN_FRAME);
}

int frame_peak(const int16_t *s)
{
	int peak = 0;
	for (int i = 0; i < LISTEN_FRAME; i++)
		peak = abs(s[i]) > peak ? abs(s[i]) : peak;
	return peak;
}

// The best lag in from..to for the window at at: coarse steps of 4, then
// the samples around the best of them.
long best_lag(const int16_t *sent, size_t at, const int16_t *heard, size_t n_heard, long from, long to, double *best)
{
	long lag = from;
	*best = -2.0;
	for (int pass = 0; pass < 2; pass++) {
		long lo = pass ? lag - 3 : from, hi = pass ? lag + 3 : to, stride = pass ? 1 : 4;
		for (long l = lo; l <= hi; l += stride) {
			long start = (long)at + l;
			if (start < 0 || (size_t)start + window > n_heard)
				continue;
			double c = listen_correlation(sent + at, heard + start, window);
			if (c > *best) {
				*best = c;
				lag = l;
			}
		}
	}
	return lag;
}

// The mean magnitude of each block of a signal: its envelope, which a
// coarse search aligns without mistaking one pitch period for another.
const int block = 20;

std::vector<double> envelope(const int16_t *s, size_t n)
{
	std::vector<double> env(n / block);
	for (size_t b = 0; b < env.size(); b++) {
		double sum = 0;
		for (int i = 0; i < block; i++)
			sum += abs(s[b * block + i]);
		env[b] = sum / block;
	}
	return env;
}

// The lag in from..to (in samples) at which heard's envelope best follows
// the window's, to the nearest block.
long envelope_lag(const std::vector<double> &es, size_t at, const std::vector<double> &eh, long from, long to)
{
	const size_t blocks = window / block, first = at / block;
	long lag = from;
	double best = -2.0;
	for (long l = from / block; l <= to / block; l++) {
		long start = (long)first + l;
		if (start < 0 || (size_t)start + blocks > eh.size())
			continue;
		double ab = 0, aa = 0, bb = 0;
		for (size_t i = 0; i < blocks; i++) {
			ab += es[first + i] * eh[(size_t)start + i];
			aa += es[first + i] * es[first + i];
			bb += eh[(size_t)start + i] * eh[(size_t)start + i];
		}
		double c = aa > 0 && bb > 0 ? ab / sqrt(aa * bb) : 0.0;
		if (c > best) {
			best = c;
			lag = l * block;
		}
	}
	return lag;
}

} // namespace

double listen_correlation(const int16_t *a, const int16_t *b, size_t n)
{
	double ab = 0, aa = 0, bb = 0;
	for (size_t i = 0; i < n; i++) {
		ab += (double)a[i] * b[i];
		aa += (double)a[i] * a[i];
		bb += (double)b[i] * b[i];
	}
	return aa > 0 && bb > 0 ? ab / sqrt(aa * bb) : 0.0;
}

listen_report listen_compare(const int16_t *sent, size_t n_sent, const int16_t *heard, size_t n_heard, size_t max_lag)
{
	listen_report r = {};
	size_t sent_frames = n_sent / LISTEN_FRAME, heard_frames = n_heard / LISTEN_FRAME;
	std::vector<double> rms(sent_frames);
	int sent_step = 0;

	r.minutes = n_sent / 8000.0 / 60.0;
	r.first_blast = -1;
	for (size_t f = 0; f < sent_frames; f++) {
		rms[f] = frame_rms(sent + f * LISTEN_FRAME);
		r.sent_rms = rms[f] > r.sent_rms ? rms[f] : r.sent_rms;
		int peak = frame_peak(sent + f * LISTEN_FRAME);
		r.sent_peak = peak > r.sent_peak ? peak : r.sent_peak;
	}
	for (size_t i = 1; i < n_sent; i++)
		sent_step = abs(sent[i] - sent[i - 1]) > sent_step ? abs(sent[i] - sent[i - 1]) : sent_step;

	int in_blast = 0;
	for (size_t f = 0; f < heard_frames; f++) {
		const int16_t *h = heard + f * LISTEN_FRAME;
		double level = frame_rms(h);
		int peak = frame_peak(h);
		r.heard_rms = level > r.heard_rms ? level : r.heard_rms;
		r.heard_peak = peak > r.heard_peak ? peak : r.heard_peak;
		int blast = level > 2 * r.sent_rms || peak > 2 * r.sent_peak;
		if (blast) {
			r.blasts++;
			r.stretches += !in_blast;
			if (r.first_blast < 0)
				r.first_blast = (long)f;
		}
		in_blast = blast;
		for (int i = f ? 0 : 1; i < LISTEN_FRAME; i++)
			if (abs(h[i] - h[i - 1]) > 2 * sent_step) {
				r.clicks++;
				break;
			}
	}
	r.frames = (long)heard_frames;

	double voice = 32767.0 * pow(10.0, LISTEN_VOICE_DBFS / 20.0), drop = pow(10.0, -LISTEN_DROP_DB / 20.0);
	double surge = pow(10.0, LISTEN_SURGE_DB / 20.0);
	double corr_sum = 0;
	std::vector<double> env_sent = envelope(sent, n_sent), env_heard = envelope(heard, n_heard);
	long lag = 0;
	int tracking = 0;
	for (size_t at = 0; at + window <= n_sent; at += window) {
		size_t f0 = at / LISTEN_FRAME, f1 = (at + window) / LISTEN_FRAME;
		int voiced = 0;
		for (size_t f = f0; f < f1; f++)
			voiced |= rms[f] >= voice;
		if (!voiced) {
			tracking = 0;
			continue;
		}
		double c;
		long reach = tracking ? track : (long)max_lag;
		long near = best_lag(sent, at, heard, n_heard, lag - reach, lag + reach, &c);
		if (tracking && c < poor) {
			// The delay moved further, or heard lost a stretch: the
			// envelope finds the window again, the samples place it.
			double wide_c;
			long coarse = envelope_lag(env_sent, at, env_heard, lag - (long)max_lag, lag + (long)max_lag);
			long wide = best_lag(sent, at, heard, n_heard, coarse - 2 * block, coarse + 2 * block, &wide_c);
			// A window heard nowhere (lost) keeps the lag it had.
			if (wide_c > c && wide_c >= poor) {
				near = wide;
				c = wide_c;
			}
		}
		lag = near;
		tracking = 1;
		corr_sum += c > 0 ? c : 0;
		r.windows++;
		for (size_t f = f0; f < f1; f++) {
			// The quietest and the loudest of the frame and its
			// neighbours: the delay may move by a few frames within
			// the window, shifting heard by as much.
			// Concealment may carry on what came before for a few
			// frames more, so the loudest reaches further back.
			double low = rms[f], high = rms[f];
			size_t back = reach_frames + conceal_frames;
			for (size_t g = f >= back ? f - back : 0; g <= f + reach_frames && g < sent_frames; g++) {
				if (g + reach_frames >= f)
					low = rms[g] < low ? rms[g] : low;
				high = rms[g] > high ? rms[g] : high;
			}
			long start = (long)(f * LISTEN_FRAME) + lag;
			if (start < 0 || (size_t)start + LISTEN_FRAME > n_heard)
				continue;
			double level = frame_rms(heard + start);
			if (level >= voice && level > high * surge)
				r.surges++;
			if (low < voice)
				continue;
			r.voiced++;
			if (level < low * drop)
				r.dropouts++;
		}
	}
	r.correlation = r.windows ? corr_sum / r.windows : 0.0;
	return r;
}

std::string listen_text(const listen_report &r)
{
	char line[400];
	snprintf(line, sizeof(line),
			"%.2f min, %ld frames: blasts %ld in %d stretches (first at frame %ld; heard peak %d rms %.0f, "
			"sent peak %d rms %.0f), clicks %ld, surges %ld, dropouts %ld of %ld voiced, correlation %.3f over %d windows",
			r.minutes, r.frames, r.blasts, r.stretches, r.first_blast, r.heard_peak, r.heard_rms,
			r.sent_peak, r.sent_rms, r.clicks, r.surges, r.dropouts, r.voiced, r.correlation, r.windows);
	return line;
}

std::string listen_faults(const listen_report &r, long forced)
{
	std::string out;
	if (r.blasts)
		out += std::to_string(r.blasts) + " blast frames in " + std::to_string(r.stretches) + " stretches; ";
	if (r.clicks)
		out += std::to_string(r.clicks) + " click frames; ";
	if (r.surges)
		out += std::to_string(r.surges) + " surges; ";
	if (r.dropouts > forced)
		out += std::to_string(r.dropouts) + " dropouts where the network forced " + std::to_string(forced) +
				"; ";
	return out;
}
