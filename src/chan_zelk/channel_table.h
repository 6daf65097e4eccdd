/* The module-wide channel table through which operator commands find a link
 * by its section name. The table lists records, it never owns them. */
#ifndef ZELK_CHANNEL_TABLE_H
#define ZELK_CHANNEL_TABLE_H

#include "zelk_host.h"

#include "zelk_pvt.h"

/* Sixteen slots naming live records, or NULL; guarded by zelk_channels_lock,
 * which is taken before any record's tcp_lock. */
extern zelk_pvt *zelk_channels[ZELK_MAX_CHANNELS];
extern ast_mutex_t zelk_channels_lock;

/* First listed record whose name matches without regard to ASCII case, or
 * NULL. Callers hold zelk_channels_lock across the call and their use of the
 * record: the record may be destroyed as soon as nobody holds it. */
zelk_pvt *zelk_find(const char *name);

/* Puts p in the lowest free slot; logs "no free channel slot" and leaves it
 * unlisted when all are taken. */
void zelk_list(zelk_pvt *p);

/* Takes p out of the table when it is listed. Once this returns, no command
 * holds p. */
void zelk_unlist(zelk_pvt *p);

#endif
