/* A module unit that uses the module's own handle. */
#include "asterisk.h"

#include "asterisk/module.h"

struct ast_module_user *use_count(struct ast_channel *chan);

struct ast_module_user *use_count(struct ast_channel *chan)
{
	return ast_module_user_add(chan);
}
