/* The module-wide channel table through which operator commands find the
 * links of a section. The table lists records, it never owns them, and grows
 * as channels are requested, up to [general] max_channels when one is set. */
#ifndef ZELK_CHANNEL_TABLE_H
#define ZELK_CHANNEL_TABLE_H

#include <stddef.h>

#include "core/zelk_host.h"

#include "core/zelk_pvt.h"

/* zelk_channel_count listed records, oldest first; guarded by
 * zelk_channels_lock, which is taken before any record's own locks. A
 * command holds it across its use of a record: the record may be destroyed
 * as soon as nobody holds it. */
extern zelk_pvt **zelk_channels;
extern size_t zelk_channel_count;
extern ast_mutex_t zelk_channels_lock;

/* Lists p after the others. -1, after logging why and with *cause set, when
 * p->conf.channel_limit channels are listed already or the table cannot grow: a
 * channel no command could reach is never made. */
int zelk_list(zelk_pvt *p, int *cause);

/* Takes p out of the table when it is listed. Once this returns, no command
 * holds p. */
void zelk_unlist(zelk_pvt *p);

/* Releases the table's storage; at unload, when no channel is left. */
void zelk_channel_table_free(void);

#endif
