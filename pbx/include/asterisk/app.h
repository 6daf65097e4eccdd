/* Application helpers: splitting an argument text into named fields. */
#ifndef ASTERISK_APP_H
#define ASTERISK_APP_H

#include <stddef.h>

#include "asterisk/strings.h"

/* One named field of an argument record. */
#define AST_APP_ARG(name) char *name

/* A record type whose named fields overlay argv, counted by argc. */
#define AST_DEFINE_APP_ARGS_TYPE(type, arglist) \
	struct type {                           \
		unsigned int argc;              \
		char *argv[0];                  \
		arglist                         \
	}

/* An argument record named name, with the fields of arglist, all empty. */
#define AST_DECLARE_APP_ARGS(name, arglist) \
	AST_DEFINE_APP_ARGS_TYPE(, arglist) \
	name = {                            \
		0,                          \
	}

/* Splits parse in place at commas outside quotes, brackets and parentheses,
 * taking quotes and backslashes out of the fields. */
#define AST_STANDARD_APP_ARGS(args, parse)                            \
	args.argc = __ast_app_separate_args(parse, ',', 1, args.argv, \
			((sizeof(args) - offsetof(typeof(args), argv)) / sizeof(args.argv[0])))

/* The same at sep, leaving quotes and backslashes in the fields. */
#define AST_NONSTANDARD_APP_ARGS(args, parse, sep)                    \
	args.argc = __ast_app_separate_args(parse, sep, 0, args.argv, \
			((sizeof(args) - offsetof(typeof(args), argv)) / sizeof(args.argv[0])))

/* Cuts buf in place at each delim outside double quotes, square brackets
 * and parentheses, and points array at the fields, at most arraylen of
 * them: the last takes the rest of the text, delimiters and all. A
 * backslash keeps the next character from counting; with remove_chars set,
 * quotes and backslashes are taken out of the fields they stand in. A
 * delimiter at the very end leaves one more, empty field. Returns the
 * number of fields; the slots past it are null. */
unsigned int __ast_app_separate_args(char *buf, char delim, int remove_chars, char **array, int arraylen);

#endif
