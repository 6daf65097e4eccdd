/* The queue of received Opus packets between the link worker and the audio
 * path. rxq_lock is never held with another lock, and a push allocates and
 * frees outside it. */
#include <search.h>
#include <string.h>

#include "rx_queue.h"

/* Two seconds of audio: beyond this a channel that nobody writes to would
 * grow its queue for as long as the talk group is busy. */
#define RXQ_LIMIT 100

int zelk_rxq_push(zelk_pvt *p, uint16_t seq, const uint8_t *data, size_t len)
{
	zelk_rx_packet *node = (zelk_rx_packet *)ast_malloc(sizeof(*node));
	zelk_rx_packet *dropped = NULL;

	if (!node)
		return -1;
	node->seq = seq;
	node->len = (uint16_t)len;
	memcpy(node->data, data, len);

	ast_mutex_lock(&p->rxq_lock);
	if (zelk_rxq_count_locked(p, RXQ_LIMIT) >= RXQ_LIMIT) {
		dropped = p->rxq.next;
		remque(dropped);
	}
	insque(node, p->rxq.prev);
	ast_mutex_unlock(&p->rxq_lock);
	ast_free(dropped);
	return 0;
}

int zelk_rxq_count_locked(const zelk_pvt *p, int max)
{
	int n = 0;

	for (const zelk_rx_packet *q = p->rxq.next; q != &p->rxq && n < max; q = q->next)
		n++;
	return n;
}

void zelk_rxq_clear_locked(zelk_pvt *p)
{
	while (p->rxq.next != &p->rxq) {
		zelk_rx_packet *q = p->rxq.next;
		remque(q);
		ast_free(q);
	}
}
