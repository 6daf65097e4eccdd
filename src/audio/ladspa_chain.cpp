// Placeholder plug-in stage: loads nothing until the LADSPA chain lands.
#include "ladspa_chain.h"

void zelk_ladspa_load_chain(zelk_audio *, const zelk_audio_cfg *) {}
void zelk_ladspa_run_chain(zelk_audio *, float *, int) {}
void zelk_ladspa_free_plugin(zelk_ladspa_plugin *) {}
