/* A live test environment for the driver: the test reflector on loopback,
 * the stand-in host in this process with chan_zelk.so loaded, and a
 * zelk.conf in a temporary directory that tests rewrite as they go. */
#ifndef ZELK_TEST_ENV_H
#define ZELK_TEST_ENV_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pbxhost.h"
#include "reflector.h"

struct zelk_env {
	char dir[128]; /* temporary directory: zelk.conf, log/, run/ */
	refl_server *refl;
	uint16_t port;
};

/* The logins every environment's reflector accepts, with password "pw":
 * NODEA, NODEB, NODEC. */
extern const char *const zelk_env_logins[3];

/* Starts reflector and host and loads the module; 0 or -1. With run_dir
 * the host also listens for "asterisk -rx" on a socket in <dir>/run. */
int zelk_env_start(zelk_env *e, int run_dir);
/* Unloads, stops and removes everything that start made. */
void zelk_env_stop(zelk_env *e);

/* One section of zelk.conf linking to this environment's reflector; extra
 * holds further "key=value" lines. */
std::string zelk_env_section(
		const zelk_env *e, const char *name, const char *login, uint32_t tg, const char *extra = "");
/* Replaces zelk.conf; 0 or -1. */
int zelk_env_write_conf(const zelk_env *e, const std::string &text);

/* Output of one command line, as "asterisk -rx" shows it. */
std::string zelk_cmd(const std::string &line);

/* Waits until a connection of login made after the event mark since has
 * its UDP address learnt and its talk group tg selected at the reflector,
 * and zelk show lists the section's link (the last one listed) as
 * CONNECTED; 0 or -1. */
int zelk_env_wait_connected(zelk_env *e, const char *section, const char *login, uint32_t tg, uint64_t since,
		int timeout_ms = 15000);

/* Waits until the worker has queued count more received packets for the
 * channel (one wake byte each), consuming those bytes; 0 or -1. Only for
 * channels that the test drives itself. */
int zelk_env_wait_queued(struct pbxhost_chan *c, int count, int timeout_ms = 10000);

/* One counter from the channel's line of zelk show ("rxframes", "fec",
 * "plc", "txframes", "starts", ...), or -1 when not listed. */
long zelk_env_counter(const char *section, const char *counter);

#endif
