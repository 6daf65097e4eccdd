/* Signal processing on voice frames: DTMF digit detection. */
#ifndef ASTERISK_DSP_H
#define ASTERISK_DSP_H

#include "asterisk/frame.h"

struct ast_channel;
struct ast_dsp;

#define DSP_FEATURE_SILENCE_SUPPRESS (1 << 0)
#define DSP_FEATURE_BUSY_DETECT (1 << 1)
#define DSP_FEATURE_DIGIT_DETECT (1 << 3)
#define DSP_FEATURE_FAX_DETECT (1 << 4)

#define DSP_DIGITMODE_DTMF 0
#define DSP_DIGITMODE_MF 1
#define DSP_DIGITMODE_NOQUELCH (1 << 8)
/* Mark a digit's duration with mute ('m') and unmute ('u') digit frames,
 * and silence the audio in between. */
#define DSP_DIGITMODE_MUTECONF (1 << 9)
#define DSP_DIGITMODE_MUTEMAX (1 << 10)
/* Accept more twist between the two tones of a digit. */
#define DSP_DIGITMODE_RELAXDTMF (1 << 11)

/* A detector for 8000 Hz signed linear audio, or null. */
struct ast_dsp *ast_dsp_new(void);
void ast_dsp_free(struct ast_dsp *dsp);
void ast_dsp_set_features(struct ast_dsp *dsp, int features);
/* 0, or -1 for a mode the detector cannot do. */
int ast_dsp_set_digitmode(struct ast_dsp *dsp, int digitmode);
/* Takes ownership of inf. Returns either inf itself (its audio possibly
 * muted) or, when a digit event is due, a new DTMF_BEGIN or DTMF_END frame
 * after freeing inf. The caller frees the result with ast_frfree. */
struct ast_frame *ast_dsp_process(struct ast_channel *chan, struct ast_dsp *dsp, struct ast_frame *inf);

#endif
