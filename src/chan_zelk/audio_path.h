/* The channel's audio path: the technology's read, write, indicate and
 * set-option callbacks, all run on the channel's PBX thread. */
#ifndef ZELK_AUDIO_PATH_H
#define ZELK_AUDIO_PATH_H

#include <stddef.h>

#include "core/zelk_host.h"

/* Plays what the playout timer has made due, or takes the receive wake and
 * starts the timer when it is wanted (rx_playout.h); always the null frame,
 * as played frames are queued. */
struct ast_frame *zelk_read(struct ast_channel *ast);

/* One frame from the PBX: ends an expired transmit hold; a voice frame
 * goes to the reflector while keyed (tx_path.h). Received audio never
 * plays from here: the playout's timer clocks it (rx_playout.h). Always 0. */
int zelk_write(struct ast_channel *ast, struct ast_frame *frame);

/* Radio key and un-key start and end transmissions; -1 for a hang-up
 * request, which the host carries out itself, 0 otherwise. */
int zelk_indicate(struct ast_channel *ast, int condition, const void *data, size_t datalen);

/* Tone verification switches DTMF detection on received audio on or off;
 * -1 with errno EINVAL without data. */
int zelk_setoption(struct ast_channel *ast, int option, void *data, int datalen);

#endif
