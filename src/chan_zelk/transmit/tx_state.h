/* A channel's transmit state: the re-framing and encoding of the write path
 * (tx_path.h) and DTMF keying's digits (dtmf_keying.h); voice keying's
 * is its own (vox.h). All of it belongs to the PBX thread, but for framing,
 * which zelk show reads; voice keying's key and its hang, which the worker
 * ends too, are the transmission's (link_shared.h). */
#ifndef ZELK_TX_STATE_H
#define ZELK_TX_STATE_H

#include <atomic>
#include <stdint.h>

#include "codec.h"
#include "core/settings.h"
#include "transmit/vox.h"

typedef struct zelk_tx {
	zelk_encoder *encoder;
	struct ast_smoother *smoother; /* 20 ms frames out of writes of any length */
	uint64_t generation;           /* the value of starts when the smoother was last emptied */
	std::atomic<int32_t> framing;  /* bytes of the last voice write that was not 20 ms; 0 none */
	int64_t cap_next_ms;           /* the real-time cap's next due time (tx_limits.h) */
} zelk_tx;

typedef struct zelk_dtmf {
	int32_t digit_active; /* a digit is in progress: its audio is muted */
	char digits[ZELK_DTMF_SEQ_MAX];
	int64_t at_ms[ZELK_DTMF_SEQ_MAX]; /* zelk_mono_ms: when each digit ended */
	int32_t count;
} zelk_dtmf;

#endif
