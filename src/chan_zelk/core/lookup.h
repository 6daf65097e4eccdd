/* Name lookups off the link worker. The resolver may take its time (a
 * server that does not answer costs tens of seconds), and a worker sitting
 * in it could not answer a hang-up, which waits for the worker. So each
 * lookup runs on a thread of its own while the worker waits for it beside
 * its kick. A lookup the worker gives up on is joined later, at the latest
 * when the module unloads, so that no thread outlives the module's code. */
#ifndef ZELK_LOOKUP_H
#define ZELK_LOOKUP_H

#include <sys/socket.h>

struct zelk_lookup;

/* Starts looking up host:port for the socket type; NULL when no thread,
 * descriptor or memory is to be had. */
struct zelk_lookup *zelk_lookup_start(const char *host, int port, int socktype);

/* Readable once the lookup has ended. */
int zelk_lookup_fd(const struct zelk_lookup *lk);

/* After the descriptor is readable: 0 with the first address, or a
 * getaddrinfo error code (for gai_strerror). Frees the lookup. */
int zelk_lookup_finish(struct zelk_lookup *lk, struct sockaddr_storage *addr, socklen_t *addr_len);

/* Gives up on a lookup, ended or not; it is freed once its thread ends. */
void zelk_lookup_abandon(struct zelk_lookup *lk);

/* Waits for every lookup given up on; for the module's unload. */
void zelk_lookups_drain(void);

#endif
