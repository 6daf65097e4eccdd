/* Live audio override: a module-wide table of replacement audio settings per
 * section, set and cleared by "zelk eq" and picked up by the audio path of
 * every channel of that section at its next frame.
 *
 * zelk_ovr_lock (private to the override's own file) guards the table and
 * every increase of zelk_ovr_serial; it is never held together with any other
 * lock of the module. The audio path reads
 * zelk_ovr_serial without the lock on every frame, so it is atomic. */
#ifndef ZELK_OVERRIDE_H
#define ZELK_OVERRIDE_H

#include <atomic>
#include <sys/time.h>

#include "zelk_host.h"

#include "audio.h"

#define ZELK_OVR_ENTRIES 32
#define ZELK_OVR_NAME 80
/* An override that is not set again lapses this long after its last set. */
#define ZELK_OVR_LIFETIME_MS 30000

/* One entry of the override table; an empty name marks a free entry.
 * Entries, once claimed, keep their name until the module is unloaded. */
typedef struct zelk_audio_ovr {
	char name[ZELK_OVR_NAME];
	zelk_audio_cfg rx;
	zelk_audio_cfg tx;
	int active;             /* 1 while the override is in force */
	int gen;                /* raised at every stored set, clear in force and lapse */
	struct timeval expires; /* when the override lapses */
} zelk_audio_ovr;

extern zelk_audio_ovr zelk_ovr_table[ZELK_OVR_ENTRIES];
extern std::atomic<int> zelk_ovr_serial;

/* Index of the entry named exactly name, else (with claim) of the first free
 * entry, now named after name cut to 79 characters; -1 when there is none.
 * The caller holds zelk_ovr_lock. */
int zelk_ovr_find(const char *name, int claim);

/* Stores both records as the section's override in force for 30 s; -1 when
 * no entry is free for the section. */
int zelk_audio_ovr_set(const char *name, const zelk_audio_cfg *rx, const zelk_audio_cfg *tx);

/* Ends the section's override when one is in force. */
void zelk_audio_ovr_clear(const char *name);

/* 1 with rx and tx filled when an override is in force for the section, else
 * 0 with them untouched; gen receives the entry's generation (0 without an
 * entry). An override past its lapse ends here. */
int zelk_audio_ovr_get(const char *name, int *gen, zelk_audio_cfg *rx, zelk_audio_cfg *tx);

/* The same, but rx and tx (either may be NULL) are filled only when the
 * generation differs from known_gen: the audio path's check, which must
 * not copy settings it already runs on. */
int zelk_audio_ovr_get_changed(const char *name, int known_gen, int *gen, zelk_audio_cfg *rx, zelk_audio_cfg *tx);

/* The audio path's per-frame override check of one direction: rebuilds proc
 * from the override, or from configured when none is in force, whenever the
 * section's override generation moved since the direction last looked.
 * seen_serial, applied_gen and live are the direction's own bookkeeping;
 * tx selects which of the override's two records applies. */
void zelk_ovr_check(const char *name, int tx, int32_t *seen_serial, int32_t *applied_gen, int32_t *live,
		zelk_audio *proc, const zelk_audio_cfg *configured);

/* "zelk eq <section> set <key=value>..." and "zelk eq <section> clear". */
char *handle_zelk_eq(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);

#endif
