/* Argument records: split in place, so the text must be one the caller may
 * change (a copy on the stack); the record counts its own fields. C zeroes
 * the record with { 0, }, which C++ reports as members left without an
 * initialiser. */
#include "asterisk.h"

#include "asterisk/app.h"
#include "asterisk/astmm.h"

unsigned int split_dial(const char *data);
unsigned int split_options(char *options);

unsigned int split_dial(const char *data)
{
	AST_DECLARE_APP_ARGS(args, AST_APP_ARG(section); AST_APP_ARG(tg););
#ifdef PARSE_CONST
	AST_NONSTANDARD_APP_ARGS(args, data, '/');
#else
	char *parse = ast_strdupa(data);
	AST_NONSTANDARD_APP_ARGS(args, parse, '/');
#endif
	return args.argc + (args.tg ? 1 : 0);
}

unsigned int split_options(char *options)
{
	AST_DECLARE_APP_ARGS(args, AST_APP_ARG(first); AST_APP_ARG(second); AST_APP_ARG(third););
	AST_STANDARD_APP_ARGS(args, options);
	return args.argc + (args.first ? 1 : 0);
}
