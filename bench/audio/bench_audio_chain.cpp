// Cost of the audio chain per 20 ms frame against the codec pair that every
// frame also passes through (one encode plus one decode), in the same run.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "audio.h"
#include "codec.h"

namespace {

const int FRAME = ZELK_FRAME_SAMPLES;
const int FRAMES = 50; // one second of speech-like input, cycled

int16_t input[FRAMES][FRAME];

// Per-frame cost in ns of each benchmark's longest runs: the harness repeats
// a benchmark with growing iteration counts and reports the last run; with
// --benchmark_repetitions the fastest of the equally long runs is kept, the
// one least disturbed by other load.
struct measured {
	long long iterations;
	double ns_per_frame;
};
measured chain_cost, codec_cost;

void fill_input(void)
{
	double phase = 0;
	for (int f = 0; f < FRAMES; f++) {
		for (int i = 0; i < FRAME; i++) {
			int k = f * FRAME + i;
			double f0 = 120 + 40 * sin(2 * M_PI * k / 8000.0);
			phase += 2 * M_PI * f0 / 8000.0;
			double v = 0;
			for (int h = 1; h <= 10; h++)
				v += sin(h * phase) / h;
			input[f][i] = (int16_t)(4000 * v * (0.6 + 0.4 * sin(2 * M_PI * 3 * k / 8000.0)));
		}
	}
}

// Thread CPU time, so that other load on the machine does not count.
double now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec * 1e9 + ts.tv_nsec;
}

void record(measured *m, long long iterations, double elapsed_ns)
{
	double ns = elapsed_ns / iterations;
	if (iterations > m->iterations || (iterations == m->iterations && ns < m->ns_per_frame)) {
		m->iterations = iterations;
		m->ns_per_frame = ns;
	}
}

void BM_chain_all_stages(benchmark::State &state)
{
	zelk_audio_cfg cfg;
	memset(&cfg, 0, sizeof(cfg));
	cfg.gain = 3;
	cfg.agc = 1;
	cfg.lim_ceil = 20000;
	cfg.eq_on = 1;
	const float bands[ZELK_EQ_BANDS] = { 4, -3, 2, 5, -2, 3, -6 };
	memcpy(cfg.eq, bands, sizeof(bands));
	zelk_audio a;
	memset(&a, 0, sizeof(a));
	zelk_audio_init_cfg(&a, &cfg);

	int16_t frame[FRAME];
	int f = 0;
	double start = now_ns();
	for (auto _ : state) {
		memcpy(frame, input[f], sizeof(frame));
		zelk_audio_process(&a, frame, FRAME);
		benchmark::DoNotOptimize(frame);
		f = (f + 1) % FRAMES;
	}
	record(&chain_cost, state.iterations(), now_ns() - start);
	zelk_audio_free(&a);
}

void BM_codec_encode_decode(benchmark::State &state)
{
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	zelk_decoder *dec = zelk_decoder_new();
	if (!enc || !dec) {
		state.SkipWithError("codec handles could not be made");
		zelk_encoder_free(enc);
		zelk_decoder_free(dec);
		return;
	}
	uint8_t packet[512];
	int16_t out[480];
	int f = 0;
	double start = now_ns();
	for (auto _ : state) {
		int bytes = zelk_encode(enc, input[f], packet, (int)sizeof(packet));
		int got = zelk_decode(dec, packet, bytes, out, 480);
		benchmark::DoNotOptimize(got);
		benchmark::DoNotOptimize(out);
		f = (f + 1) % FRAMES;
	}
	record(&codec_cost, state.iterations(), now_ns() - start);
	zelk_encoder_free(enc);
	zelk_decoder_free(dec);
}

BENCHMARK(BM_codec_encode_decode);
BENCHMARK(BM_chain_all_stages);

} // namespace

int main(int argc, char **argv)
{
	fill_input();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	if (chain_cost.iterations > 0 && codec_cost.iterations > 0)
		printf("audio chain / (encode + decode) per 20 ms frame: %.4f (%.0f ns vs %.0f ns)\n",
				chain_cost.ns_per_frame / codec_cost.ns_per_frame, chain_cost.ns_per_frame,
				codec_cost.ns_per_frame);
	return 0;
}
