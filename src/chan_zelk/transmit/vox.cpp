/* Voice keying's decisions. A frame that another key already sent is not
 * kept, so the attack's frames that go out after the key are only those
 * that nothing sent. */
#include <string.h>

#include "transmit/vox.h"

void zelk_vox_init(zelk_vox *v, const zelk_settings *conf)
{
	zelk_vad_init(&v->vad, (float)conf->vox_threshold);
}

enum zelk_vox_act zelk_vox_decide(zelk_vox *v, int voice, int held, int32_t attack_frames)
{
	if (held) {
		v->state = voice ? ZELK_VOX_TALKING : ZELK_VOX_HANG;
		return ZELK_VOX_SEND;
	}
	if (!voice) {
		v->run = v->held = 0;
		v->state = ZELK_VOX_IDLE;
		return ZELK_VOX_QUIET;
	}
	v->state = ZELK_VOX_ATTACK;
	return ++v->run < attack_frames ? ZELK_VOX_GATHER : ZELK_VOX_KEY;
}

void zelk_vox_keep(zelk_vox *v, const int16_t *pcm)
{
	memcpy(v->attack_pcm[v->held++], pcm, ZELK_FRAME_BYTES);
}

void zelk_vox_keyed(zelk_vox *v)
{
	v->run = v->held = 0;
	v->state = ZELK_VOX_TALKING;
}

enum zelk_vox_state zelk_vox_state_now(const zelk_vox *v, int held)
{
	enum zelk_vox_state state = (enum zelk_vox_state)v->state.load(std::memory_order_relaxed);

	if (!held && (state == ZELK_VOX_TALKING || state == ZELK_VOX_HANG))
		return ZELK_VOX_IDLE;
	return state;
}
