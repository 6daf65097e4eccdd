/* What the dial plan and the host's own calls offer the subsystems above
 * them. */
#ifndef PBX_DIALPLAN_H
#define PBX_DIALPLAN_H

#include <stddef.h>

#include "pbxhost.h"

struct ast_module;
struct pbxhost_chan;

/* call.cpp: channels the host requested (struct pbxhost_chan, a "call")
 * and, unless manual, drives from a thread of their own. Calls are
 * counted: the host's list holds one reference, each finder one more. */
/* Requests and calls dial ("TECH/data"), driven as drive says; listed,
 * with one reference for the caller when keep is set (an in-process
 * handle), else none. Null with a reason in err, and in *cause (when not
 * null) the cause the technology gave for refusing the request, or 0. */
struct pbxhost_chan *host_call_start(
		const char *dial, enum pbxhost_drive drive, int keep, int *cause, char *err, size_t errlen);
/* Stops the call's thread, hangs its channel up and unlists it. */
void host_call_end(struct pbxhost_chan *call);
void host_call_release(struct pbxhost_chan *call);
/* The listed call whose channel has that name, with a reference, or null. */
struct pbxhost_chan *host_call_find(const char *name);
/* Ends every call whose channel counts a use of mod (every call when
 * null). */
void host_call_hangup_module(struct ast_module *mod);
/* Media endpoint: a source replaces the previous one; 0 or -1 with err. */
int host_call_source_wav(struct pbxhost_chan *call, const char *path, char *err, size_t errlen);
/* Sink: WAV recording of queued voice and/or a text log of every queued
 * frame; null paths stop them. */
int host_call_sink(struct pbxhost_chan *call, const char *wav_path, const char *log_path, char *err, size_t errlen);

/* dialplan.cpp: extensions.conf, read at start and on "dialplan reload",
 * and the threads that run it on originated channels. Stop ends every run
 * and waits for its thread. */
void host_dialplan_start(void);
void host_dialplan_stop(void);
/* Requests and calls dial, then runs the dial plan at where ("[exten@]
 * [context]", s@default by default) on it from a thread of its own once it
 * answers. 0, or -1 with a reason in err. */
int host_originate_exten(const char *dial, const char *where, char *err, size_t errlen);
/* Hangs up every dial plan run with a channel that counts a use of mod
 * (every run when null) and waits until their threads are done. */
void host_pbx_hangup_module(struct ast_module *mod);

#endif
