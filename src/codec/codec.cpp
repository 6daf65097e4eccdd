// Opus wrapper for the link: narrowband mono, one 20 ms frame per packet.
#include "codec.h"

#include <math.h>
#include <stdlib.h>

#include "codec_handles.h"

enum {
	SAMPLE_RATE = 8000,
	DEFAULT_BITRATE = ZELK_DEFAULT_BITRATE,
	DEFAULT_COMPLEXITY = 5,
	// FEC data is only worth its bits when the encoder expects some loss.
	EXPECTED_LOSS_PERCENT = 10,
	SELF_TEST_CAPACITY = 1024,
	SELF_TEST_MAX_SAMPLES = 480,
};

zelk_encoder *zelk_encoder_new(int bitrate, int complexity)
{
	if (bitrate <= 0)
		bitrate = DEFAULT_BITRATE;
	if (complexity < 0)
		complexity = DEFAULT_COMPLEXITY;

	zelk_encoder *enc = (zelk_encoder *)calloc(1, sizeof(*enc));
	if (!enc)
		return NULL;
	int err = OPUS_OK;
	enc->st = opus_encoder_create(SAMPLE_RATE, 1, OPUS_APPLICATION_VOIP, &err);
	if (err != OPUS_OK || !enc->st) {
		if (enc->st)
			opus_encoder_destroy(enc->st);
		free(enc);
		return NULL;
	}
	// Out-of-range values are left to libopus to refuse; the encoder then
	// keeps its own default, which is still a working setting.
	opus_encoder_ctl(enc->st, OPUS_SET_BITRATE(bitrate));
	opus_encoder_ctl(enc->st, OPUS_SET_COMPLEXITY(complexity));
	opus_encoder_ctl(enc->st, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
	opus_encoder_ctl(enc->st, OPUS_SET_INBAND_FEC(1));
	opus_encoder_ctl(enc->st, OPUS_SET_PACKET_LOSS_PERC(EXPECTED_LOSS_PERCENT));
	return enc;
}

void zelk_encoder_free(zelk_encoder *enc)
{
	if (!enc)
		return;
	if (enc->st)
		opus_encoder_destroy(enc->st);
	free(enc);
}

int zelk_encoder_reset(zelk_encoder *enc)
{
	if (!enc || !enc->st)
		return -1;
	return opus_encoder_ctl(enc->st, OPUS_RESET_STATE) == OPUS_OK ? 0 : -1;
}

zelk_decoder *zelk_decoder_new(void)
{
	zelk_decoder *dec = (zelk_decoder *)calloc(1, sizeof(*dec));
	if (!dec)
		return NULL;
	int err = OPUS_OK;
	dec->st = opus_decoder_create(SAMPLE_RATE, 1, &err);
	if (err != OPUS_OK || !dec->st) {
		if (dec->st)
			opus_decoder_destroy(dec->st);
		free(dec);
		return NULL;
	}
	return dec;
}

void zelk_decoder_free(zelk_decoder *dec)
{
	if (!dec)
		return;
	if (dec->st)
		opus_decoder_destroy(dec->st);
	free(dec);
}

int zelk_decoder_reset(zelk_decoder *dec)
{
	if (!dec || !dec->st)
		return -1;
	return opus_decoder_ctl(dec->st, OPUS_RESET_STATE) == OPUS_OK ? 0 : -1;
}

// libopus reads and writes through the buffers unchecked; a missing one is
// refused the way libopus refuses any other bad argument.
int zelk_encode(zelk_encoder *enc, const int16_t *samples, uint8_t *out, int out_capacity)
{
	if (!enc || !enc->st)
		return -1;
	if (!samples || !out)
		return OPUS_BAD_ARG;
	return opus_encode(enc->st, samples, ZELK_FRAME_SAMPLES, out, out_capacity);
}

int zelk_decode(zelk_decoder *dec, const uint8_t *packet, int packet_size, int16_t *samples, int max_samples)
{
	if (!dec || !dec->st)
		return -1;
	if (!samples)
		return OPUS_BAD_ARG;
	return opus_decode(dec->st, packet, packet_size, samples, max_samples, 0);
}

// The packet after a loss carries a coarse copy of the lost frame; asking for
// exactly one frame makes libopus return that copy rather than the packet's
// own audio.
int zelk_decode_fec(zelk_decoder *dec, const uint8_t *packet, int packet_size, int16_t *samples, int)
{
	if (!dec || !dec->st)
		return -1;
	if (!samples)
		return OPUS_BAD_ARG;
	return opus_decode(dec->st, packet, packet_size, samples, ZELK_FRAME_SAMPLES, 1);
}

int zelk_decode_plc(zelk_decoder *dec, int16_t *samples, int)
{
	if (!dec || !dec->st)
		return -1;
	if (!samples)
		return OPUS_BAD_ARG;
	return opus_decode(dec->st, NULL, 0, samples, ZELK_FRAME_SAMPLES, 0);
}

int zelk_codec_self_test(void)
{
	zelk_encoder *enc = zelk_encoder_new(DEFAULT_BITRATE, DEFAULT_COMPLEXITY);
	zelk_decoder *dec = zelk_decoder_new();
	if (!enc || !dec) {
		zelk_encoder_free(enc);
		zelk_decoder_free(dec);
		return 1;
	}

	int16_t tone[ZELK_FRAME_SAMPLES];
	for (int i = 0; i < ZELK_FRAME_SAMPLES; i++)
		tone[i] = (int16_t)(8000.0 * sin(i * 6283.1853 / 8000));

	int failures = 0;
	uint8_t packet[SELF_TEST_CAPACITY];
	int bytes = zelk_encode(enc, tone, packet, (int)sizeof(packet));
	if (bytes <= 0) {
		failures++;
		bytes = 0;
	}

	int16_t decoded[SELF_TEST_MAX_SAMPLES];
	int got = zelk_decode(dec, packet, bytes, decoded, SELF_TEST_MAX_SAMPLES);
	if (got != ZELK_FRAME_SAMPLES) {
		failures++;
	} else {
		double energy = 0;
		for (int i = 0; i < ZELK_FRAME_SAMPLES; i++)
			energy += (double)decoded[i] * decoded[i];
		if (energy < 1000)
			failures++;
	}

	zelk_encoder_free(enc);
	zelk_decoder_free(dec);
	return failures;
}
