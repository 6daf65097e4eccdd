/* The transmit half of a voice write: what the PBX writes, re-framed into
 * the 20 ms frames the reflector carries, processed, encoded and sent while
 * a transmission is open. Runs on the channel's PBX thread. */
#ifndef ZELK_TX_PATH_H
#define ZELK_TX_PATH_H

#include "core/zelk_pvt.h"

/* The most one write may bring: the host's smoother holds 500 ms, of which
 * the remainder of an earlier write takes up to one frame. */
#define ZELK_TX_WRITE_MAX 7680

/* Takes one voice frame the PBX wrote. Signed-linear audio of any whole
 * number of samples up to ZELK_TX_WRITE_MAX bytes is cut into 20 ms frames,
 * the remainder waiting for the next write; anything else is counted in
 * txbadsize. */
void zelk_tx_write(zelk_pvt *p, struct ast_frame *frame);

#endif
