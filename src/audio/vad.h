/* Voice activity detector for 20 ms frames of 8 kHz signed-linear audio:
 * tells talk apart from silence, from a steady noise floor and from DTMF
 * tones, cheaply enough to run on every frame a caller writes.
 *
 * A frame holds voice when its level is at or above the threshold, its
 * level (averaged with the previous frame's) stands at least 9 dB above the
 * noise floor, and it is not a DTMF tone. The noise floor is the least
 * averaged level of the last second or so, so a steady noise, whatever its
 * level, sinks into it; the first frame of a stream counts as floor. A DTMF
 * tone puts most of a frame's power into one frequency of each DTMF group;
 * such a frame, and the one after it (which may hold the end of the tone
 * and the start of the next one), hold no voice. */
#ifndef ZELK_VAD_H
#define ZELK_VAD_H

#include <stdint.h>

#include "codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Windows of 10 frames whose least level makes up the noise floor. */
#define ZELK_VAD_WINDOWS 5
/* Frequencies of the two DTMF groups, low then high. */
#define ZELK_VAD_TONES 8

/* The detector's state for one stream of frames; owns nothing. Made by
 * zelk_vad_init, used by one thread at a time. */
typedef struct zelk_vad {
	float threshold;              /* mean square of a frame at the threshold */
	float coef[ZELK_VAD_TONES];   /* 2 cos(2 pi f / 8000) of each DTMF frequency */
	float previous;               /* mean square of the previous frame */
	float window_min;             /* least averaged level of the window being filled */
	float past[ZELK_VAD_WINDOWS]; /* least averaged level of each earlier window, newest first */
	int past_count;               /* windows in past */
	int window_fill;              /* frames in the window being filled */
	int tone_after;               /* frames still barred after a tone */
	int started;                  /* a frame has been seen */
} zelk_vad;

/* Readies v for a new stream with the level threshold in dB relative to
 * full scale (the RMS level of a frame, 0 dBFS being a square wave at full
 * scale 32767). */
void zelk_vad_init(zelk_vad *v, float threshold_dbfs);

/* Looks at the next frame of the stream: 1 when it holds voice, 0 when it
 * holds silence, noise or a tone. */
int zelk_vad_frame(zelk_vad *v, const int16_t samples[ZELK_FRAME_SAMPLES]);

#ifdef __cplusplus
}
#endif

#endif
