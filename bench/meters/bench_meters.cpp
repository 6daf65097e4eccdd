// What the meters and the history cost a channel, per 20 ms frame of full
// duplex, against the codec pair that frame costs anyway (one zelk_encode
// and one zelk_decode), in thread CPU time of the same run: the three
// metering points (received audio before and after its chain, sent audio
// after its chain) with their clock reads, and one history sample in fifty
// frames. Each figure is the fastest of several rounds; the work counted is
// checked as done: every frame metered with its exact energy, every sample
// taken. Also the memory the history adds to each channel's record.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "codec.h"
#include "level.h"
#include "chain/levels.h"
#include "core/mono_clock.h"
#include "operator/history.h"
#include "speech_signal.h"

namespace {

const int FRAMES = 50;
const int ROUNDS = 7;
const long long ITERATIONS = 20000;

int16_t input[FRAMES * ZELK_FRAME_SAMPLES];
uint8_t packets[FRAMES][512];

double cpu_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// ns per frame of encode plus decode.
double codec_pair(void)
{
	zelk_encoder *enc = zelk_encoder_new(24000, 5);
	zelk_decoder *dec = zelk_decoder_new();
	int16_t out[480];
	long long decoded = 0;
	if (!enc || !dec) {
		fprintf(stderr, "no codec\n");
		exit(1);
	}
	double start = cpu_ns();
	for (long long i = 0; i < ITERATIONS / 10; i++) {
		int f = (int)(i % FRAMES);
		int n = zelk_encode(enc, input + f * ZELK_FRAME_SAMPLES, packets[f], 512);
		decoded += zelk_decode(dec, packets[f], n, out, 480) == ZELK_FRAME_SAMPLES;
	}
	double ns = (cpu_ns() - start) / (double)(ITERATIONS / 10);
	zelk_encoder_free(enc);
	zelk_decoder_free(dec);
	if (decoded != ITERATIONS / 10) {
		fprintf(stderr, "the codec pair decoded %lld of %lld frames\n", decoded, ITERATIONS / 10);
		exit(1);
	}
	return ns;
}

// ns per frame of the three metering points and a history sample every
// fifty frames, on a fresh channel record.
double meters_and_history(void)
{
	zelk_pvt *p = (zelk_pvt *)calloc(1, sizeof(zelk_pvt));
	if (!p)
		exit(1);
	ast_mutex_init(&p->link.tcp_lock);
	uint64_t want_squares = 0;
	for (int f = 0; f < FRAMES; f++) {
		zelk_level_frame lf;
		zelk_level_measure(input + f * ZELK_FRAME_SAMPLES, ZELK_FRAME_SAMPLES, &lf);
		want_squares += lf.sum_squares;
	}

	double start = cpu_ns();
	for (long long i = 0; i < ITERATIONS; i++) {
		const int16_t *pcm = input + (i % FRAMES) * ZELK_FRAME_SAMPLES;
		// The receive and the transmit directions each read the clock once.
		int64_t rx_ms = zelk_mono_ms();
		zelk_meter_frame(&p->levels, ZELK_LEVEL_RX_IN, pcm, rx_ms);
		zelk_meter_frame(&p->levels, ZELK_LEVEL_RX_OUT, pcm, rx_ms);
		zelk_meter_frame(&p->levels, ZELK_LEVEL_TX_OUT, pcm, zelk_mono_ms());
		if (i % FRAMES == FRAMES - 1)
			zelk_history_take(p, (uint32_t)(i / FRAMES));
	}
	double ns = (cpu_ns() - start) / (double)ITERATIONS;

	for (int pt = 0; pt < ZELK_LEVEL_POINTS; pt++) {
		const zelk_meter *m = &p->levels.point[pt];
		if (m->frames.load() != (uint64_t)ITERATIONS ||
				m->sum_squares.load() != want_squares * (uint64_t)(ITERATIONS / FRAMES)) {
			fprintf(stderr, "point %d metered %llu frames of %lld, or other energy\n", pt,
					(unsigned long long)m->frames.load(), ITERATIONS);
			exit(1);
		}
	}
	uint32_t samples = (uint32_t)(ITERATIONS / FRAMES);
	if (p->history.count != (samples < ZELK_HISTORY_SECONDS ? samples : ZELK_HISTORY_SECONDS) ||
			p->history.ring[(p->history.next + ZELK_HISTORY_SECONDS - 1) % ZELK_HISTORY_SECONDS]
							.rms_ddb[0] <= -960) {
		fprintf(stderr, "the history took %u samples of %u, or none with a level\n", p->history.count, samples);
		exit(1);
	}
	ast_mutex_destroy(&p->link.tcp_lock);
	free(p);
	return ns;
}

} // namespace

int main(void)
{
	speech_signal(input, sizeof(input) / sizeof(input[0]), 10000.0);
	double best_codec = 1e18, best_meters = 1e18, worst = 0, best = 1e18;
	for (int r = 0; r < ROUNDS; r++) {
		double c = codec_pair();
		double m = meters_and_history();
		best_codec = c < best_codec ? c : best_codec;
		best_meters = m < best_meters ? m : best_meters;
		double ratio = m / c;
		worst = ratio > worst ? ratio : worst;
		best = ratio < best ? ratio : best;
	}
	printf("codec pair (encode + decode):       %8.0f ns per frame\n", best_codec);
	printf("meters (3 points) + history (1/50): %8.0f ns per frame\n", best_meters);
	printf("ratio, fastest of each:             %.4f\n", best_meters / best_codec);
	printf("ratio per round, min / max:         %.4f / %.4f (%d rounds)\n", best, worst, ROUNDS);
	printf("history per channel:                %zu bytes (%d samples of %zu bytes), %.3f of the record's %zu\n",
			sizeof(zelk_history), ZELK_HISTORY_SECONDS, sizeof(zelk_history_sample),
			(double)sizeof(zelk_history) / (double)sizeof(zelk_pvt), sizeof(zelk_pvt));
	printf("meters per channel:                 %zu bytes\n", sizeof(zelk_levels));
	return 0;
}
