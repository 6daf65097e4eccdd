/* The module-wide channel table through which operator commands find a link
 * by its section name, and the destruction of a record.
 *
 * Lock order: zelk_channels_lock before a record's tcp_lock; rxq_lock is
 * never held with another lock. */
#include <search.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zelk_pvt.h"

zelk_pvt *zelk_channels[ZELK_MAX_CHANNELS];
ast_mutex_t zelk_channels_lock = AST_MUTEX_INIT_VALUE;

zelk_pvt *zelk_find(const char *name)
{
	zelk_pvt *found = NULL;

	ast_mutex_lock(&zelk_channels_lock);
	for (int i = 0; i < ZELK_MAX_CHANNELS; i++) {
		if (zelk_channels[i] && !strcasecmp(zelk_channels[i]->name, name)) {
			found = zelk_channels[i];
			break;
		}
	}
	ast_mutex_unlock(&zelk_channels_lock);
	return found;
}

void zelk_list(zelk_pvt *p)
{
	ast_mutex_lock(&zelk_channels_lock);
	for (int i = 0; i < ZELK_MAX_CHANNELS; i++) {
		if (!zelk_channels[i]) {
			zelk_channels[i] = p;
			ast_mutex_unlock(&zelk_channels_lock);
			return;
		}
	}
	ast_mutex_unlock(&zelk_channels_lock);
	ast_log(LOG_WARNING, "ZELK: no free channel slot\n");
}

static void unlist(zelk_pvt *p)
{
	ast_mutex_lock(&zelk_channels_lock);
	for (int i = 0; i < ZELK_MAX_CHANNELS; i++) {
		if (zelk_channels[i] == p) {
			zelk_channels[i] = NULL;
			break;
		}
	}
	ast_mutex_unlock(&zelk_channels_lock);
}

/* Waking the worker: a shut-down socket ends its connect wait, handshake
 * receive or poll at once. Only the worker closes the sockets. */
static void shut_down_sockets(zelk_pvt *p)
{
	ast_mutex_lock(&p->tcp_lock);
	if (p->sock >= 0)
		shutdown(p->sock, SHUT_RDWR);
	if (p->udp >= 0)
		shutdown(p->udp, SHUT_RDWR);
	ast_mutex_unlock(&p->tcp_lock);
}

static void free_queued_packets(zelk_pvt *p)
{
	ast_mutex_lock(&p->rxq_lock);
	while (p->rxq.next != &p->rxq) {
		zelk_rx_packet *pkt = p->rxq.next;
		remque(pkt);
		ast_free(pkt);
	}
	ast_mutex_unlock(&p->rxq_lock);
}

void zelk_destroy(zelk_pvt *p)
{
	p->running = 0;
	shut_down_sockets(p);
	if (p->thread != AST_PTHREADT_NULL) {
		pthread_join(p->thread, NULL);
		p->thread = AST_PTHREADT_NULL;
	}

	zelk_audio_free(&p->rx_audio);
	zelk_audio_free(&p->tx_audio);

	/* Before the locks and the memory go, so that a command that found the
	 * record under zelk_channels_lock has finished with it. */
	unlist(p);

	free_queued_packets(p);
	if (p->dsp)
		ast_dsp_free(p->dsp);
	if (p->encoder)
		zelk_encoder_free(p->encoder);
	if (p->decoder)
		zelk_decoder_free(p->decoder);
	if (p->wake_rd >= 0)
		close(p->wake_rd);
	if (p->wake_wr >= 0)
		close(p->wake_wr);
	ast_mutex_destroy(&p->tcp_lock);
	ast_mutex_destroy(&p->rxq_lock);
	if (p->module_user)
		ast_module_user_remove(p->module_user);
	ast_free(p);
}
