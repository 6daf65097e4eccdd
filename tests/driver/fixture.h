/* A test's world for the driver: a temporary directory, a test reflector on
 * loopback, a zelk.conf whose [general] section names node_info.json in that
 * directory and whose [net1] section points at the reflector, and the
 * stand-in host with chan_zelk loaded. */
#ifndef ZELK_DRIVER_FIXTURE_H
#define ZELK_DRIVER_FIXTURE_H

#include <stddef.h>
#include <stdint.h>

#include "pbxhost.h"
#include "protocol.h"
#include "reflector.h"

/* The account [net1] logs in with; the driver sends the login upper-cased. */
#define ZF_LOGIN "NODE1"
#define ZF_PASSWORD "s3cret-Pw"
#define ZF_TG 91

typedef struct zelk_fixture {
	char dir[256];
	refl_server *refl;
	uint16_t port;
	int host_started;
} zelk_fixture;

/* Reflector settings with the fixture's accounts (NODE1 with ZF_PASSWORD,
 * NODE2 and NODE3 with the same password) and a 2 s server heartbeat. */
refl_settings zf_reflector_settings(void);

/* Makes the directory, starts the reflector with settings (NULL: the
 * defaults above), writes zelk.conf (zf_default_conf plus extra_conf, which
 * may be NULL), starts the host at verbose level 3 and loads the module.
 * 0, or -1 after printing what failed; zf_stop cleans up either way. */
int zf_start(zelk_fixture *f, const refl_settings *settings, const char *extra_conf);
void zf_stop(zelk_fixture *f);

/* Replaces zelk.conf: the [general] section, the [net1] section (host,
 * port, login, password, tg ZF_TG) followed by extra (NULL for none). %PORT% in extra is replaced
 * by the reflector's port. 0 or -1. */
int zf_write_conf(zelk_fixture *f, const char *extra);
/* Writes a file in the fixture directory. 0 or -1. */
int zf_write_file(zelk_fixture *f, const char *name, const void *data, size_t size);

/* 1 when the captured log holds needle. */
int zf_log_has(const char *needle);
/* Number of captured log lines that hold needle. */
int zf_log_count(const char *needle);

/* Requests and calls a channel (PBXHOST_MANUAL) and waits up to timeout_ms
 * until the reflector has login connected with its talk group selected.
 * The channel, or NULL. */
struct pbxhost_chan *zf_call_linked(zelk_fixture *f, const char *dial, const char *login, uint32_t tg, int timeout_ms);

/* An event filter on any connection. */
refl_match zf_match(const char *login, int dir, int transport, uint16_t type);

/* Milliseconds on the monotonic clock. */
int64_t zf_mono_ms(void);

#endif
