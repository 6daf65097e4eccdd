/* A manager action and a metrics callback as a module writes them: the
 * handler's signature, its registration with the module and its own help
 * texts, the answer helpers that take the PBX's non-const text, the printf
 * format of appended text, and the metrics module's
 * functions as the pointer types the driver calls them through once it
 * has looked them up in the metrics module's library. */
/* As the driver's one include point takes them: the PBX's API is C. */
extern "C" {
#include "asterisk.h"

#include "asterisk/astobj2.h"
#include "asterisk/manager.h"
#include "asterisk/module.h"
#include "asterisk/res_prometheus.h"
#include "asterisk/strings.h"
}

typedef int (*register_fn)(struct prometheus_callback *callback);
typedef void (*unregister_fn)(struct prometheus_callback *callback);
typedef struct prometheus_general_config *(*config_fn)(void);

#if defined(HANDLER_MUTABLE_MESSAGE)
static int handler(struct mansession *s, struct message *m)
#else
static int handler(struct mansession *s, const struct message *m)
#endif
{
	const char *id = astman_get_header(m, (char *)"ActionID");
#if defined(ERROR_LITERAL)
	astman_send_error(s, m, "Permission denied");
#else
	astman_send_listack(s, m, (char *)"follows", (char *)"start");
#endif
#if defined(APPEND_FORMAT_MISMATCH)
	astman_append(s, "ListItems: %d\r\n", id);
#else
	astman_append(s, "Event: X\r\nActionID: %s\r\n\r\n", id);
#endif
	astman_send_list_complete_start(s, m, "XComplete", 1);
	astman_send_list_complete_end(s);
	return 0;
}

static void metrics(struct ast_str **out)
{
	ast_str_append(out, 0, "x 1\n");
}

static struct prometheus_callback callback = { "x", metrics };

int register_all(void);

int register_all(void)
{
	register_fn reg = prometheus_callback_register;
	unregister_fn unreg = prometheus_callback_unregister;
	config_fn config = prometheus_general_config_get;
	struct prometheus_general_config *running = config();
	if (running) {
		ao2_cleanup(running);
		unreg(&callback);
		reg(&callback);
	}
	static const char synopsis[] = "One line";
	static const char description[] = "What it does.\n";
#if defined(REGISTER_WITHOUT_DESCRIPTION)
	return ast_manager_register2("X", EVENT_FLAG_REPORTING, handler, AST_MODULE_SELF, synopsis);
#else
	return ast_manager_register2("X", EVENT_FLAG_REPORTING, handler, AST_MODULE_SELF, synopsis, description);
#endif
}
