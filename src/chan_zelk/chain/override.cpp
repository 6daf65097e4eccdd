/* The live audio override: the table behind "zelk eq", the command that
 * sets and clears it, and the processors it hands every channel of the
 * section.
 *
 * The processors are built here, on the command's thread (or on the thread
 * that makes a channel), never in the audio path, which takes them ready
 * at its next frame (live_audio.h), and never under a lock: loading a
 * chain of plug-ins for many channels takes long, and zelk_channels_lock
 * is what status, metrics and channel requests wait for. A change copies
 * the section's channels under the lock, builds without it, and hands the
 * processors over under it again to the channels still listed. Every
 * change to the table has a generation, and a channel keeps the one its
 * processors follow: of two changes built at the same time the later one
 * is kept, and a channel listed while a change was built is given it
 * afterwards. zelk_override_lock guards the table; it is taken inside
 * zelk_channels_lock or alone, held only for a scan and a copy, and never
 * with a record's lock. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "audio.h"
#include "audio_settings.h"
#include "core/channel_table.h"
#include "core/config.h"
#include "core/mono_clock.h"
#include "chain/live_audio.h"
#include "chain/override.h"
#include "core/text.h"

/* The longest key worth reading: every real key is shorter. */
#define ZELK_OVERRIDE_SETTING_MAX 23

static zelk_override zelk_override_table[ZELK_OVERRIDE_ENTRIES];
/* Counts the table's changes; under zelk_override_lock. */
static uint64_t table_generation;
AST_MUTEX_DEFINE_STATIC(zelk_override_lock);

static const char zelk_eq_usage[] =
		"Usage: zelk eq <section> clear\n"
		"       zelk eq <section> set <dir>_gain=.. <dir>_agc=0|1 <dir>_agc_target=..\n"
		"                              <dir>_lim=.. <dir>_eq_on=0|1 <dir>_eq=a,b,c,d,e,f,g   (dir=rx|tx)\n"
		"  Live per-section audio preview, heard mid-call. 'clear' reverts to saved conf.\n";

/* Writes one line of a request's answer (without its newline). */
static void say(const zelk_eq_reply *reply, zelk_eq_line kind, const char *fmt, ...)
		__attribute__((format(printf, 3, 4)));
static void say(const zelk_eq_reply *reply, zelk_eq_line kind, const char *fmt, ...)
{
	char text[1024];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	reply->say(reply->ctx, kind, text);
}

/* Ends the override of an entry and frees the entry. The caller holds
 * zelk_override_lock. */
static void release_locked(zelk_override *o)
{
	memset(o, 0, sizeof(*o));
}

/* Index of the entry of the section name (section names compared as the
 * configuration reader compares them), else (with claim) of the first free
 * entry, now named after name; -1 when there is none. Entries whose
 * override lapsed are freed on the way. The caller holds
 * zelk_override_lock. */
static int find_locked(const char *name, int claim)
{
	int free_slot = -1;
	int64_t now = zelk_mono_ms();

	for (int i = 0; i < ZELK_OVERRIDE_ENTRIES; i++) {
		zelk_override *o = &zelk_override_table[i];
		/* Only a whole millisecond past the deadline counts, so an override
		 * is in force for the full 30 s. The channels' processors lapse by
		 * themselves at the same moment (live_audio.h); the entry is free
		 * from then on, whether or not anything looked in between. */
		if (o->name[0] != '\0' && now - o->expires_ms >= 1)
			release_locked(o);
		if (o->name[0] == '\0') {
			if (free_slot < 0)
				free_slot = i;
			continue;
		}
		if (zelk_section_eq(o->name, name))
			return i;
	}
	if (!claim || free_slot < 0)
		return -1;
	snprintf(zelk_override_table[free_slot].name, sizeof(zelk_override_table[free_slot].name), "%s", name);
	return free_slot;
}

/* Stores both records as the section's override in force for 30 s, until
 * *expires_ms, as the table's change *generation; -1 when no entry is free
 * for the section. */
static int table_set(const char *name, const zelk_audio_cfg *rx, const zelk_audio_cfg *tx, int64_t *expires_ms,
		uint64_t *generation)
{
	int i;

	ast_mutex_lock(&zelk_override_lock);
	i = find_locked(name, 1);
	if (i >= 0) {
		zelk_override *o = &zelk_override_table[i];
		o->rx = *rx;
		o->tx = *tx;
		o->expires_ms = zelk_mono_ms() + ZELK_OVERRIDE_LIFETIME_MS;
		*expires_ms = o->expires_ms;
		*generation = ++table_generation;
	}
	ast_mutex_unlock(&zelk_override_lock);
	return i >= 0 ? 0 : -1;
}

/* Ends the section's override, as the table's change *generation: 1 when
 * one was in force, else 0 (and no change). */
static int table_clear(const char *name, uint64_t *generation)
{
	int i;

	ast_mutex_lock(&zelk_override_lock);
	i = find_locked(name, 0);
	if (i >= 0) {
		release_locked(&zelk_override_table[i]);
		*generation = ++table_generation;
	}
	ast_mutex_unlock(&zelk_override_lock);
	return i >= 0;
}

/* The lookup of zelk_override_get, also giving the expiry of an override
 * in force when expires_ms is not NULL, and when generation is not NULL the
 * table's generation the answer is of. */
static int override_lookup(
		const char *name, zelk_audio_cfg *rx, zelk_audio_cfg *tx, int64_t *expires_ms, uint64_t *generation)
{
	int i;

	ast_mutex_lock(&zelk_override_lock);
	i = find_locked(name, 0);
	if (i >= 0) {
		zelk_override *o = &zelk_override_table[i];
		*rx = o->rx;
		*tx = o->tx;
		if (expires_ms)
			*expires_ms = o->expires_ms;
	}
	if (generation)
		*generation = table_generation;
	ast_mutex_unlock(&zelk_override_lock);
	return i >= 0;
}

int zelk_override_get(const char *name, zelk_audio_cfg *rx, zelk_audio_cfg *tx)
{
	return override_lookup(name, rx, tx, NULL, NULL);
}

/* Appends "key=value" to out (size bytes, terminated), after a blank
 * unless out is empty. */
static void keys_add(char *out, size_t size, int dir, zelk_audio_field field, const char *value)
{
	const char *key = zelk_audio_setting_written(field, ZELK_AUDIO_WRITTEN_COMMAND);
	size_t used = strlen(out);

	/* The chain has no spelling written anywhere, but one read. */
	if (!key)
		key = "ladspa";
	if (used < size)
		snprintf(out + used, size - used, "%s%s_%s=%s", used ? " " : "", dir ? "tx" : "rx", key, value);
}

/* The keys of one direction of an override that are not zero. */
static void keys_of(char *out, size_t size, int dir, const zelk_audio_cfg *c)
{
	char v[512];
	int bands = 0;

	if (c->gain != 0.0f) {
		snprintf(v, sizeof(v), "%g", (double)c->gain);
		keys_add(out, size, dir, ZELK_AUDIO_GAIN, v);
	}
	if (c->agc)
		keys_add(out, size, dir, ZELK_AUDIO_AGC, "1");
	if (c->agc_target != 0.0f) {
		snprintf(v, sizeof(v), "%g", (double)c->agc_target);
		keys_add(out, size, dir, ZELK_AUDIO_AGC_TARGET, v);
	}
	if (c->lim_ceil > 0.0f) {
		snprintf(v, sizeof(v), "%g", (double)zelk_audio_ceiling_to_db(c->lim_ceil));
		keys_add(out, size, dir, ZELK_AUDIO_LIM_CEIL, v);
	}
	if (c->eq_on)
		keys_add(out, size, dir, ZELK_AUDIO_EQ_ON, "1");
	for (int i = 0; i < ZELK_EQ_BANDS; i++)
		bands |= c->eq[i] != 0.0f;
	if (bands) {
		size_t n = 0;
		for (int i = 0; i < ZELK_EQ_BANDS && n < sizeof(v); i++)
			n += (size_t)snprintf(v + n, sizeof(v) - n, "%s%g", i ? "," : "", (double)c->eq[i]);
		keys_add(out, size, dir, ZELK_AUDIO_EQ, v);
	}
	if (c->ladspa_count > 0) {
		zelk_audio_ladspa_to_str(c->ladspa, c->ladspa_count, v, (int)sizeof(v));
		keys_add(out, size, dir, ZELK_AUDIO_LADSPA, v);
	}
}

int zelk_override_describe(const char *name, char *keys, size_t size, int64_t *lapses_ms)
{
	zelk_audio_cfg rx, tx;
	int64_t expires_ms;

	keys[0] = '\0';
	if (!override_lookup(name, &rx, &tx, &expires_ms, NULL))
		return 0;
	keys_of(keys, size, 0, &rx);
	keys_of(keys, size, 1, &tx);
	*lapses_ms = expires_ms - zelk_mono_ms();
	if (*lapses_ms < 0)
		*lapses_ms = 0;
	return 1;
}

/* One channel of a change: who it is, its configured settings as copied
 * under the lock, and the processors built for it without the lock. */
typedef struct batch_item {
	zelk_pvt *p; /* compared, not used, once the lock is let go */
	uint32_t serial;
	char label[ZELK_LABEL_SIZE];
	zelk_audio_cfg configured[2];
	zelk_proc *proc[2];
} batch_item;

/* The channels of one section that a change reaches, and what it leaves
 * to free once the lock is let go: processors not handed over, those they
 * replaced and those the audio path retired. */
typedef struct override_batch {
	batch_item *items;
	int count;
	zelk_proc *garbage; /* linked through retired_next */
} override_batch;

/* Adds a list linked through retired_next (a processor never retired is a
 * list of one) to what the batch frees. */
static void garbage_add(override_batch *b, zelk_proc *list)
{
	zelk_proc *tail = list;

	if (!list)
		return;
	while (tail->retired_next)
		tail = tail->retired_next;
	tail->retired_next = b->garbage;
	b->garbage = list;
}

/* Frees everything the batch still holds. Without any lock: freeing
 * processors unloads plug-ins. */
static void batch_free(override_batch *b)
{
	for (int i = 0; i < b->count; i++) {
		zelk_proc_free(b->items[i].proc[0]);
		zelk_proc_free(b->items[i].proc[1]);
	}
	zelk_proc_free_list(b->garbage);
	ast_free(b->items);
	memset(b, 0, sizeof(*b));
}

/* Copies, under zelk_channels_lock, the section's listed channels whose
 * processors follow a generation before behind (all with behind 0; only
 * that one channel with only). -1 when memory ran out. */
static int batch_collect_locked(override_batch *b, const char *section, const zelk_pvt *only, uint64_t behind)
{
	int n = 0;

	memset(b, 0, sizeof(*b));
	for (size_t i = 0; i < zelk_channel_count; i++) {
		const zelk_pvt *p = zelk_channels[i];
		n += zelk_section_eq(p->conf.name, section) && (!only || p == only) &&
				(!behind || p->override_generation < behind);
	}
	if (!n)
		return 0;
	b->items = (batch_item *)ast_calloc((size_t)n, sizeof(*b->items));
	if (!b->items)
		return -1;
	for (size_t i = 0; i < zelk_channel_count; i++) {
		zelk_pvt *p = zelk_channels[i];
		if (!zelk_section_eq(p->conf.name, section) || (only && p != only) ||
				(behind && p->override_generation >= behind))
			continue;
		batch_item *it = &b->items[b->count++];
		it->p = p;
		it->serial = p->serial;
		memcpy(it->label, p->label, sizeof(it->label));
		it->configured[0] = p->conf.rx_cfg;
		it->configured[1] = p->conf.tx_cfg;
	}
	return 0;
}

/* Builds, for every channel of the batch, its configured processors, and
 * with override_cfg (rx then tx) the override's in front of them. Without
 * a channel and with override_cfg, the override's are built once and
 * dropped, so that a chain that cannot load is refused alike. With strict,
 * -1 with nothing kept when a build fails, and *failed the direction (0 rx,
 * 1 tx) whose did, or -1 for memory; without, an override's chain that
 * does not load leaves the channel its configured processor, with a
 * warning. Runs without any lock. */
static int batch_build(override_batch *b, const zelk_audio_cfg *override_cfg, int strict, int *failed)
{
	for (int i = 0; i < b->count; i++) {
		batch_item *it = &b->items[i];
		for (int tx = 0; tx < 2; tx++) {
			zelk_proc *configured = zelk_proc_build(&it->configured[tx], 0);
			zelk_proc *proc = configured;
			if (!configured) {
				*failed = -1;
				goto fail;
			}
			if (override_cfg) {
				proc = zelk_proc_build(&override_cfg[tx], 1);
				if (proc) {
					proc->fallback = configured;
				} else if (strict) {
					zelk_proc_free(configured);
					*failed = tx;
					goto fail;
				} else {
					ast_log(LOG_WARNING,
							"ZELK/%s: the live override's %s chain did not load; configured settings "
							"kept\n",
							it->label, tx ? "tx" : "rx");
					proc = configured;
				}
			}
			it->proc[tx] = proc;
		}
	}
	if (!b->count && override_cfg && strict) {
		for (int tx = 0; tx < 2; tx++) {
			zelk_proc *probe = zelk_proc_build(&override_cfg[tx], 1);
			if (!probe) {
				*failed = tx;
				goto fail;
			}
			zelk_proc_free(probe);
		}
	}
	return 0;

fail:
	batch_free(b);
	return -1;
}

/* The listed record the item was copied from, or NULL once it is gone. The
 * caller holds zelk_channels_lock. */
static zelk_pvt *still_listed(const batch_item *it)
{
	for (size_t i = 0; i < zelk_channel_count; i++)
		if (zelk_channels[i] == it->p && it->p->serial == it->serial)
			return it->p;
	return NULL;
}

/* Hands every built processor to its channel, when it is still listed and
 * follows an earlier change than generation; an override's carry their
 * lapse. What they replace, and what the channels' audio paths retired, is
 * left to batch_free. The caller holds zelk_channels_lock. */
static void batch_post_locked(override_batch *b, const int64_t *expires_ms, uint64_t generation)
{
	for (int i = 0; i < b->count; i++) {
		batch_item *it = &b->items[i];
		zelk_pvt *p = still_listed(it);
		if (!p || p->override_generation >= generation)
			continue;
		garbage_add(b, zelk_proc_take_retired(p));
		for (int tx = 0; tx < 2; tx++) {
			if (expires_ms && it->proc[tx]->fallback)
				it->proc[tx]->expires_ms = *expires_ms;
			garbage_add(b, zelk_proc_post(p, tx, it->proc[tx]));
			it->proc[tx] = NULL;
		}
		p->override_generation = generation;
	}
}

/* Brings the section's listed channels (or only that one) up to the
 * table's latest change: those listed while a change was being built, and
 * a channel being made. Builds without any lock; an override's chain that
 * does not load leaves a channel its configured processors, with a
 * warning. */
static void bring_up_to_date(const char *section, zelk_pvt *only)
{
	for (;;) {
		zelk_audio_cfg override_cfg[2];
		int64_t expires_ms;
		uint64_t generation;
		override_batch batch;
		int failed;

		ast_mutex_lock(&zelk_channels_lock);
		int in_force = override_lookup(section, &override_cfg[0], &override_cfg[1], &expires_ms, &generation);
		/* A channel being made has its configured processors already. */
		if (only && !in_force) {
			if (only->override_generation < generation)
				only->override_generation = generation;
			ast_mutex_unlock(&zelk_channels_lock);
			return;
		}
		int collected = batch_collect_locked(&batch, section, only, generation);
		ast_mutex_unlock(&zelk_channels_lock);
		if (collected < 0) {
			ast_log(LOG_ERROR, "ZELK: [%s] no memory to bring its channels to the live override\n",
					section);
			return;
		}
		if (!batch.count)
			return;
		if (batch_build(&batch, in_force ? override_cfg : NULL, 0, &failed) < 0) {
			ast_log(LOG_ERROR, "ZELK: [%s] no memory for the processors of its channels\n", section);
			return;
		}
		ast_mutex_lock(&zelk_channels_lock);
		batch_post_locked(&batch, in_force ? &expires_ms : NULL, generation);
		ast_mutex_unlock(&zelk_channels_lock);
		batch_free(&batch);
	}
}

void zelk_override_adopt(zelk_pvt *p)
{
	bring_up_to_date(p->conf.name, p);
}

/* Applies one key=value token through the one table of audio keys: 1;
 * 0 for a token that is not of that form or whose key is not known; -1
 * for a value the table refuses, with why it did in why. Only the last two
 * change nothing. */
static int override_apply_token(const char *token, zelk_audio_cfg *rx, zelk_audio_cfg *tx, char *why, size_t size)
{
	const char *eq = strchr(token, '=');
	char key[ZELK_OVERRIDE_SETTING_MAX + 1];
	const zelk_audio_setting *k;
	const char *rest;
	zelk_audio_refusal refusal;
	int dir;
	size_t n;

	if (!eq || eq == token)
		return 0;
	n = (size_t)(eq - token);
	if (n > ZELK_OVERRIDE_SETTING_MAX)
		n = ZELK_OVERRIDE_SETTING_MAX;
	memcpy(key, token, n);
	key[n] = '\0';

	dir = zelk_audio_setting_direction(key, &rest);
	if (dir < 0 || !(k = zelk_audio_setting_find(rest)))
		return 0;
	if ((refusal = zelk_audio_setting_store(dir ? tx : rx, k, eq + 1)) == ZELK_AUDIO_TAKEN)
		return 1;
	zelk_audio_refusal_text(k, refusal, why, size);
	return -1;
}

/* failed: the direction whose processor did not build (0 rx, 1 tx), or -1
 * when memory ran out. An override's chain is named in its canonical text. */
static void say_not_built(
		const zelk_eq_reply *reply, const char *section, int failed, const zelk_audio_cfg *override_cfg)
{
	char chain[512] = "";

	if (failed < 0) {
		say(reply, ZELK_EQ_RESULT, "zelk eq: [%s] unchanged: out of memory", section);
		return;
	}
	if (override_cfg)
		zelk_audio_ladspa_to_str(
				override_cfg[failed].ladspa, override_cfg[failed].ladspa_count, chain, sizeof(chain));
	say(reply, ZELK_EQ_RESULT, "zelk eq: [%s] unchanged: the %s processor could not be built%s%s%s", section,
			failed ? "tx" : "rx", chain[0] ? " (a plug-in of '" : "", chain,
			chain[0] ? "' did not load)" : "");
}

/* The channels of the section copied under the lock, for a change built
 * without it. -1 after answering when memory ran out. */
static int collect_all(const zelk_eq_reply *reply, override_batch *b, const char *section)
{
	ast_mutex_lock(&zelk_channels_lock);
	int collected = batch_collect_locked(b, section, NULL, 0);
	ast_mutex_unlock(&zelk_channels_lock);
	if (collected < 0)
		say(reply, ZELK_EQ_RESULT, "zelk eq: [%s] unchanged: out of memory", section);
	return collected;
}

static int override_set(const zelk_eq_reply *reply, const char *section, const zelk_audio_cfg *override_cfg)
{
	int64_t expires_ms;
	uint64_t generation;
	int failed = -1;
	override_batch batch;

	/* A change reaches every channel of the section or none: all are
	 * built before the table changes. */
	if (collect_all(reply, &batch, section) < 0)
		return -1;
	if (batch_build(&batch, override_cfg, 1, &failed) < 0) {
		say_not_built(reply, section, failed, override_cfg);
		return -1;
	}
	ast_mutex_lock(&zelk_channels_lock);
	int stored = table_set(section, &override_cfg[0], &override_cfg[1], &expires_ms, &generation);
	if (stored == 0)
		batch_post_locked(&batch, &expires_ms, generation);
	ast_mutex_unlock(&zelk_channels_lock);
	batch_free(&batch);
	if (stored < 0) {
		say(reply, ZELK_EQ_RESULT, "zelk eq: no free override entry for [%s] (all %d in use)", section,
				ZELK_OVERRIDE_ENTRIES);
		return -1;
	}
	bring_up_to_date(section, NULL);
	say(reply, ZELK_EQ_RESULT, "zelk eq: applied live override for [%s]", section);
	return 0;
}

static int override_clear(const zelk_eq_reply *reply, const char *section)
{
	zelk_audio_cfg unused[2];
	uint64_t generation;
	int failed = -1;
	override_batch batch;

	if (!override_lookup(section, &unused[0], &unused[1], NULL, NULL)) {
		say(reply, ZELK_EQ_RESULT, "zelk eq: no live override in force for [%s]; nothing cleared", section);
		return 0;
	}
	if (collect_all(reply, &batch, section) < 0)
		return -1;
	if (batch_build(&batch, NULL, 1, &failed) < 0) {
		say_not_built(reply, section, failed, NULL);
		return -1;
	}
	ast_mutex_lock(&zelk_channels_lock);
	int cleared = table_clear(section, &generation);
	if (cleared)
		batch_post_locked(&batch, NULL, generation);
	ast_mutex_unlock(&zelk_channels_lock);
	batch_free(&batch);
	bring_up_to_date(section, NULL);
	/* Lapsed or cleared by another command while this one built. */
	if (cleared)
		say(reply, ZELK_EQ_RESULT, "zelk eq: cleared live override for [%s]", section);
	else
		say(reply, ZELK_EQ_RESULT, "zelk eq: no live override in force for [%s]; nothing cleared", section);
	return 0;
}

int zelk_eq_request(const char *section, int clear, const char *const *words, int count, const zelk_eq_reply *reply,
		zelk_audio_cfg *applied)
{
	char shown[ZELK_SHOWN_NAME];

	zelk_shown_name(section, shown);
	/* A longer word would be cut when stored and then never match again,
	 * each set claiming one more entry. No section can have such a name. */
	if (strlen(section) >= ZELK_OVERRIDE_NAME) {
		say(reply, ZELK_EQ_RESULT,
				"zelk eq: section name '%s' (%zu characters) refused: longer than %d characters", shown,
				strlen(section), ZELK_OVERRIDE_NAME - 1);
		return -1;
	}
	/* Only a link's override can reach a channel: anything else would
	 * hold a table entry for nothing, and enough of them all of it. */
	switch (zelk_find_link_section(section)) {
	case ZELK_LINK_SECTION:
		break;
	case ZELK_LINK_SECTION_BAD_NAME:
		say(reply, ZELK_EQ_RESULT,
				"zelk eq: section name '%s' refused: only letters, digits, '-', '_' and '.' name a link",
				shown);
		return -1;
	case ZELK_LINK_SECTION_GENERAL:
		say(reply, ZELK_EQ_RESULT, "zelk eq: [%s] refused: it holds the module's settings, not a link", shown);
		return -1;
	case ZELK_LINK_SECTION_MISSING:
		say(reply, ZELK_EQ_RESULT, "zelk eq: [%s] refused: zelk.conf has no such section", shown);
		return -1;
	}
	if (clear)
		return override_clear(reply, section);

	/* An ignored word is named, so that a mistyped key is not taken for
	 * applied. */
	zelk_audio_cfg override_cfg[2];
	int taken = 0;
	memset(override_cfg, 0, sizeof(override_cfg));
	for (int i = 0; i < count; i++) {
		char why[96];
		int done = override_apply_token(words[i], &override_cfg[0], &override_cfg[1], why, sizeof(why));
		if (done == 0)
			say(reply, ZELK_EQ_IGNORED, "zelk eq: ignored '%s' (not a known key=value)", words[i]);
		else if (done < 0)
			say(reply, ZELK_EQ_IGNORED, "zelk eq: ignored '%s' (%s)", words[i], why);
		else
			taken++;
	}
	/* Settings given but none taken: putting flat settings in place of the
	 * configured chain would be a change nobody asked for. */
	if (count > 0 && !taken) {
		say(reply, ZELK_EQ_RESULT, "zelk eq: [%s] unchanged: no setting was taken", section);
		return -1;
	}
	if (override_set(reply, section, override_cfg))
		return -1;
	if (applied) {
		applied[0] = override_cfg[0];
		applied[1] = override_cfg[1];
	}
	return 0;
}

static void cli_say(void *ctx, zelk_eq_line kind, const char *text)
{
	(void)kind;
	ast_cli(*(int *)ctx, "%s\n", text);
}

char *zelk_cli_eq(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	static const char *const verbs[] = { "set", "clear", NULL };
	const char *verb;

	switch (cmd) {
	case CLI_INIT:
		e->command = (char *)"zelk eq";
		e->usage = zelk_eq_usage;
		return NULL;
	case CLI_GENERATE:
		/* An override needs no open channel: any configured section. */
		if (a->pos == 2)
			zelk_complete_conf_section(a->word);
		return a->pos == 3 ? ast_cli_complete(a->word, verbs, a->n) : NULL;
	}
	if (a->argc < 4)
		return CLI_SHOWUSAGE;
	verb = a->argv[3];
	if (strcasecmp(verb, "clear") != 0 && strcasecmp(verb, "set") != 0)
		return CLI_SHOWUSAGE;

	int fd = a->fd;
	zelk_eq_reply reply = { cli_say, &fd };
	return zelk_eq_request(a->argv[2], strcasecmp(verb, "clear") == 0, a->argv + 4, a->argc - 4, &reply, NULL)
			? CLI_FAILURE
			: CLI_SUCCESS;
}
