/* The host's command line. A module registers entries; each entry's handler
 * first fills in its command words and usage (CLI_INIT), offers completions
 * (CLI_GENERATE) and otherwise runs the command, writing with ast_cli. */
#ifndef ASTERISK_CLI_H
#define ASTERISK_CLI_H

#include "asterisk/utils.h"

struct ast_module;

#define RESULT_SUCCESS 0
#define RESULT_SHOWUSAGE 1
#define RESULT_FAILURE 2

#define CLI_SUCCESS ((char *)RESULT_SUCCESS)
#define CLI_SHOWUSAGE ((char *)RESULT_SHOWUSAGE)
#define CLI_FAILURE ((char *)RESULT_FAILURE)

/* Most words a command may have, and most words a command line is split into. */
#define AST_MAX_CMD_LEN 16
#define AST_MAX_ARGS 64

/* Command codes a handler receives besides a plain run (which passes 0). */
enum {
	CLI_INIT = -2,
	CLI_GENERATE = -3,
};

/* Plural "s" for a count. */
#define ESS(x) ((x) == 1 ? "" : "s")

/* What a handler gets: the console to write to and the words of the line
 * (argv[argc] is null); the completion fields are for CLI_GENERATE. */
struct ast_cli_args {
	const int fd;
	const int argc;
	const char *const *argv;
	const char *line;
	const char *word;
	const int pos;
	int n;
};

struct ast_cli_entry {
	/* Command words, split by the host from command. */
	const char *const cmda[AST_MAX_CMD_LEN];
	const char *const summary;
	/* Usage text, set by the handler on CLI_INIT. */
	const char *usage;
	int inuse;
	struct ast_module *module;
	char *_full_cmd;
	int cmdlen;
	int args;
	/* Command words as one text, set by the handler on CLI_INIT; not const,
	 * so a C++ handler casts its literal. */
	char *command;
	char *(*handler)(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
	struct {
		struct ast_cli_entry *next;
	} list;
};

#define AST_CLI_DEFINE(fn, txt, ...)                         \
	{                                                    \
		.summary = txt, .handler = fn, ##__VA_ARGS__ \
	}

/* Ends the reply to a completion request over the command socket. */
#define AST_CLI_COMPLETE_EOF "_EOF_"

/* For a handler's CLI_GENERATE: the state-th of choices (a null-terminated
 * list) that begins with word, letter case aside, as an ast_malloc'd copy,
 * or null past the last. With state -1 every such choice goes to
 * ast_cli_completion_add and the result is null. */
char *ast_cli_complete(const char *word, const char *const choices[], int state);
/* Adds one completion (made with ast_malloc; taken over in any case) to the
 * request being answered, so a handler can offer all at once and return
 * null. 0, or -1 when no request is being answered. */
int ast_cli_completion_add(char *value);
/* Every completion of the last word of text (the part being typed, word),
 * sorted and without duplicates, behind their longest common beginning:
 * a null-terminated ast_malloc'd list of ast_malloc'd texts, or null when
 * there is none. */
char **ast_cli_completion_matches(const char *text, const char *word);

/* Writes to the console that runs the command. */
void ast_cli(int fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Registers len entries for module mod; 0, or -1 when any failed (those
 * that did register stay registered). */
int __ast_cli_register_multiple(struct ast_cli_entry *e, int len, struct ast_module *mod);
int __ast_cli_register(struct ast_cli_entry *e, struct ast_module *mod);
/* 0, or -1 when any entry was not registered. */
int ast_cli_unregister_multiple(struct ast_cli_entry *e, int len);
int ast_cli_unregister(struct ast_cli_entry *e);

#define ast_cli_register(e) __ast_cli_register((e), AST_MODULE_SELF)
#define ast_cli_register_multiple(e, len) __ast_cli_register_multiple((e), (len), AST_MODULE_SELF)

#endif
