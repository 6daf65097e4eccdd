/* A record's link worker: its thread, which connects, runs the link while
 * it is up, waits between attempts and waits out the operator's parking, and
 * the ways other threads steer it. None of them waits for the network. */
#ifndef ZELK_LINK_WORKER_H
#define ZELK_LINK_WORKER_H

#include <stdint.h>

#include "link/events.h"
#include "core/zelk_pvt.h"

/* Starts the record's worker; logs and leaves the record without one when
 * the thread cannot be made. */
void zelk_worker_start(zelk_pvt *p);

/* Ends the record's worker and waits for it; harmless when none runs. */
void zelk_worker_stop(zelk_pvt *p);

/* The one way a link's talk group changes; the worker, kicked, sends the
 * SelectTG. A change queues its event; the caller flushes the events once it
 * holds no lock. */
void zelk_set_tg(zelk_pvt *p, uint32_t tg, enum zelk_tg_cause cause);

/* Starts a new link on the talk group its settings name, before the record
 * is listed, so that no command finds the link without one. */
void zelk_link_seed(zelk_link_shared *link, const zelk_settings *conf);

/* The operator parks the link (zelk down): parked (1) ends the link and
 * keeps it down, 0 lets the worker connect again at once. */
void zelk_worker_park(zelk_pvt *p, int parked);

/* Hands the Opus packet (1 to 512 bytes) of one audio datagram waiting on
 * p->link.udp to the receive side (rx_intake.h); anything else on the socket
 * is dropped. */
void zelk_worker_queue_opus(zelk_pvt *p);

#endif
