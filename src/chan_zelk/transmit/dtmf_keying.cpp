/* DTMF keying: the digits of the last few seconds, matched against the
 * section's sequences. Only the sequence that changes something is looked
 * for, so one sequence may serve as both (a toggle). */
#include <ctype.h>
#include <string.h>

#include "core/mono_clock.h"
#include "transmit/dtmf_keying.h"
#include "link/transmission.h"

void zelk_dtmf_begin(zelk_pvt *p, char digit)
{
	(void)digit;
	if (p->conf.tx_key != ZELK_KEYING_RADIO)
		p->dtmf.digit_active = 1;
}

/* Forgets the digits entered longer ago than a sequence may take. */
static void forget_old(zelk_pvt *p, int64_t now_ms)
{
	int keep = 0;

	while (keep < p->dtmf.count && now_ms - p->dtmf.at_ms[keep] > ZELK_DTMF_SEQ_MS)
		keep++;
	if (!keep)
		return;
	p->dtmf.count -= keep;
	memmove(p->dtmf.digits, p->dtmf.digits + keep, (size_t)p->dtmf.count);
	memmove(p->dtmf.at_ms, p->dtmf.at_ms + keep, (size_t)p->dtmf.count * sizeof(p->dtmf.at_ms[0]));
}

static void remember(zelk_pvt *p, char digit, int64_t now_ms)
{
	if (p->dtmf.count == ZELK_DTMF_SEQ_MAX) {
		p->dtmf.count--;
		memmove(p->dtmf.digits, p->dtmf.digits + 1, (size_t)p->dtmf.count);
		memmove(p->dtmf.at_ms, p->dtmf.at_ms + 1, (size_t)p->dtmf.count * sizeof(p->dtmf.at_ms[0]));
	}
	p->dtmf.digits[p->dtmf.count] = digit;
	p->dtmf.at_ms[p->dtmf.count] = now_ms;
	p->dtmf.count++;
}

static int ends_with(const zelk_pvt *p, const char *sequence)
{
	int n = (int)strlen(sequence);

	return n > 0 && n <= p->dtmf.count && !memcmp(p->dtmf.digits + p->dtmf.count - n, sequence, (size_t)n);
}

void zelk_dtmf_end(zelk_pvt *p, char digit)
{
	int64_t now_ms = zelk_mono_ms();
	int keyed;

	if (p->conf.tx_key == ZELK_KEYING_RADIO)
		return;
	p->dtmf.digit_active = 0;
	if (p->conf.tx_key != ZELK_KEYING_DTMF)
		return;
	forget_old(p, now_ms);
	remember(p, (char)toupper((unsigned char)digit), now_ms);
	keyed = (p->transmission.keyed.load() & ZELK_KEY_DTMF) != 0;
	if (!keyed && ends_with(p, p->conf.dtmf_key)) {
		p->dtmf.count = 0;
		zelk_transmission_key(p, ZELK_KEY_DTMF);
	} else if (keyed && ends_with(p, p->conf.dtmf_unkey)) {
		p->dtmf.count = 0;
		zelk_transmission_unkey(p, ZELK_KEY_DTMF);
	}
}
