/*
 * Runs one live audio change for a client and keeps its answer as text. zelk_eq_run splits a
 * private copy of the words, passes them to zelk_eq_request with answer_say as the callback, and
 * after a successful set renders the settings it got back as a block. The caller frees the outcome
 * after a return of 0.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/zelk_host.h"

#include "audio.h"
#include "audio_settings.h"
#include "chain/override.h"
#include "core/text.h"
#include "operator/eq_run.h"
#include "settings_block.h"

/* The most words one request holds: a line of 1024 bytes. */
#define ZELK_EQ_WORDS_MAX 512

static void answer_say(void *ctx, zelk_eq_line kind, const char *text)
{
	zelk_eq_outcome *o = (zelk_eq_outcome *)ctx;
	char clean[1024];

	zelk_text_clean(text, strlen(text), clean, sizeof(clean), ZELK_TEXT_PRINTABLE);
	// Ignored words pile up, one per line; any other kind replaces the message, so the last one
	// stands.
	if (kind == ZELK_EQ_IGNORED)
		ast_str_append(&o->ignored, 0, "%s\n", clean);
	else
		ast_str_set(&o->message, 0, "%s", clean);
}

static void block_direction(const zelk_audio_cfg *c, char *chain, size_t size, zelk_settings_dir *d)
{
	d->gain = c->gain;
	d->agc_target = c->agc_target;
	// A linear ceiling of 0 or less has no value in dB, so NAN goes in its place.
	d->lim_ceil_db = c->lim_ceil > 0.0f ? zelk_audio_ceiling_to_db(c->lim_ceil) : NAN;
	d->agc = c->agc;
	d->eq_on = c->eq_on;
	for (int i = 0; i < ZELK_EQ_BANDS; i++)
		d->eq[i] = c->eq[i];
	zelk_audio_ladspa_to_str(c->ladspa, c->ladspa_count, chain, (int)size);
	// Only the pointer is kept: chain must outlive d.
	d->ladspa = chain;
}

static void make_block(zelk_eq_outcome *o, const char *section, const zelk_audio_cfg *applied)
{
	char chains[2][512];
	char clean[ZELK_OVERRIDE_NAME * 2];
	zelk_settings_dir dir[2];

	zelk_text_clean(section, strlen(section), clean, sizeof(clean), ZELK_TEXT_PRINTABLE);
	for (int tx = 0; tx < 2; tx++)
		block_direction(&applied[tx], chains[tx], sizeof(chains[tx]), &dir[tx]);
	zelk_settings_block(o->block, sizeof(o->block), clean, "zelk.conf", &dir[0], &dir[1]);
}

/* Splits text at blanks into words, in place; their count. */
static int split_words(char *text, const char **words, int max)
{
	int n = 0;
	char *save = NULL;

	// The words point into text, and those past max are dropped.
	for (char *w = strtok_r(text, " \t", &save); w && n < max; w = strtok_r(NULL, " \t", &save))
		words[n++] = w;
	return n;
}

int zelk_eq_run(const char *section, int clear, const char *set, zelk_eq_outcome *out)
{
	const char *words[ZELK_EQ_WORDS_MAX];
	zelk_audio_cfg applied[2];
	zelk_eq_reply reply = { answer_say, out };

	out->block[0] = '\0';
	out->message = ast_str_create(256);
	out->ignored = ast_str_create(256);
	char *copy = ast_strdup(set ? set : "");
	if (!out->message || !out->ignored || !copy) {
		ast_free(copy);
		zelk_eq_outcome_free(out);
		return -1;
	}
	out->res = zelk_eq_request(section, clear, words, clear ? 0 : split_words(copy, words, ZELK_EQ_WORDS_MAX),
			&reply, applied);
	if (!out->res && !clear)
		make_block(out, section, applied);
	// Not before the request has returned, since words points into copy.
	ast_free(copy);
	// A refused request also ends here; out->res tells it apart.
	return 0;
}

void zelk_eq_outcome_free(zelk_eq_outcome *out)
{
	ast_free(out->message);
	ast_free(out->ignored);
	out->message = NULL;
	out->ignored = NULL;
}

int zelk_eq_next_line(const char **at, const char **line, int *len)
{
	// A tail without '\n' is not returned: "a\nb" gives "a" with length 1, then 0.
	const char *end = strchr(*at, '\n');

	if (!end)
		return 0;
	*line = *at;
	*len = (int)(end - *at);
	*at = end + 1;
	return 1;
}
