/* The plug-in stage of the audio chain (internal to the audio unit). */
#ifndef ZELK_LADSPA_CHAIN_H
#define ZELK_LADSPA_CHAIN_H

#include "audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads cfg's enabled elements into a->plugins (a holds none on entry). */
void zelk_ladspa_load_chain(zelk_audio *a, const zelk_audio_cfg *cfg);
/* Runs every active plug-in over work[0..n), n <= ZELK_AUDIO_MAX_FRAME. */
void zelk_ladspa_run_chain(zelk_audio *a, float *work, int n);
/* Deactivates, cleans up, unloads and frees one instance; NULL is ignored. */
void zelk_ladspa_free_plugin(zelk_ladspa_plugin *p);

#ifdef __cplusplus
}
#endif

#endif
