/* A text on the stack, which only C can make with ast_str_alloca. */
#include "asterisk.h"

#include "asterisk/strings.h"

size_t stack_text(void);

size_t stack_text(void)
{
	struct ast_str *text = ast_str_alloca(64);
	ast_str_set(&text, 0, "%d", 42);
	return ast_str_strlen(text);
}
