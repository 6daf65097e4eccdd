/* The host's configuration reader: files of "[section]" headers and
 * "key = value" lines in the configuration directory. */
#ifndef ASTERISK_CONFIG_H
#define ASTERISK_CONFIG_H

#include "asterisk/utils.h"

struct ast_config;
struct ast_category;
struct ast_comment;

/* One "key = value" entry; the host owns it. */
struct ast_variable {
	const char *name;
	const char *value;
	struct ast_variable *next;
	const char *file;
	int lineno;
	/* 1 when written "key => value". */
	int object;
	int blanklines;
	int inherited;
	struct ast_comment *precomments;
	struct ast_comment *sameline;
	struct ast_comment *trailing;
	char stuff[0];
};

/* Results of a load besides a configuration: no file (null), unchanged
 * since the last load, and a file that could not be parsed. */
#define CONFIG_STATUS_FILEMISSING ((struct ast_config *)0)
#define CONFIG_STATUS_FILEUNCHANGED ((struct ast_config *)-1)
#define CONFIG_STATUS_FILEINVALID ((struct ast_config *)-2)

enum {
	CONFIG_FLAG_WITHCOMMENTS = (1 << 0),
	CONFIG_FLAG_FILEUNCHANGED = (1 << 1),
	CONFIG_FLAG_NOCACHE = (1 << 2),
	CONFIG_FLAG_NOREALTIME = (1 << 3),
};

/* filename is relative to the configuration directory unless absolute. */
struct ast_config *ast_config_load2(const char *filename, const char *who_asked, struct ast_flags flags);
#define ast_config_load(filename, flags) ast_config_load2((filename), AST_MODULE, (flags))

void ast_config_destroy(struct ast_config *cfg);

/* Section names in file order: the first with prev_name null, then the one
 * after prev_name (a pointer this function returned); null at the end. */
char *ast_category_browse(struct ast_config *config, const char *prev_name);
/* The section's entries in file order, or null for no such section. */
struct ast_variable *ast_variable_browse(const struct ast_config *config, const char *category_name);
/* The value of the last entry named variable in the section (or in any
 * section when category is null), or null. */
const char *ast_variable_retrieve(struct ast_config *config, const char *category, const char *variable);

/* A variable made on its own (name, value and the file it is from are
 * copied), for a list the caller frees with ast_variables_destroy; null
 * when memory ran out. */
struct ast_variable *_ast_variable_new(const char *name, const char *value, const char *filename, const char *file,
		const char *function, int lineno);
#define ast_variable_new(name, value, filename) \
	_ast_variable_new(name, value, filename, __FILE__, __PRETTY_FUNCTION__, __LINE__)
/* Frees a list of variables made by ast_variable_new. */
void ast_variables_destroy(struct ast_variable *var);

#endif
