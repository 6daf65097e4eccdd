/* Layout of the codec handles, shared by the wrapper and its tests. */
#ifndef ZELK_CODEC_HANDLES_H
#define ZELK_CODEC_HANDLES_H

#include <opus/opus.h>

#include "codec.h"

struct zelk_encoder {
	OpusEncoder *st;
};

struct zelk_decoder {
	OpusDecoder *st;
};

#endif
