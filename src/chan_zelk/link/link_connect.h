/* One connection attempt of a link worker: resolve, connect, log in,
 * announce the node, open the audio socket and select talk groups. */
#ifndef ZELK_LINK_CONNECT_H
#define ZELK_LINK_CONNECT_H

#include "link/zelk_link.h"
#include "core/zelk_pvt.h"

/* One connection attempt; true with the link logged in and its talk groups
 * chosen, which zelk_transmission_link_up then counts as connected; false
 * with every socket of the attempt closed. Runs on the worker thread only. */
bool zelk_worker_connect(zelk_pvt *p, zelk_link *l);

#endif
