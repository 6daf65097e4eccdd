/* The host's two-party bridge. */
#ifndef PBX_BRIDGE_H
#define PBX_BRIDGE_H

#include "core/host_api.h"

/* Carries voice, DTMF and indications between two answered channels,
 * reading both from their descriptors, until one of them hangs up; returns
 * that one (c0 when waiting itself failed). Runs on the calling thread,
 * which must be the only one reading either channel. */
struct ast_channel *host_bridge(struct ast_channel *c0, struct ast_channel *c1);

#endif
