/* Each link's last ten minutes: loss, late and concealed frames, jitter,
 * delay, the levels and who was on the air, one sample a second, taken by
 * one module-wide sampler thread for every listed channel. The sampler
 * counts seconds on the monotonic clock: it looks five times a second, and
 * a second it missed (the clock jumped, the thread was held up) is left
 * out rather than made up, so each sample is one true look. */
#ifndef ZELK_HISTORY_H
#define ZELK_HISTORY_H

#include <stddef.h>
#include <stdint.h>

#include "core/zelk_pvt.h"
#include "operator/history_state.h"

/* Starts the sampler; -1 (logged) when its thread cannot start, and the
 * links go on without a history. Module-loading thread. */
int zelk_history_start(void);
/* Stops and joins the sampler; harmless when it did not start. */
void zelk_history_stop(void);

/* Takes p's sample of second. The caller holds zelk_channels_lock. */
void zelk_history_take(zelk_pvt *p, uint32_t second);

/* Copies p's samples, oldest first, into out (room for capacity): the
 * number copied, the newest ones when capacity is short. The caller holds
 * zelk_channels_lock. */
size_t zelk_history_copy(const zelk_pvt *p, zelk_history_sample *out, size_t capacity);

#endif
