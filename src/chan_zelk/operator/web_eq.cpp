/* A live override from the page: {"section": ..., "set": "key=value ..."}
 * or {"section": ..., "clear": true}, run as ZelkEq and "zelk eq" run it
 * (eq_run.h). A refusal of the request itself is an answer like a success,
 * with "ok": false and its message. */
#include <stdio.h>

#include "core/zelk_host.h"

extern "C" {
#include "asterisk/json.h"
}

#include "operator/eq_run.h"
#include "operator/web_api.h"

/* The lines of text as a JSON array of strings. */
static struct ast_json *lines_json(const char *text)
{
	struct ast_json *list = ast_json_array_create();
	const char *line;
	int len;

	while (list && zelk_eq_next_line(&text, &line, &len)) {
		char text[4096];
		snprintf(text, sizeof(text), "%.*s", len, line);
		if (ast_json_array_append(list, ast_json_string_create(text))) {
			ast_json_unref(list);
			list = NULL;
		}
	}
	return list;
}

struct ast_json *zelk_web_api_eq(zelk_web_call *call)
{
	struct ast_json *section = ast_json_object_get(call->body, "section");
	struct ast_json *set = ast_json_object_get(call->body, "set");
	struct ast_json *clear = ast_json_object_get(call->body, "clear");
	zelk_eq_outcome o;

	if (!section || ast_json_typeof(section) != AST_JSON_STRING || !*ast_json_string_get(section))
		return zelk_web_refuse(call, 400, "A change names its \"section\"");
	int clearing = clear && ast_json_is_true(clear);
	if (clear && !clearing && ast_json_typeof(clear) != AST_JSON_FALSE)
		return zelk_web_refuse(call, 400, "\"clear\" is true or false");
	if ((set && ast_json_typeof(set) != AST_JSON_STRING) || !set == !clearing ||
			(set && !*ast_json_string_get(set)))
		return zelk_web_refuse(call, 400, "Give either \"set\": \"key=value ...\" or \"clear\": true");
	if (zelk_eq_run(ast_json_string_get(section), clearing, set ? ast_json_string_get(set) : "", &o))
		return NULL;
	struct ast_json *answer =
			ast_json_pack("{s: b, s: s, s: o, s: o}", "ok", !o.res, "message", ast_str_buffer(o.message),
					"ignored", lines_json(ast_str_buffer(o.ignored)), "block", lines_json(o.block));
	zelk_eq_outcome_free(&o);
	return answer;
}
