/* The section a channel request names, found in zelk.conf. The file is
 * read afresh for every channel request, so an edited file takes effect at
 * the next call without a reload. Runs on the requesting PBX thread before
 * the record is listed or its worker exists. */
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "core/config.h"
#include "core/settings_table.h"
#include "core/text.h"
#include "core/zelk_host.h"

int zelk_section_eq(const char *a, const char *b)
{
	return !strcasecmp(a, b);
}

int zelk_section_name_valid(const char *name)
{
	const char *c = name;

	for (; *c; c++)
		if (!isalnum((unsigned char)*c) && *c != '-' && *c != '_' && *c != '.')
			return 0;
	return c > name;
}

zelk_link_section zelk_find_link_section(const char *name)
{
	struct ast_flags config_flags = { 0 };
	struct ast_config *cfg;
	zelk_link_section found;

	if (!zelk_section_name_valid(name))
		return ZELK_LINK_SECTION_BAD_NAME;
	if (!strcasecmp(name, "general"))
		return ZELK_LINK_SECTION_GENERAL;
	cfg = ast_config_load2("zelk.conf", "chan_zelk", config_flags);
	if (!cfg || cfg == CONFIG_STATUS_FILEINVALID)
		return ZELK_LINK_SECTION_MISSING;
	found = ast_variable_browse(cfg, name) ? ZELK_LINK_SECTION : ZELK_LINK_SECTION_MISSING;
	ast_config_destroy(cfg);
	return found;
}

/* The section's name as zelk.conf writes it, whatever case the dial string
 * used, so that its channels carry one name. */
static void canonical_name(zelk_settings *s, struct ast_config *cfg, const char *section)
{
	const char *name = section;

	for (const char *c = ast_category_browse(cfg, NULL); c; c = ast_category_browse(cfg, c)) {
		if (zelk_section_eq(c, section)) {
			name = c;
			break;
		}
	}
	ast_copy_string(s->name, name, sizeof(s->name));
}

int zelk_load_section(zelk_settings *s, const char *data, int *cause)
{
	char section[ZELK_SECTION_SIZE];
	char shown[ZELK_SHOWN_NAME];
	uint32_t dial_tg = 0;
	struct ast_flags config_flags = { 0 };
	struct ast_config *cfg;
	int read;

	memset(s, 0, sizeof(*s));

	/* The last field takes the rest, so a second slash stays in the group
	 * and is refused with it. */
	char *parse = ast_strdupa(data);
	/* The PBX's record is zeroed with C's { 0, }, which C++ reports as
	 * members left without an initialiser; they are zeroed all the same. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
	AST_DECLARE_APP_ARGS(args, AST_APP_ARG(section); AST_APP_ARG(tg););
#pragma GCC diagnostic pop
	AST_NONSTANDARD_APP_ARGS(args, parse, '/');

	/* A name or group cut to fit would name another link. */
	size_t name_len = strlen(args.section);
	if (name_len >= sizeof(section)) {
		char head[64];
		memcpy(head, args.section, sizeof(head) - 1);
		head[sizeof(head) - 1] = '\0';
		zelk_shown_name(head, shown);
		ast_log(LOG_ERROR, "ZELK: section name '%s' (%zu characters) refused: longer than %d characters\n",
				shown, name_len, (int)sizeof(section) - 1);
		*cause = AST_CAUSE_INVALID_NUMBER_FORMAT;
		return -1;
	}
	memcpy(section, args.section, name_len + 1);
	/* The dial string may come from a caller: its text reaches the log
	 * only as printable characters. */
	zelk_text_clean(section, name_len, s->name, sizeof(s->name), ZELK_TEXT_PRINTABLE);
	/* A quote or a backslash in a channel's name breaks every listing
	 * that quotes it, the PBX's own metrics among them. */
	if (!zelk_section_name_valid(section)) {
		zelk_shown_name(s->name, shown);
		ast_log(LOG_ERROR,
				"ZELK: section name '%s' refused: only letters, digits, '-', '_' and '.' name a link\n",
				shown);
		*cause = AST_CAUSE_INVALID_NUMBER_FORMAT;
		return -1;
	}
	/* Anything after the number would be dropped unseen, and the channel
	 * would link to a group the caller did not name. */
	if (!ast_strlen_zero(args.tg) &&
			(strspn(args.tg, "0123456789") != strlen(args.tg) || zelk_parse_tg(args.tg, &dial_tg) < 0)) {
		zelk_shown_name(args.tg, shown);
		ast_log(LOG_ERROR, "ZELK/%s: TG must be a number from 1 to 4294967295, not '%s'\n", s->name, shown);
		*cause = AST_CAUSE_INVALID_NUMBER_FORMAT;
		return -1;
	}

	/* [general] holds the module-wide settings, not a link. */
	if (!strcasecmp(section, "general")) {
		ast_log(LOG_ERROR, "ZELK: [general] holds module settings, not a link\n");
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	cfg = ast_config_load2("zelk.conf", "chan_zelk", config_flags);
	if (!cfg || cfg == CONFIG_STATUS_FILEINVALID) {
		ast_log(LOG_ERROR, "ZELK: cannot load zelk.conf\n");
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	if (!ast_variable_browse(cfg, section)) {
		ast_log(LOG_ERROR, "ZELK: no [%s] section in zelk.conf\n", s->name);
		ast_config_destroy(cfg);
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	canonical_name(s, cfg, section);
	read = zelk_settings_read(s, cfg, section);
	ast_config_destroy(cfg);
	if (read < 0) {
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	if (dial_tg)
		s->default_tg = dial_tg;
	if (!s->host[0] || !s->login[0] || !s->default_tg) {
		ast_log(LOG_ERROR, "ZELK/%s: host, login and tg are required\n", s->name);
		*cause = AST_CAUSE_NO_ROUTE_DESTINATION;
		return -1;
	}
	return 0;
}

void zelk_complete_conf_section(const char *word)
{
	struct ast_flags config_flags = { 0 };
	struct ast_config *cfg = ast_config_load2("zelk.conf", "chan_zelk", config_flags);
	size_t len = strlen(word);

	if (!cfg || cfg == CONFIG_STATUS_FILEINVALID)
		return;
	/* [general] and a section no link can be named after name no link, so
	 * no override can act on them. */
	for (char *name = ast_category_browse(cfg, NULL); name; name = ast_category_browse(cfg, name))
		if (!strncasecmp(name, word, len) && strcasecmp(name, "general") && zelk_section_name_valid(name))
			ast_cli_completion_add(ast_strdup(name));
	ast_config_destroy(cfg);
}
