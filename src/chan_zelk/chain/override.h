/* Audio override: a module-wide table of replacement audio settings per
 * section, set and cleared by "zelk eq". A set or clear builds the new
 * processors of every channel of the section on the command's thread,
 * without holding any lock, and hands them over ready; each channel takes
 * them at its next frame.
 *
 * zelk_override_lock (private to the override's own file) guards the
 * table; it is taken inside zelk_channels_lock or alone, and never with
 * any other lock. */
#ifndef ZELK_OVERRIDE_H
#define ZELK_OVERRIDE_H

#include <stdint.h>

#include "core/zelk_host.h"

#include "audio.h"
#include "core/zelk_pvt.h"

#define ZELK_OVERRIDE_ENTRIES 32
#define ZELK_OVERRIDE_NAME 80
/* An override that is not set again lapses this long after its last set. */
#define ZELK_OVERRIDE_LIFETIME_MS 30000

/* One entry of the override table, a section's override in force; an empty
 * name marks a free entry. An entry is claimed by a set and free again once
 * its override is cleared or lapses. */
typedef struct zelk_override {
	char name[ZELK_OVERRIDE_NAME];
	zelk_audio_cfg rx;
	zelk_audio_cfg tx;
	int64_t expires_ms; /* when the override lapses, on zelk_mono_ms */
} zelk_override;

/* 1 with rx and tx filled when an override is in force for the section, else
 * 0 with them untouched. */
int zelk_override_get(const char *name, zelk_audio_cfg *rx, zelk_audio_cfg *tx);

/* What the section's override in force sets, for monitoring: 1 with its
 * keys in the command's spelling ("rx_gain=6 tx_eq_on=1 tx_eq=3,0,0,0,0,0,-2",
 * the keys it leaves at zero not named; cut to size) in keys, and the
 * milliseconds until it lapses in *lapses_ms; 0 with keys "" when none is in
 * force. */
int zelk_override_describe(const char *name, char *keys, size_t size, int64_t *lapses_ms);

/* Gives a record that is being made, listed but not yet running audio, the
 * processors of its section's override in force, if any, built without any
 * lock; a chain that does not load leaves its configured processor, with a
 * warning. The caller holds no lock of the driver. */
void zelk_override_adopt(zelk_pvt *p);

/* What a line of a zelk eq request's answer is. */
typedef enum zelk_eq_line {
	ZELK_EQ_IGNORED, /* a word of the set that changed nothing, and why */
	ZELK_EQ_RESULT   /* what the request did, or why it changed nothing */
} zelk_eq_line;

/* Where a zelk eq request answers: the console, or a manager action. Each
 * line comes without its newline. */
typedef struct zelk_eq_reply {
	void (*say)(void *ctx, zelk_eq_line kind, const char *text);
	void *ctx;
} zelk_eq_reply;

/* One zelk eq request: with clear, ends the section's override; otherwise
 * sets it from count key=value words, naming each word it ignores. 0 when
 * done, -1 when refused (the answer says why). After a set, applied (rx
 * then tx), when not null, holds the override now in force. */
int zelk_eq_request(const char *section, int clear, const char *const *words, int count, const zelk_eq_reply *reply,
		zelk_audio_cfg *applied);

/* "zelk eq <section> set <key=value>..." and "zelk eq <section> clear". */
char *zelk_cli_eq(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);

#endif
