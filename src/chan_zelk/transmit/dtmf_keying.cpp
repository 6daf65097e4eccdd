/* DTMF keying: the digits of the last few seconds, matched against the
 * section's sequences. Only the sequence that changes something is looked
 * for, so one sequence may serve as both (a toggle). */
#include <ctype.h>
#include <string.h>

#include "transmit/dtmf_keying.h"
#include "link/talker.h"

void zelk_dtmf_begin(zelk_pvt *p, char digit)
{
	(void)digit;
	if (p->tx_key != ZELK_TX_KEY_RADIO)
		p->digit_active = 1;
}

/* Forgets the digits entered longer ago than a sequence may take. */
static void forget_old(zelk_pvt *p, struct timeval now)
{
	int keep = 0;

	while (keep < p->dtmf_count && ast_tvdiff_ms(now, p->dtmf_at[keep]) > ZELK_DTMF_SEQ_MS)
		keep++;
	if (!keep)
		return;
	p->dtmf_count -= keep;
	memmove(p->dtmf_digits, p->dtmf_digits + keep, (size_t)p->dtmf_count);
	memmove(p->dtmf_at, p->dtmf_at + keep, (size_t)p->dtmf_count * sizeof(p->dtmf_at[0]));
}

static void remember(zelk_pvt *p, char digit, struct timeval now)
{
	if (p->dtmf_count == ZELK_DTMF_SEQ_MAX) {
		p->dtmf_count--;
		memmove(p->dtmf_digits, p->dtmf_digits + 1, (size_t)p->dtmf_count);
		memmove(p->dtmf_at, p->dtmf_at + 1, (size_t)p->dtmf_count * sizeof(p->dtmf_at[0]));
	}
	p->dtmf_digits[p->dtmf_count] = digit;
	p->dtmf_at[p->dtmf_count] = now;
	p->dtmf_count++;
}

static int ends_with(const zelk_pvt *p, const char *sequence)
{
	int n = (int)strlen(sequence);

	return n > 0 && n <= p->dtmf_count && !memcmp(p->dtmf_digits + p->dtmf_count - n, sequence, (size_t)n);
}

void zelk_dtmf_end(zelk_pvt *p, char digit)
{
	struct timeval now = ast_tvnow();
	int keyed;

	if (p->tx_key == ZELK_TX_KEY_RADIO)
		return;
	p->digit_active = 0;
	if (p->tx_key != ZELK_TX_KEY_DTMF)
		return;
	forget_old(p, now);
	remember(p, (char)toupper((unsigned char)digit), now);
	keyed = (p->tx_keyed.load() & ZELK_KEY_DTMF) != 0;
	if (!keyed && ends_with(p, p->dtmf_key)) {
		p->dtmf_count = 0;
		zelk_talker_key(p, ZELK_KEY_DTMF);
	} else if (keyed && ends_with(p, p->dtmf_unkey)) {
		p->dtmf_count = 0;
		zelk_talker_unkey(p, ZELK_KEY_DTMF);
	}
}
