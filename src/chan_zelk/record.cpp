/* A channel record's life. Creation and destruction share one release, so
 * a record that fails half-way is freed exactly as a finished one is. Both
 * run on the PBX thread that requests or hangs up the channel. */
#include <atomic>
#include <stdio.h>
#include <unistd.h>

#include "core/channel_table.h"
#include "core/config.h"
#include "link/link_wait.h"
#include "link/link_worker.h"
#include "chain/live_audio.h"
#include "chain/override.h"
#include "receive/rx_intake.h"
#include "transmit/vox.h"
#include "record.h"

/* Numbers the channels of the module's life, as the PBX's drivers number
 * theirs, so that every call's channel has a name of its own. */
static std::atomic<uint32_t> channel_serial;

/* Frees what the record owns, whatever part of it was built. No other
 * thread reaches it: it is not listed and has no worker, or no more. */
static void release(zelk_pvt *p)
{
	zelk_rx_close(&p->rx);
	if (p->rx.dsp)
		ast_dsp_free(p->rx.dsp);
	if (p->tx.encoder)
		zelk_encoder_free(p->tx.encoder);
	if (p->rx.decoder)
		zelk_decoder_free(p->rx.decoder);
	if (p->tx.smoother)
		ast_smoother_free(p->tx.smoother);
	if (p->link.kick_fd >= 0)
		close(p->link.kick_fd);
	/* The section's LADSPA plug-ins were loaded with the processors. */
	zelk_proc_release(p);
	zelk_buf_free(&p->transmission.datagram);
	ast_mutex_destroy(&p->link.tcp_lock);
	if (p->module_user)
		ast_module_user_remove(p->module_user);
	ast_free(p);
}

zelk_pvt *zelk_pvt_create(const char *data, int *cause)
{
	zelk_pvt *p = (zelk_pvt *)ast_calloc(1, sizeof(*p));

	if (!p) {
		*cause = AST_CAUSE_CONGESTION;
		return NULL;
	}
	p->link.sock = p->link.udp = p->rx.wake_fd = p->rx.timer_fd = p->link.kick_fd = -1;
	p->link.thread = AST_PTHREADT_NULL;
	ast_mutex_init(&p->link.tcp_lock);

	if (zelk_load_section(&p->conf, data, cause) < 0)
		goto fail;
	/* Each part that starts from the settings, before any other thread
	 * can find the record. */
	zelk_link_seed(&p->link, &p->conf);
	zelk_vox_init(&p->vox, &p->conf);
	p->serial = channel_serial.fetch_add(1);
	snprintf(p->label, sizeof(p->label), "%s-%08x", p->conf.name, (unsigned)p->serial);
	snprintf(p->chan_name, sizeof(p->chan_name), "ZELK/%s", p->label);
	p->rx_proc = zelk_proc_build(&p->conf.rx_cfg, 0);
	p->tx_proc = zelk_proc_build(&p->conf.tx_cfg, 0);
	if (!p->rx_proc || !p->tx_proc) {
		ast_log(LOG_ERROR, "ZELK/%s: no memory for the audio processors\n", p->label);
		goto fail_resources;
	}
	if (zelk_rx_open(&p->rx, p->label, p->conf.jitter, p->conf.jitter_max) < 0)
		goto fail_resources;
	if (zelk_kick_open(p) < 0) {
		ast_log(LOG_ERROR, "ZELK/%s: eventfd() failed\n", p->label);
		goto fail_resources;
	}

	p->tx.encoder = zelk_encoder_new(p->conf.bitrate, 5);
	p->rx.decoder = zelk_decoder_new();
	if (!p->tx.encoder || !p->rx.decoder) {
		ast_log(LOG_ERROR, "ZELK/%s: codec init failed\n", p->label);
		goto fail_resources;
	}
	p->tx.smoother = ast_smoother_new(ZELK_FRAME_SAMPLES * 2);
	if (!p->tx.smoother) {
		ast_log(LOG_ERROR, "ZELK/%s: no memory for the transmit smoother\n", p->label);
		goto fail_resources;
	}
	p->rx.dsp = ast_dsp_new();
	if (p->rx.dsp) {
		ast_dsp_set_features(p->rx.dsp, DSP_FEATURE_DIGIT_DETECT);
		ast_dsp_set_digitmode(p->rx.dsp, DSP_DIGITMODE_DTMF | DSP_DIGITMODE_MUTECONF | DSP_DIGITMODE_RELAXDTMF);
	}

	if (zelk_list(p, cause) < 0)
		goto fail;
	/* Listed first, so that no set or clear from now on passes it by. */
	zelk_override_adopt(p);
	zelk_worker_start(p);
	return p;

fail_resources:
	*cause = AST_CAUSE_CONGESTION;
fail:
	release(p);
	return NULL;
}

void zelk_pvt_destroy(zelk_pvt *p)
{
	zelk_worker_stop(p);
	/* Before the memory goes, so that a command that found the record
	 * under zelk_channels_lock has finished with it. */
	zelk_unlist(p);
	release(p);
}
