/* Opus wrapper: 8 kHz mono, 20 ms frames of 160 samples. */
#ifndef ZELK_CODEC_H
#define ZELK_CODEC_H

#include <stdint.h>

#include "zelk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One frame: 20 ms of mono audio at 8 kHz, in samples, in bytes of signed
 * linear audio, and in time. */
#define ZELK_FRAME_SAMPLES 160
#define ZELK_FRAME_BYTES (ZELK_FRAME_SAMPLES * 2)
#define ZELK_FRAME_MS 20LL
#define ZELK_FRAME_US (ZELK_FRAME_MS * 1000)
#define ZELK_FRAME_NS (ZELK_FRAME_US * 1000)
/* Bit rate of an encoder made with 0 or less, and of a section that sets
 * none. At 8 kHz libopus sends in-band FEC data only from about 18 kbit/s
 * on, whatever loss it is told to expect; at 16 kbit/s it sends none. */
#define ZELK_DEFAULT_BITRATE 24000

/* Encoder handle; owns one libopus encoder state. */
typedef struct zelk_encoder zelk_encoder;
/* Decoder handle; owns one libopus decoder state. */
typedef struct zelk_decoder zelk_decoder;

/* NULL when the handle or the libopus state cannot be made. */
ZELK_EXPORT zelk_encoder *zelk_encoder_new(int bitrate, int complexity);
ZELK_EXPORT void zelk_encoder_free(zelk_encoder *enc);
/* Forgets the audio encoded so far, the look-ahead the encoder still holds
 * included, as at the start of a new stream; the settings stay. 0, or -1
 * for a null handle or state. */
ZELK_EXPORT int zelk_encoder_reset(zelk_encoder *enc);
ZELK_EXPORT zelk_decoder *zelk_decoder_new(void);
ZELK_EXPORT void zelk_decoder_free(zelk_decoder *dec);
/* Forgets the stream decoded so far, as for a stream that starts anew: the
 * next packet decodes as a fresh decoder's first would. 0, or -1 for a null
 * handle or state. */
ZELK_EXPORT int zelk_decoder_reset(zelk_decoder *dec);

/* Bytes written, a negative libopus error, or -1 for a null handle or state. */
ZELK_EXPORT int zelk_encode(zelk_encoder *enc, const int16_t *samples, uint8_t *out, int out_capacity);
/* Samples written, a negative libopus error, or -1 for a null handle or state. */
ZELK_EXPORT int zelk_decode(
		zelk_decoder *dec, const uint8_t *packet, int packet_size, int16_t *samples, int max_samples);
ZELK_EXPORT int zelk_decode_fec(
		zelk_decoder *dec, const uint8_t *packet, int packet_size, int16_t *samples, int max_samples);
ZELK_EXPORT int zelk_decode_plc(zelk_decoder *dec, int16_t *samples, int max_samples);

/* Number of failed checks; 0 means pass. */
ZELK_EXPORT int zelk_codec_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
