/* ZelkEq and ZelkLadspaList. ZelkEq runs the console command's own request
 * (override.h) and answers its lines: the outcome as the Message, each
 * ignored word as an Ignored line, and after a set the block to paste into
 * zelk.conf as Block lines, in the form the mixing desk prints. Words come
 * from a client, so every line is made printable before it is echoed: a
 * stray line break would end the answer early.
 *
 * A ZelkEq that changes something must carry the change token
 * (action_token.h); one with neither Section, Set nor Clear changes nothing
 * and answers the token. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/zelk_host.h"

#include "operator/action_token.h"
#include "audio.h"
#include "operator/audio_actions.h"
#include "audio_settings.h"
#include "chain/override.h"
#include "settings_block.h"
#include "core/text.h"

#define ZELK_EQ_ACTION "ZelkEq"
#define ZELK_LADSPA_LIST_ACTION "ZelkLadspaList"
/* The most words one Set header holds: a line of 1024 bytes. */
#define ZELK_EQ_WORDS_MAX 512

/* The lines of a request's answer, gathered for the manager's form. */
typedef struct eq_answer {
	struct ast_str *message; /* the outcome */
	struct ast_str *ignored; /* "Ignored: ..." lines */
} eq_answer;

static void answer_say(void *ctx, zelk_eq_line kind, const char *text)
{
	eq_answer *a = (eq_answer *)ctx;
	char clean[1024];

	zelk_text_clean(text, strlen(text), clean, sizeof(clean), ZELK_TEXT_PRINTABLE);
	if (kind == ZELK_EQ_IGNORED)
		ast_str_append(&a->ignored, 0, "Ignored: %s\r\n", clean);
	else
		ast_str_set(&a->message, 0, "%s", clean);
}

static void block_direction(const zelk_audio_cfg *c, char *chain, size_t size, zelk_settings_dir *d)
{
	d->gain = c->gain;
	d->agc_target = c->agc_target;
	d->lim_ceil_db = c->lim_ceil > 0.0f ? zelk_audio_ceiling_to_db(c->lim_ceil) : NAN;
	d->agc = c->agc;
	d->eq_on = c->eq_on;
	for (int i = 0; i < ZELK_EQ_BANDS; i++)
		d->eq[i] = c->eq[i];
	zelk_audio_ladspa_to_str(c->ladspa, c->ladspa_count, chain, (int)size);
	d->ladspa = chain;
}

/* The block, one "Block: <line>" per line. */
static void append_block(struct mansession *s, const char *section, const zelk_audio_cfg *applied)
{
	char chains[2][512];
	char clean[ZELK_OVERRIDE_NAME * 2];
	char block[4096];
	zelk_settings_dir dir[2];

	zelk_text_clean(section, strlen(section), clean, sizeof(clean), ZELK_TEXT_PRINTABLE);
	for (int tx = 0; tx < 2; tx++)
		block_direction(&applied[tx], chains[tx], sizeof(chains[tx]), &dir[tx]);
	zelk_settings_block(block, sizeof(block), clean, "zelk.conf", &dir[0], &dir[1]);
	for (char *line = block, *end; *line; line = end + 1) {
		end = strchr(line, '\n');
		if (!end)
			break;
		astman_append(s, "Block: %.*s\r\n", (int)(end - line), line);
	}
}

/* Splits text at blanks into words, in place; their count. */
static int split_words(char *text, const char **words, int max)
{
	int n = 0;
	char *save = NULL;

	for (char *w = strtok_r(text, " \t", &save); w && n < max; w = strtok_r(NULL, " \t", &save))
		words[n++] = w;
	return n;
}

/* The token in an answer of its own, for a client about to change. */
static void answer_token(struct mansession *s, const char *id)
{
	char token[ZELK_ACTION_TOKEN_SIZE];

	zelk_action_token_copy(token, sizeof(token));
	astman_append(s, "Response: Success\r\n");
	if (!ast_strlen_zero(id))
		astman_append(s, "ActionID: %s\r\n", id);
	astman_append(s, "Token: %s\r\n\r\n", token);
}

static int manager_zelk_eq(struct mansession *s, const struct message *m)
{
	const char *section = astman_get_header(m, (char *)"Section");
	const char *set = astman_get_header(m, (char *)"Set");
	const char *clear = astman_get_header(m, (char *)"Clear");
	const char *id = astman_get_header(m, (char *)"ActionID");
	const char *token = astman_get_header(m, (char *)"Token");
	const char *words[ZELK_EQ_WORDS_MAX];
	zelk_audio_cfg applied[2];
	eq_answer answer = { ast_str_create(256), ast_str_create(256) };
	zelk_eq_reply reply = { answer_say, &answer };
	char *copy = NULL;
	int res;

	if (ast_strlen_zero(section) && ast_strlen_zero(set) && ast_strlen_zero(clear)) {
		answer_token(s, id);
		goto done;
	}
	if (ast_strlen_zero(token)) {
		astman_send_error(s, m, (char *)"Token is required: ZelkEq without Section, Set or Clear answers it");
		goto done;
	}
	if (!zelk_action_token_check(token)) {
		astman_send_error(s, m,
				(char *)"Token is wrong: ZelkEq without Section, Set or Clear answers the current one");
		goto done;
	}
	if (ast_strlen_zero(section)) {
		astman_send_error(s, m, (char *)"Section is required");
		goto done;
	}
	if (ast_strlen_zero(set) == !ast_true(clear)) {
		astman_send_error(s, m, (char *)"Give either Set: key=value ... or Clear: yes");
		goto done;
	}
	copy = ast_strdup(set);
	if (!answer.message || !answer.ignored || !copy) {
		astman_send_error(s, m, (char *)"Out of memory");
		goto done;
	}
	res = zelk_eq_request(
			section, ast_true(clear), words, split_words(copy, words, ZELK_EQ_WORDS_MAX), &reply, applied);
	astman_append(s, "Response: %s\r\n", res ? "Error" : "Success");
	if (!ast_strlen_zero(id))
		astman_append(s, "ActionID: %s\r\n", id);
	astman_append(s, "Message: %s\r\n%s", ast_str_buffer(answer.message), ast_str_buffer(answer.ignored));
	if (!res && !ast_true(clear))
		append_block(s, section, applied);
	astman_append(s, "\r\n");
done:
	ast_free(copy);
	ast_free(answer.message);
	ast_free(answer.ignored);
	return 0;
}

static int manager_zelk_ladspa_list(struct mansession *s, const struct message *m)
{
	const char *id = astman_get_header(m, (char *)"ActionID");
	char *json = zelk_audio_ladspa_enumerate_json();

	if (!json) {
		astman_send_error(s, m, (char *)"Out of memory");
		return 0;
	}
	astman_append(s, "Response: Success\r\n");
	if (!ast_strlen_zero(id))
		astman_append(s, "ActionID: %s\r\n", id);
	/* The catalogue is one line: its strings escape every control byte. */
	astman_append(s, "JSON: %s\r\n\r\n", json);
	/* The audio unit made the text with the C library's allocator. */
	ast_std_free(json);
	return 0;
}

/* What "manager show command" prints for each action (see status.cpp). */
static const char ladspa_list_synopsis[] = "List the installed LADSPA plug-ins and their controls as JSON.";
static const char ladspa_list_description[] =
		"Description: Answers Success with one JSON header: the plug-ins found on LADSPA_PATH,\n"
		"with their controls, as \"zelk ladspa list\" prints them.\n"
		"Variables:\n"
		"	ActionID: <id>  Repeated in the answer.\n";
static const char eq_synopsis[] = "Set or clear a live audio override for a ZELK section.";
static const char eq_description[] =
		"Description: Does what \"zelk eq <section> set|clear\" does and answers what it prints: Message,\n"
		"one Ignored line per word that changed nothing, and after a set the settings block for\n"
		"zelk.conf as Block lines. Without Section, Set or Clear it changes nothing and answers\n"
		"the change token that every change must carry.\n"
		"Variables:\n"
		"	Token: <token>  The change token; required to set or clear.\n"
		"	Section: <name>  The section whose channels take the override; required to set or clear.\n"
		"	Set: <key=value> ...  The audio settings of zelk.conf, and rx_lim/tx_lim in dB.\n"
		"	Clear: yes  Ends the section's override.\n"
		"	ActionID: <id>  Repeated in the answer.\n";

int zelk_audio_actions_register(void)
{
	if (zelk_action_token_make())
		return -1;
	if (ast_manager_register2(ZELK_LADSPA_LIST_ACTION, ZELK_LADSPA_LIST_CLASS, manager_zelk_ladspa_list,
			    AST_MODULE_SELF, ladspa_list_synopsis, ladspa_list_description)) {
		ast_log(LOG_ERROR, "ZELK: unable to register the manager action %s\n", ZELK_LADSPA_LIST_ACTION);
		zelk_action_token_forget();
		return -1;
	}
	if (ast_manager_register2(ZELK_EQ_ACTION, ZELK_EQ_CLASS, manager_zelk_eq, AST_MODULE_SELF, eq_synopsis,
			    eq_description)) {
		ast_log(LOG_ERROR, "ZELK: unable to register the manager action %s\n", ZELK_EQ_ACTION);
		ast_manager_unregister(ZELK_LADSPA_LIST_ACTION);
		zelk_action_token_forget();
		return -1;
	}
	return 0;
}

void zelk_audio_actions_unregister(void)
{
	ast_manager_unregister(ZELK_EQ_ACTION);
	ast_manager_unregister(ZELK_LADSPA_LIST_ACTION);
	zelk_action_token_forget();
}
