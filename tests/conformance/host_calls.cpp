/* Host calls whose prototypes C++ holds a module to: completion entries are
 * handed over as allocated text, the smoother takes a frame it may change,
 * manager event texts are printf formats, the allocators hand back untyped
 * memory, a thread's start routine has the one signature pthreads knows, and
 * format comparison answers with its own enumeration, and a bridge peer is
 * asked of a channel the caller may change, since it comes back referenced,
 * and a loader updater answers with an int. */
#include "asterisk.h"

#include "asterisk/channel.h"
#include "asterisk/cli.h"
#include "asterisk/format.h"
#include "asterisk/format_cache.h"
#include "asterisk/frame.h"
#include "asterisk/manager.h"
#include "asterisk/module.h"
#include "asterisk/smoother.h"
#include "asterisk/strings.h"
#include "asterisk/utils.h"

struct record {
	char host[128];
	struct record **table;
	pthread_t thread;
};

void host_calls(struct ast_smoother *s, struct ast_frame *f, const char *name);
void host_more(struct record *r, const struct ast_channel *chan, const struct ast_format *format);
int host_peer(struct ast_channel *chan);

int host_peer(struct ast_channel *chan)
{
#if defined(BRIDGE_PEER_CONST)
	const struct ast_channel *own = chan;
	struct ast_channel *peer = ast_channel_bridge_peer(own);
#else
	struct ast_channel *peer = ast_channel_bridge_peer(chan);
#endif
	if (!peer)
		return 0;
	ast_channel_unref(peer);
	return 1;
}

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

#if defined(THREAD_START_VOID)
static void start(void *data)
{
	(void)data;
}
#else
static void *start(void *data)
{
	return data;
}
#endif

#if defined(LOADER_VOID_UPDATER)
static void updated(void)
{}
#else
static int updated(void)
{
	return 0;
}
#endif

void host_more(struct record *r, const struct ast_channel *chan, const struct ast_format *format)
{
	if (ast_loader_register(updated) == 0)
		ast_loader_unregister(updated);
#if defined(REALLOC_UNCAST)
	struct record **table = ast_realloc(r->table, 4 * sizeof(*table));
#else
	struct record **table = (struct record **)ast_realloc(r->table, 4 * sizeof(*table));
#endif
	if (table)
		r->table = table;
	ast_copy_string(r->host, "reflector.example", sizeof(r->host));
	if (ast_pthread_create(&r->thread, NULL, start, r) == 0)
		pthread_join(r->thread, NULL);
	enum ast_format_cmp_res same = ast_format_cmp(format, ast_format_slin);
	if (same == AST_FORMAT_CMP_EQUAL && ast_channel_fdno(chan) >= 0) {
		struct ast_smoother *s = ast_smoother_new(320);
		ast_smoother_reset(s, 320);
		struct ast_frame *out = ast_smoother_read(s);
		(void)out;
		ast_smoother_free(s);
	}
}
