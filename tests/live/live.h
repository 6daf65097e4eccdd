/* The live-test environment of every suite that loads the module: a
 * temporary directory holding zelk.conf, node_info.json and the host's log,
 * the test reflector on loopback, and the stand-in host in this process
 * with the module that ships, build/modules/chan_zelk.so, loaded. */
#ifndef ZELK_LIVE_H
#define ZELK_LIVE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pbxhost.h"
#include "protocol.h"
#include "reflector.h"

/* The password of every account of live_reflector_settings. */
#define LIVE_PASSWORD "s3cret-Pw"
/* The manager account that LIVE_MANAGER sets up. */
#define LIVE_AMI_USER "dash"
#define LIVE_AMI_SECRET "dash-Pw-7"
/* The monitoring account that LIVE_MANAGER sets up beside it. */
#define LIVE_MON_USER "watch"
#define LIVE_MON_SECRET "watch-Pw-3"
/* The account that LIVE_MANAGER sets up to tune audio: monitoring and
 * configuration. */
#define LIVE_TUNE_USER "tune"
#define LIVE_TUNE_SECRET "tune-Pw-5"

typedef struct live_env {
	char dir[128];     /* empty until started and again once stopped */
	refl_server *refl; /* a test may replace it with one on the same port */
	uint16_t port;
	int host_started;
} live_env;

enum live_flags {
	/* The host starts without the module; the test loads it itself. */
	LIVE_NO_MODULE = 1,
	/* The host's manager interface listens on a free loopback port
	 * (pbxhost_manager_port) with two accounts: LIVE_AMI_USER reads system
	 * and call events and runs no action that needs a class; LIVE_MON_USER
	 * reads system and reporting events and runs reporting actions;
	 * LIVE_TUNE_USER runs reporting and configuration actions. With
	 * LIVE_METRICS the interface is also served over HTTP (/rawman). */
	LIVE_MANAGER = 2,
	/* The host's HTTP server listens on a free loopback port
	 * (pbxhost_http_port), and the metrics module, which serves /metrics
	 * there, is loaded before the driver. */
	LIVE_METRICS = 4,
};

/* The reflector of an environment: accounts NODE1, NODE2, NODE3, NODEA,
 * NODEB and NODEC, each with LIVE_PASSWORD, and an event log bounded for
 * many channels streaming for long. */
refl_settings live_reflector_settings(void);

/* Makes the directory, starts the reflector with settings (NULL: the
 * above), writes a zelk.conf holding only [general], starts the host at
 * verbose level 3 and loads the module unless flags hold LIVE_NO_MODULE.
 * 0, or -1 after printing what failed, with everything stopped again. */
int live_start(live_env *e, const refl_settings *settings, unsigned flags);
/* Stops host and reflector and removes the directory; harmless on an
 * environment that did not start. */
void live_stop(live_env *e);

/* One section linking to the environment's reflector as login with
 * LIVE_PASSWORD on talk group tg; extra holds further "key = value" lines. */
std::string live_section(const live_env *e, const char *name, const char *login, uint32_t tg, const char *extra = "");
/* zelk.conf as the environment writes it: [general], whose node_info names
 * node_info.json in the directory, then sections. */
std::string live_conf_text(const live_env *e, const std::string &sections);
/* Replaces zelk.conf with live_conf_text(sections); 0 or -1. */
int live_write_conf(const live_env *e, const std::string &sections);
/* Writes a file in the directory; 0 or -1. */
int live_write_file(const live_env *e, const char *name, const void *data, size_t size);

/* Output of one command line, as "asterisk -rx" shows it. */
std::string live_cmd(const std::string &line);
/* Every captured log line. */
std::string live_log_text(void);
/* Number of captured log lines that hold needle. */
int live_log_count(const char *needle);
/* 1 when a captured log line holds needle. */
int live_log_has(const char *needle);

/* An event filter on any connection. */
refl_match live_match(const char *login, int dir, int transport, uint16_t type);
/* The reflector's events matching m from the index from. */
std::vector<refl_event> live_events(refl_server *r, const refl_match &m, uint64_t from);
/* Milliseconds on the monotonic clock. */
int64_t live_mono_ms(void);

/* Requests and calls dial ("ZELK/<section>[/<tg>]", PBXHOST_MANUAL) and
 * waits as live_wait_connected does; the channel, or NULL with the channel
 * hung up again. */
struct pbxhost_chan *live_call_linked(
		live_env *e, const char *dial, const char *login, uint32_t tg, int timeout_ms = 15000);
/* Waits until a connection of login made after the event mark since has
 * its UDP address learnt and its talk group tg selected at the reflector,
 * and zelk show lists the section's link (the last one listed) as
 * CONNECTED; 0 or -1. */
int live_wait_connected(live_env *e, const char *section, const char *login, uint32_t tg, uint64_t since,
		int timeout_ms = 15000);
/* Moves the monotonic clock on by ms, in steps of the driver's Heartbeat
 * interval, each followed by a wait for login's Heartbeat at the reflector:
 * a link lives through a span longer than the silence it allows, as one
 * at real time does, with the reflector's answers. 0, or -1 when a
 * Heartbeat did not come. */
int live_pass_linked_ms(live_env *e, const char *login, int64_t ms);
/* Waits until the worker has handed count more received packets to the
 * channel's jitter buffer (stored or dropped as late or repeated) than at
 * this wait's last return for the channel, or since it opened; 0 or -1. */
int live_wait_queued(struct pbxhost_chan *c, int count, int timeout_ms = 10000);
/* Runs the channel's read once as the host does when the poll finds the
 * descriptor of slot ready (ast_channel_fdno names it); 0 when the read
 * returned a frame, -1 for null. Only for channels that the test drives
 * itself. */
int live_read_slot(struct pbxhost_chan *c, int slot);
/* The audio that clients sent on the talk group since refl_capture_start,
 * decoded as the reflector's capture decodes it (lost packets concealed);
 * empty when it cannot be written or read back. */
std::vector<int16_t> live_captured(live_env *e);
/* One counter from the channel's lines of zelk show ("rxframes", "fec",
 * "plc", "txframes", "starts", ...), or -1 when not listed. */
long live_counter(const char *section, const char *counter);

/* Writes samples (8 kHz mono) as a 16-bit PCM WAV file in the directory;
 * its path, or "" when it cannot be written. */
std::string live_write_wav(const live_env *e, const char *name, const std::vector<int16_t> &samples);
/* The samples of a 16-bit mono PCM WAV file; empty when it cannot be read. */
std::vector<int16_t> live_read_wav(const std::string &path);

#endif
