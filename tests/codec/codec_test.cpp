// The Opus wrapper against the real libopus.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "codec.h"
#include "codec_handles.h"

namespace {

const int PACKET_CAPACITY = 512;
const int MAX_SAMPLES = 480;

TEST(Codec, SelfTestPasses)
{
	EXPECT_EQ(zelk_codec_self_test(), 0);
}

// A missing handle and a handle without a library state are refused alike,
// before any buffer is touched.
TEST(Codec, MissingHandleOrStateGivesMinusOneAndTouchesNothing)
{
	zelk_encoder stateless_enc = { NULL };
	zelk_decoder stateless_dec = { NULL };
	zelk_encoder *encs[] = { NULL, &stateless_enc };
	zelk_decoder *decs[] = { NULL, &stateless_dec };

	for (int h = 0; h < 2; h++) {
		int16_t samples[MAX_SAMPLES];
		uint8_t packet[PACKET_CAPACITY];
		memset(samples, 0x5a, sizeof(samples));
		memset(packet, 0xa5, sizeof(packet));
		int16_t samples_before[MAX_SAMPLES];
		uint8_t packet_before[PACKET_CAPACITY];
		memcpy(samples_before, samples, sizeof(samples));
		memcpy(packet_before, packet, sizeof(packet));

		EXPECT_EQ(zelk_encode(encs[h], samples, packet, PACKET_CAPACITY), -1) << "handle case " << h;
		EXPECT_EQ(zelk_decode(decs[h], packet, 10, samples, MAX_SAMPLES), -1) << "handle case " << h;
		EXPECT_EQ(zelk_decode_fec(decs[h], packet, 10, samples, MAX_SAMPLES), -1) << "handle case " << h;
		EXPECT_EQ(zelk_decode_plc(decs[h], samples, MAX_SAMPLES), -1) << "handle case " << h;
		EXPECT_EQ(memcmp(samples, samples_before, sizeof(samples)), 0) << "samples touched, case " << h;
		EXPECT_EQ(memcmp(packet, packet_before, sizeof(packet)), 0) << "packet touched, case " << h;
	}
	zelk_encoder_free(NULL);
	zelk_decoder_free(NULL);
}

// Callers tell a missing handle (-1) from libopus's own refusals, so those
// must come through unchanged.
TEST(Codec, LibopusErrorsPassThroughAndMissingBuffersAreRefused)
{
	zelk_encoder *enc = zelk_encoder_new(16000, 5);
	zelk_decoder *dec = zelk_decoder_new();
	ASSERT_NE(enc, nullptr);
	ASSERT_NE(dec, nullptr);
	int16_t pcm[MAX_SAMPLES] = { 0 };
	uint8_t packet[PACKET_CAPACITY];
	EXPECT_EQ(zelk_encode(enc, pcm, packet, 0), OPUS_BAD_ARG);
	int bytes = zelk_encode(enc, pcm, packet, PACKET_CAPACITY);
	ASSERT_GT(bytes, 0);
	EXPECT_EQ(zelk_decode(dec, packet, bytes, pcm, ZELK_FRAME_SAMPLES / 2), OPUS_BUFFER_TOO_SMALL);
	EXPECT_EQ(zelk_decode(dec, packet, -1, pcm, MAX_SAMPLES), OPUS_BAD_ARG);

	// Missing buffers are refused before libopus would write through them.
	EXPECT_EQ(zelk_encode(enc, NULL, packet, PACKET_CAPACITY), OPUS_BAD_ARG);
	EXPECT_EQ(zelk_encode(enc, pcm, NULL, PACKET_CAPACITY), OPUS_BAD_ARG);
	EXPECT_EQ(zelk_decode(dec, packet, bytes, NULL, MAX_SAMPLES), OPUS_BAD_ARG);
	EXPECT_EQ(zelk_decode_fec(dec, packet, bytes, NULL, MAX_SAMPLES), OPUS_BAD_ARG);
	EXPECT_EQ(zelk_decode_plc(dec, NULL, MAX_SAMPLES), OPUS_BAD_ARG);
	zelk_encoder_free(enc);
	zelk_decoder_free(dec);
}

struct encoder_case {
	int bitrate, complexity;
	int want_bitrate, want_complexity;
};

TEST(Codec, EncoderTakesDefaultsAndFixedVoiceSettings)
{
	const encoder_case cases[] = {
		{ 0, -1, ZELK_DEFAULT_BITRATE, 5 },
		{ -8000, 10, ZELK_DEFAULT_BITRATE, 10 },
		{ 24000, 0, 24000, 0 },
		{ 12000, 5, 12000, 5 },
	};
	for (const encoder_case &c : cases) {
		zelk_encoder *enc = zelk_encoder_new(c.bitrate, c.complexity);
		ASSERT_NE(enc, nullptr);
		opus_int32 bitrate = 0, complexity = -1, signal = 0, fec = 0, loss = 0;
		opus_encoder_ctl(enc->st, OPUS_GET_BITRATE(&bitrate));
		opus_encoder_ctl(enc->st, OPUS_GET_COMPLEXITY(&complexity));
		opus_encoder_ctl(enc->st, OPUS_GET_SIGNAL(&signal));
		opus_encoder_ctl(enc->st, OPUS_GET_INBAND_FEC(&fec));
		opus_encoder_ctl(enc->st, OPUS_GET_PACKET_LOSS_PERC(&loss));
		EXPECT_EQ(bitrate, c.want_bitrate) << "asked " << c.bitrate;
		EXPECT_EQ(complexity, c.want_complexity) << "asked " << c.complexity;
		EXPECT_EQ(signal, OPUS_SIGNAL_VOICE);
		EXPECT_EQ(fec, 1);
		EXPECT_EQ(loss, 10);
		zelk_encoder_free(enc);
	}
}

// A voiced sound whose pitch and level jump at frame `change`: concealment
// can only extend what it heard before the loss, FEC knows the new sound.
std::vector<int16_t> voiced_signal(int frames, int change)
{
	std::vector<int16_t> s(frames * ZELK_FRAME_SAMPLES);
	double phase = 0;
	for (size_t i = 0; i < s.size(); i++) {
		bool after = (int)(i / ZELK_FRAME_SAMPLES) >= change;
		double f0 = after ? 230.0 : 130.0;
		double level = after ? 5000.0 : 1500.0;
		phase += 2 * M_PI * f0 / 8000.0;
		double v = 0;
		for (int h = 1; h <= 8; h++)
			v += sin(h * phase) / h;
		s[i] = (int16_t)(level * v);
	}
	return s;
}

double energy(const int16_t *a)
{
	double e = 0;
	for (int i = 0; i < ZELK_FRAME_SAMPLES; i++)
		e += (double)a[i] * a[i];
	return e;
}

double correlation(const int16_t *a, const int16_t *b)
{
	double ab = 0;
	for (int i = 0; i < ZELK_FRAME_SAMPLES; i++)
		ab += (double)a[i] * b[i];
	return ab / sqrt(energy(a) * energy(b) + 1e-9);
}

struct stream {
	std::vector<std::vector<uint8_t>> packets;
};

// Decodes packets 0..lost-1 normally, then rebuilds frame `lost` either from
// the next packet's FEC data or by concealment.
void decode_with_loss(const stream &st, int lost, bool use_fec, int16_t *rebuilt)
{
	zelk_decoder *dec = zelk_decoder_new();
	ASSERT_NE(dec, nullptr);
	int16_t out[MAX_SAMPLES];
	for (int f = 0; f < lost; f++)
		ASSERT_EQ(zelk_decode(dec, st.packets[f].data(), (int)st.packets[f].size(), out, MAX_SAMPLES),
				ZELK_FRAME_SAMPLES);
	const std::vector<uint8_t> &next = st.packets[lost + 1];
	int got = use_fec ? zelk_decode_fec(dec, next.data(), (int)next.size(), rebuilt, MAX_SAMPLES)
			  : zelk_decode_plc(dec, rebuilt, MAX_SAMPLES);
	EXPECT_EQ(got, ZELK_FRAME_SAMPLES) << (use_fec ? "FEC" : "concealment") << " frame size";
	// The stream goes on from the packet after the loss.
	EXPECT_EQ(zelk_decode(dec, next.data(), (int)next.size(), out, MAX_SAMPLES), ZELK_FRAME_SAMPLES);
	zelk_decoder_free(dec);
}

TEST(Codec, FecFromNextPacketRebuildsLostFrameBetterThanConcealment)
{
	const int frames = 40, lost = 30;
	std::vector<int16_t> pcm = voiced_signal(frames, lost);
	// libopus spends bits on FEC data only above a rate that depends on the
	// expected loss; at 16 kbit/s narrowband it carries none, so the link
	// needs a higher configured bitrate to profit from it.
	zelk_encoder *enc = zelk_encoder_new(24000, 5);
	zelk_decoder *clean = zelk_decoder_new();
	ASSERT_NE(enc, nullptr);
	ASSERT_NE(clean, nullptr);

	stream st;
	int16_t reference[ZELK_FRAME_SAMPLES];
	for (int f = 0; f < frames; f++) {
		uint8_t packet[PACKET_CAPACITY];
		int bytes = zelk_encode(enc, &pcm[f * ZELK_FRAME_SAMPLES], packet, PACKET_CAPACITY);
		ASSERT_GT(bytes, 0) << "frame " << f;
		st.packets.emplace_back(packet, packet + bytes);
		int16_t out[MAX_SAMPLES];
		ASSERT_EQ(zelk_decode(clean, packet, bytes, out, MAX_SAMPLES), ZELK_FRAME_SAMPLES);
		if (f == lost)
			memcpy(reference, out, sizeof(reference));
	}
	zelk_encoder_free(enc);
	zelk_decoder_free(clean);

	int16_t fec[ZELK_FRAME_SAMPLES], plc[ZELK_FRAME_SAMPLES];
	decode_with_loss(st, lost, true, fec);
	decode_with_loss(st, lost, false, plc);

	double fec_corr = correlation(fec, reference), plc_corr = correlation(plc, reference);
	double fec_level = energy(fec) / energy(reference), plc_level = energy(plc) / energy(reference);
	EXPECT_GT(fec_corr, 0.7) << "FEC frame should follow the lost frame";
	EXPECT_GT(fec_corr, plc_corr + 0.2) << "FEC " << fec_corr << " vs concealment " << plc_corr;
	EXPECT_GT(fec_level, 0.5) << "FEC frame energy ratio";
	EXPECT_LT(fec_level, 2.0) << "FEC frame energy ratio";
	EXPECT_LT(fabs(log(fec_level)), fabs(log(plc_level + 1e-9)))
			<< "FEC " << fec_level << " vs concealment " << plc_level;
}

} // namespace
