/* The live audio override: the table behind "zelk eq", its lookup by the
 * audio path, and the command that sets and clears it.
 *
 * zelk_ovr_lock guards zelk_ovr_table and every increase of zelk_ovr_serial.
 * It is held only for a scan and a copy and never together with another lock
 * of the module. Command threads write the table; the channels' PBX threads
 * look it up, any number at once. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "audio.h"
#include "audio_keys.h"
#include "config.h"
#include "override.h"

/* The longest key worth reading: every real key is shorter. */
#define ZELK_OVR_KEY_MAX 23

zelk_audio_ovr zelk_ovr_table[ZELK_OVR_ENTRIES];
std::atomic<int> zelk_ovr_serial;
AST_MUTEX_DEFINE_STATIC(zelk_ovr_lock);

static const char zelk_eq_usage[] =
		"Usage: zelk eq <section> clear\n"
		"       zelk eq <section> set <dir>_gain=.. <dir>_agc=0|1 <dir>_agc_target=..\n"
		"                              <dir>_lim=.. <dir>_eq_on=0|1 <dir>_eq=a,b,c,d,e,f,g   (dir=rx|tx)\n"
		"  Live per-section audio preview, heard mid-call. 'clear' reverts to saved conf.\n";

int zelk_ovr_find(const char *name, int claim)
{
	int free_slot = -1;

	for (int i = 0; i < ZELK_OVR_ENTRIES; i++) {
		zelk_audio_ovr *o = &zelk_ovr_table[i];
		if (o->name[0] == '\0') {
			if (free_slot < 0)
				free_slot = i;
			continue;
		}
		if (strcmp(o->name, name) == 0)
			return i;
	}
	if (!claim || free_slot < 0)
		return -1;
	snprintf(zelk_ovr_table[free_slot].name, sizeof(zelk_ovr_table[free_slot].name), "%s", name);
	return free_slot;
}

int zelk_audio_ovr_set(const char *name, const zelk_audio_cfg *rx, const zelk_audio_cfg *tx)
{
	static const struct timeval lifetime = { ZELK_OVR_LIFETIME_MS / 1000, 0 };
	int i;

	ast_mutex_lock(&zelk_ovr_lock);
	i = zelk_ovr_find(name, 1);
	if (i >= 0) {
		zelk_audio_ovr *o = &zelk_ovr_table[i];
		o->rx = *rx;
		o->tx = *tx;
		o->active = 1;
		o->gen++;
		o->expires = ast_tvadd(ast_tvnow(), lifetime);
		zelk_ovr_serial++;
	}
	ast_mutex_unlock(&zelk_ovr_lock);
	return i >= 0 ? 0 : -1;
}

void zelk_audio_ovr_clear(const char *name)
{
	int i;

	ast_mutex_lock(&zelk_ovr_lock);
	i = zelk_ovr_find(name, 0);
	if (i >= 0 && zelk_ovr_table[i].active) {
		zelk_ovr_table[i].gen++;
		zelk_ovr_table[i].active = 0;
		zelk_ovr_serial++;
	}
	ast_mutex_unlock(&zelk_ovr_lock);
}

int zelk_audio_ovr_get(const char *name, int *gen, zelk_audio_cfg *rx, zelk_audio_cfg *tx)
{
	return zelk_audio_ovr_get_changed(name, -1, gen, rx, tx);
}

int zelk_audio_ovr_get_changed(const char *name, int known_gen, int *gen, zelk_audio_cfg *rx, zelk_audio_cfg *tx)
{
	int in_force = 0;
	int i;

	ast_mutex_lock(&zelk_ovr_lock);
	i = zelk_ovr_find(name, 0);
	if (i < 0) {
		*gen = 0;
	} else {
		zelk_audio_ovr *o = &zelk_ovr_table[i];
		/* Only a whole millisecond past the deadline counts, so an override
		 * is in force for the full 30 s. */
		if (o->active && ast_tvdiff_ms(ast_tvnow(), o->expires) >= 1) {
			o->active = 0;
			o->gen++;
			zelk_ovr_serial++;
		}
		if (o->active) {
			/* Settings the caller already runs on are not copied again. */
			if (o->gen != known_gen) {
				if (rx)
					*rx = o->rx;
				if (tx)
					*tx = o->tx;
			}
			in_force = 1;
		}
		*gen = o->gen;
	}
	ast_mutex_unlock(&zelk_ovr_lock);
	return in_force;
}

void zelk_ovr_check(const char *name, int tx, int32_t *seen_serial, int32_t *applied_gen, int32_t *live,
		zelk_audio *proc, const zelk_audio_cfg *configured)
{
	int serial = zelk_ovr_serial.load();
	zelk_audio_cfg ovr;
	int gen;

	/* While on an override the direction keeps looking, so that its lapse
	 * takes effect at the next frame even when no command moves the serial;
	 * only a changed override is copied, and only its own direction. */
	if (serial == *seen_serial && !*live)
		return;
	*seen_serial = serial;
	*live = zelk_audio_ovr_get_changed(name, *applied_gen, &gen, tx ? NULL : &ovr, tx ? &ovr : NULL);
	if (gen == *applied_gen)
		return;
	zelk_audio_init_cfg(proc, *live ? &ovr : configured);
	*applied_gen = gen;
}

/* Applies one key=value token through the one table of audio keys: 1; 0
 * for a token that is not of that form or whose key is not known; -1 for a
 * value refused as no finite number. Only the last two change nothing. */
static int ovr_apply_token(const char *token, zelk_audio_cfg *rx, zelk_audio_cfg *tx)
{
	const char *eq = strchr(token, '=');
	char key[ZELK_OVR_KEY_MAX + 1];
	const zelk_audio_key *k;
	const char *rest;
	int dir;
	size_t n;

	if (!eq || eq == token)
		return 0;
	n = (size_t)(eq - token);
	if (n > ZELK_OVR_KEY_MAX)
		n = ZELK_OVR_KEY_MAX;
	memcpy(key, token, n);
	key[n] = '\0';

	dir = zelk_audio_key_direction(key, &rest);
	if (dir < 0 || !(k = zelk_audio_key_find(rest)))
		return 0;
	return zelk_audio_key_store(dir ? tx : rx, k, eq + 1) < 0 ? -1 : 1;
}

char *handle_zelk_eq(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	static const char *const verbs[] = { "set", "clear", NULL };
	const char *section, *verb;

	switch (cmd) {
	case CLI_INIT:
		e->command = (char *)"zelk eq";
		e->usage = zelk_eq_usage;
		return NULL;
	case CLI_GENERATE:
		/* A live override needs no open channel: any configured section. */
		if (a->pos == 2)
			zelk_complete_conf_section(a->word);
		return a->pos == 3 ? ast_cli_complete(a->word, verbs, a->n) : NULL;
	}
	if (a->argc < 4)
		return CLI_SHOWUSAGE;
	section = a->argv[2];
	verb = a->argv[3];
	if (strcasecmp(verb, "clear") != 0 && strcasecmp(verb, "set") != 0)
		return CLI_SHOWUSAGE;

	/* A longer word would be cut when stored and then never match again,
	 * each set claiming one more entry. */
	if (strlen(section) >= ZELK_OVR_NAME) {
		ast_cli(a->fd, "zelk eq: section name longer than %d characters refused\n", ZELK_OVR_NAME - 1);
		return CLI_FAILURE;
	}

	if (strcasecmp(verb, "clear") == 0) {
		zelk_audio_ovr_clear(section);
		ast_cli(a->fd, "zelk eq: cleared live override for [%s]\n", section);
		return CLI_SUCCESS;
	}

	/* An ignored token is named, so that a mistyped key is not taken for
	 * applied. */
	zelk_audio_cfg rx, tx;
	memset(&rx, 0, sizeof(rx));
	memset(&tx, 0, sizeof(tx));
	for (int i = 4; i < a->argc; i++) {
		int applied = ovr_apply_token(a->argv[i], &rx, &tx);
		if (applied == 0)
			ast_cli(a->fd, "zelk eq: ignored '%s' (not a known key=value)\n", a->argv[i]);
		else if (applied < 0)
			ast_cli(a->fd, "zelk eq: ignored '%s' (not a finite number)\n", a->argv[i]);
	}
	if (zelk_audio_ovr_set(section, &rx, &tx) < 0) {
		ast_cli(a->fd, "zelk eq: no free override entry for [%s] (all %d in use)\n", section, ZELK_OVR_ENTRIES);
		return CLI_FAILURE;
	}
	ast_cli(a->fd, "zelk eq: applied live override for [%s]\n", section);
	return CLI_SUCCESS;
}
