/* Voice keying's look at each frame while voice keying does not hold the
 * key: voice for vox_attack ms in a row keys, and the frames of that
 * attack, kept back until then, go out first. It decides; the transmit path
 * (tx_path.h) acts, keying through the transmission (transmission.h), whose hang
 * voice keeps open and whose end lets the key go. The PBX thread's alone,
 * but for the state zelk show reads. */
#ifndef ZELK_VOX_H
#define ZELK_VOX_H

#include <atomic>
#include <stdint.h>

#include "codec.h"
#include "core/settings.h"
#include "vad.h"

/* Voice keying's state, as zelk show names it. */
enum zelk_vox_state { ZELK_VOX_IDLE, ZELK_VOX_ATTACK, ZELK_VOX_TALKING, ZELK_VOX_HANG };

typedef struct zelk_vox {
	zelk_vad vad;
	int32_t run;                /* voice frames in a row, VOX not keyed */
	int32_t held;               /* of them, kept unsent in attack_pcm */
	std::atomic<uint8_t> state; /* enum zelk_vox_state at the last frame; P writes, C reads */
	int16_t attack_pcm[ZELK_VOX_ATTACK_MAX][ZELK_FRAME_SAMPLES];
} zelk_vox;

/* What the transmit path does with one frame. */
enum zelk_vox_act {
	ZELK_VOX_SEND,   /* voice keying holds the key: send the frame */
	ZELK_VOX_QUIET,  /* no voice, the attack is over: send only what another key holds open */
	ZELK_VOX_GATHER, /* voice not yet long enough: send what another key holds open, keep the rest */
	ZELK_VOX_KEY,    /* the attack is long enough: as GATHER, then key and send the kept frames */
};

/* Readies voice keying for a new channel: its detector at the threshold
 * the settings give. */
void zelk_vox_init(zelk_vox *v, const zelk_settings *conf);

/* Decides one frame: voice is the detector's verdict on it, held whether
 * voice keying holds the key (its hang renewed or running), attack_frames
 * the frames of voice that key. */
enum zelk_vox_act zelk_vox_decide(zelk_vox *v, int voice, int held, int32_t attack_frames);

/* Keeps a frame of the attack that went nowhere, to go out once voice
 * keying keys. */
void zelk_vox_keep(zelk_vox *v, const int16_t *pcm);

/* After the key: the attack's frames are sent and forgotten. */
void zelk_vox_keyed(zelk_vox *v);

/* The state as zelk show names it, held whether voice keying holds the key
 * now: a hang that ran out between two frames ends voice keying's talk.
 * Any thread. */
enum zelk_vox_state zelk_vox_state_now(const zelk_vox *v, int held);

#endif
