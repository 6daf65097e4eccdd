// Cost per 20 ms frame of what runs in front of the codec, each against the
// codec call it feeds, in the same run: the host's smoother re-framing 30 ms
// writes and the voice activity detector against zelk_encode, and the jitter
// buffer's push and playout step against zelk_decode.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "codec.h"
#include "jitter.h"
#include "vad.h"

extern "C" {
#include "asterisk.h"
#include "asterisk/format_cache.h"
#include "asterisk/frame.h"
#include "asterisk/smoother.h"
}

namespace {

const int FRAME = ZELK_FRAME_SAMPLES;
const int FRAMES = 50; // one second of speech-like input, cycled
const int WRITE_30MS = 240;

int16_t input[FRAMES * FRAME];
uint8_t packets[FRAMES][512];
int packet_len[FRAMES];

struct measured {
	long long iterations;
	double ns_per_frame;
};
measured encode_cost, decode_cost, smoother_cost, jitter_cost, vad_cost, vad_voice_cost;
double vad_voice_share;

void fill_input(void)
{
	double phase = 0;
	for (int k = 0; k < FRAMES * FRAME; k++) {
		double f0 = 120 + 40 * sin(2 * M_PI * k / 8000.0);
		phase += 2 * M_PI * f0 / 8000.0;
		double v = 0;
		for (int h = 1; h <= 10; h++)
			v += sin(h * phase) / h;
		input[k] = (int16_t)(4000 * v * (0.6 + 0.4 * sin(2 * M_PI * 3 * k / 8000.0)));
	}
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	for (int f = 0; f < FRAMES; f++)
		packet_len[f] = enc ? zelk_encode(enc, input + f * FRAME, packets[f], 512) : 0;
	zelk_encoder_free(enc);
}

// Thread CPU time, so that other load on the machine does not count.
double now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// With --benchmark_repetitions the fastest of the longest runs counts.
void record(measured *m, long long frames, double elapsed_ns)
{
	double ns = elapsed_ns / (double)frames;
	if (frames > m->iterations || (frames == m->iterations && ns < m->ns_per_frame)) {
		m->iterations = frames;
		m->ns_per_frame = ns;
	}
}

void BM_encode(benchmark::State &state)
{
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	if (!enc) {
		state.SkipWithError("no encoder");
		return;
	}
	uint8_t packet[512];
	int f = 0;
	double start = now_ns();
	for (auto _ : state) {
		benchmark::DoNotOptimize(zelk_encode(enc, input + f * FRAME, packet, (int)sizeof(packet)));
		f = (f + 1) % FRAMES;
	}
	record(&encode_cost, state.iterations(), now_ns() - start);
	zelk_encoder_free(enc);
}

void BM_decode(benchmark::State &state)
{
	zelk_decoder *dec = zelk_decoder_new();
	if (!dec) {
		state.SkipWithError("no decoder");
		return;
	}
	int16_t out[480];
	int f = 0;
	double start = now_ns();
	for (auto _ : state) {
		benchmark::DoNotOptimize(zelk_decode(dec, packets[f], packet_len[f], out, 480));
		f = (f + 1) % FRAMES;
	}
	record(&decode_cost, state.iterations(), now_ns() - start);
	zelk_decoder_free(dec);
}

// Each iteration writes 30 ms and reads what whole 20 ms frames there are;
// the cost is per frame read.
void BM_smoother_30ms_writes(benchmark::State &state)
{
	struct ast_smoother *s = ast_smoother_new(FRAME * 2);
	if (!s) {
		state.SkipWithError("no smoother");
		return;
	}
	int16_t buf[AST_FRIENDLY_OFFSET / 2 + WRITE_30MS];
	long long frames = 0;
	int at = 0;
	double start = now_ns();
	for (auto _ : state) {
		memcpy(buf + AST_FRIENDLY_OFFSET / 2, input + at, sizeof(int16_t) * WRITE_30MS);
		at = (at + WRITE_30MS) % (FRAMES * FRAME - WRITE_30MS);
		struct ast_frame f;
		memset(&f, 0, sizeof(f));
		f.frametype = AST_FRAME_VOICE;
		f.subclass.format = ast_format_slin;
		f.datalen = WRITE_30MS * 2;
		f.samples = WRITE_30MS;
		f.offset = AST_FRIENDLY_OFFSET;
		f.data.ptr = buf + AST_FRIENDLY_OFFSET / 2;
		ast_smoother_feed(s, &f);
		while (struct ast_frame *out = ast_smoother_read(s)) {
			benchmark::DoNotOptimize(out->data.ptr);
			frames++;
		}
	}
	record(&smoother_cost, frames, now_ns() - start);
	ast_smoother_free(s);
}

// One packet in, one playout step out, with every tenth pair swapped.
void BM_jitter_push_and_step(benchmark::State &state)
{
	zelk_jitter *jb = zelk_jitter_new(40, 200);
	if (!jb) {
		state.SkipWithError("no jitter buffer");
		return;
	}
	uint8_t packet[ZELK_JITTER_PACKET_MAX];
	int len;
	uint16_t seq = 0;
	int64_t t = 0;
	for (int i = 0; i < 2; i++, seq++)
		zelk_jitter_push(jb, seq, packets[seq % FRAMES], packet_len[seq % FRAMES], t);
	double start = now_ns();
	for (auto _ : state) {
		uint16_t s = seq % 10 == 3 ? (uint16_t)(seq + 1) : seq % 10 == 4 ? (uint16_t)(seq - 1) : seq;
		t += 20000;
		zelk_jitter_push(jb, s, packets[s % FRAMES], packet_len[s % FRAMES], t);
		benchmark::DoNotOptimize(zelk_jitter_next(jb, packet, &len, t));
		seq++;
	}
	record(&jitter_cost, state.iterations(), now_ns() - start);
	zelk_jitter_free(jb);
}

// The detector on talk, where nearly every frame stands above the floor and
// so also runs the tone check, its dearer part.
void BM_vad(benchmark::State &state)
{
	zelk_vad v;
	zelk_vad_init(&v, -40.0f);
	long long voice = 0;
	int f = 0;
	double start = now_ns();
	for (auto _ : state) {
		voice += zelk_vad_frame(&v, input + f * FRAME);
		f = (f + 1) % FRAMES;
	}
	record(&vad_cost, state.iterations(), now_ns() - start);
	vad_voice_share = (double)voice / (double)state.iterations();
}

// Every frame that the detector calls voice ran the whole check. Talk with
// two frames in every six silenced keeps the floor low (the detector
// averages each frame's level with the previous one's), so that nearly all
// the talk frames are voice; the time of all frames counts against the
// voice frames alone, an upper bound on the dearest frame.
void BM_vad_voice_frames(benchmark::State &state)
{
	static int16_t gapped[FRAMES * FRAME];
	memcpy(gapped, input, sizeof(gapped));
	for (int f = 4; f + 1 < FRAMES; f += 6)
		memset(gapped + f * FRAME, 0, 2 * FRAME * sizeof(int16_t));
	zelk_vad v;
	zelk_vad_init(&v, -40.0f);
	long long voice = 0;
	int f = 0;
	double start = now_ns();
	for (auto _ : state) {
		voice += zelk_vad_frame(&v, gapped + f * FRAME);
		f = (f + 1) % FRAMES;
	}
	record(&vad_voice_cost, voice, now_ns() - start);
}

BENCHMARK(BM_encode);
BENCHMARK(BM_decode);
BENCHMARK(BM_smoother_30ms_writes);
BENCHMARK(BM_jitter_push_and_step);
BENCHMARK(BM_vad);
BENCHMARK(BM_vad_voice_frames);

} // namespace

int main(int argc, char **argv)
{
	fill_input();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	if (smoother_cost.iterations > 0 && encode_cost.iterations > 0)
		printf("smoother (30 ms writes) / encode per 20 ms frame: %.4f (%.0f ns vs %.0f ns)\n",
				smoother_cost.ns_per_frame / encode_cost.ns_per_frame, smoother_cost.ns_per_frame,
				encode_cost.ns_per_frame);
	if (jitter_cost.iterations > 0 && decode_cost.iterations > 0)
		printf("jitter buffer push + step / decode per 20 ms frame: %.4f (%.0f ns vs %.0f ns)\n",
				jitter_cost.ns_per_frame / decode_cost.ns_per_frame, jitter_cost.ns_per_frame,
				decode_cost.ns_per_frame);
	if (vad_cost.iterations > 0 && encode_cost.iterations > 0)
		printf("voice activity detector / encode per 20 ms frame: %.4f (%.0f ns vs %.0f ns; %.0f %% voice)\n",
				vad_cost.ns_per_frame / encode_cost.ns_per_frame, vad_cost.ns_per_frame,
				encode_cost.ns_per_frame, 100.0 * vad_voice_share);
	if (vad_voice_cost.iterations > 0 && encode_cost.iterations > 0)
		printf("voice activity detector / encode per voice frame, at most: %.4f (%.0f ns vs %.0f ns)\n",
				vad_voice_cost.ns_per_frame / encode_cost.ns_per_frame, vad_voice_cost.ns_per_frame,
				encode_cost.ns_per_frame);
	return 0;
}
