/* Host calls whose prototypes C++ holds a module to: completion entries are
 * handed over as allocated text, the smoother takes a frame it may change,
 * and manager event texts are printf formats. */
#include "asterisk.h"

#include "asterisk/cli.h"
#include "asterisk/frame.h"
#include "asterisk/manager.h"
#include "asterisk/smoother.h"
#include "asterisk/utils.h"

void host_calls(struct ast_smoother *s, struct ast_frame *f, const char *name);

void host_calls(struct ast_smoother *s, struct ast_frame *f, const char *name)
{
#if defined(COMPLETION_LITERAL)
	ast_cli_completion_add("hub");
#else
	ast_cli_completion_add(ast_strdup(name));
#endif
#if defined(SMOOTHER_CONST_FRAME)
	const struct ast_frame *frame = f;
	ast_smoother_feed(s, frame);
#else
	ast_smoother_feed(s, f);
#endif
#if defined(EVENT_FORMAT_MISMATCH)
	manager_event(EVENT_FLAG_CALL, "Conformance", "Section: %d\r\n", name);
#else
	manager_event(EVENT_FLAG_CALL, "Conformance", "Section: %s\r\n", name);
#endif
}
