/* ZelkEq and ZelkLadspaList. ZelkEq runs a live change (eq_run.h) and
 * answers its lines: the outcome as the Message, each ignored word as an
 * Ignored line, and after a set the block to paste into zelk.conf as
 * Block lines.
 *
 * A ZelkEq that changes something must carry the change token
 * (action_token.h); one with neither Section, Set nor Clear changes nothing
 * and answers the token. */
#include <string.h>

#include "core/zelk_host.h"

#include "audio.h"
#include "operator/action_token.h"
#include "operator/audio_actions.h"
#include "operator/eq_run.h"
#include "operator/ladspa_list.h"

#define ZELK_EQ_ACTION "ZelkEq"
#define ZELK_LADSPA_LIST_ACTION "ZelkLadspaList"

/* Each line of text as "<name>: <line>". */
static void append_lines(struct mansession *s, const char *name, const char *text)
{
	const char *line;
	int len;

	while (zelk_eq_next_line(&text, &line, &len))
		astman_append(s, "%s: %.*s\r\n", name, len, line);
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
	zelk_eq_outcome o;

	if (ast_strlen_zero(section) && ast_strlen_zero(set) && ast_strlen_zero(clear)) {
		answer_token(s, id);
		return 0;
	}
	if (ast_strlen_zero(token)) {
		astman_send_error(s, m, (char *)"Token is required: ZelkEq without Section, Set or Clear answers it");
		return 0;
	}
	if (!zelk_action_token_check(token)) {
		astman_send_error(s, m,
				(char *)"Token is wrong: ZelkEq without Section, Set or Clear answers the current one");
		return 0;
	}
	if (ast_strlen_zero(section)) {
		astman_send_error(s, m, (char *)"Section is required");
		return 0;
	}
	if (ast_strlen_zero(set) == !ast_true(clear)) {
		astman_send_error(s, m, (char *)"Give either Set: key=value ... or Clear: yes");
		return 0;
	}
	if (zelk_eq_run(section, ast_true(clear), set, &o)) {
		astman_send_error(s, m, (char *)"Out of memory");
		return 0;
	}
	astman_append(s, "Response: %s\r\n", o.res ? "Error" : "Success");
	if (!ast_strlen_zero(id))
		astman_append(s, "ActionID: %s\r\n", id);
	astman_append(s, "Message: %s\r\n", ast_str_buffer(o.message));
	append_lines(s, "Ignored", ast_str_buffer(o.ignored));
	append_lines(s, "Block", o.block);
	astman_append(s, "\r\n");
	zelk_eq_outcome_free(&o);
	return 0;
}

static int manager_zelk_ladspa_list(struct mansession *s, const struct message *m)
{
	const char *id = astman_get_header(m, (char *)"ActionID");
	char *json = zelk_ladspa_list_json();

	if (!json) {
		astman_send_error(s, m, (char *)"Out of memory");
		return 0;
	}
	astman_append(s, "Response: Success\r\n");
	if (!ast_strlen_zero(id))
		astman_append(s, "ActionID: %s\r\n", id);
	/* The catalogue is one line: its strings escape every control byte. */
	astman_append(s, "JSON: %s\r\n\r\n", json);
	ast_json_free(json);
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
