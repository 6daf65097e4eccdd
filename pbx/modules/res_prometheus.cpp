/* The stand-in's metrics module: other modules register callbacks that
 * write lines in the Prometheus text format, and the page of all of them
 * is served over the PBX's HTTP server at /<uri> (prometheus.conf:
 * [general] enabled, uri; "metrics" by default) while the file enables it.
 * Loaded with its symbols global, so that modules loaded after it can
 * reach its registration functions.
 *
 * callbacks_lock guards the callback list; a page is built under its read
 * side, so unregistering waits until no page runs the callback that goes. */
#include <pthread.h>
#include <strings.h>

/* The PBX's API is C. */
extern "C" {
#include "asterisk.h"

#include "asterisk/config.h"
#include "asterisk/http.h"
#include "asterisk/logger.h"
#include "asterisk/module.h"
#include "asterisk/res_prometheus.h"
#include "asterisk/strings.h"
#include "asterisk/utils.h"
}

static pthread_rwlock_t callbacks_lock = PTHREAD_RWLOCK_INITIALIZER;
static struct prometheus_callback **callbacks;
static size_t callback_count;
static size_t callback_room;

/* The path served; set while the page is linked. */
static char page_uri[64];

static int metrics_page(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers)
{
	(void)urih;
	(void)get_params;
	(void)headers;
	if (method != AST_HTTP_GET && method != AST_HTTP_HEAD) {
		ast_http_error(ser, 501, "Not Implemented", "Attempt to use unimplemented / unsupported method");
		return 0;
	}
	if (*uri) {
		ast_http_error(ser, 404, "Not Found", "The requested URL was not found on this server.");
		return 0;
	}
	struct ast_str *out = ast_str_create(4096);
	struct ast_str *header = ast_str_create(64);
	if (!out || !header) {
		ast_free(out);
		ast_free(header);
		ast_http_error(ser, 500, "Server Error", "Internal Server Error");
		return 0;
	}
	pthread_rwlock_rdlock(&callbacks_lock);
	for (size_t i = 0; i < callback_count; i++)
		callbacks[i]->callback_fn(&out);
	pthread_rwlock_unlock(&callbacks_lock);
	ast_str_set(&header, 0, "Content-Type: text/plain; version=0.0.4\r\n");
	ast_http_send(ser, method, 200, "OK", header, out, 0, 0);
	return 0;
}

static struct ast_http_uri page = {
	.entry = { NULL },
	.description = "Prometheus Metrics URI",
	.uri = page_uri,
	.prefix = NULL,
	.callback = metrics_page,
	.has_subtree = 0,
	.mallocd = 0,
	.dmallocd = 0,
	.no_decode_uri = 0,
	.data = NULL,
	.key = __FILE__,
};
static int page_linked;

extern "C" {

int prometheus_callback_register(struct prometheus_callback *callback)
{
	if (!callback || !callback->callback_fn || ast_strlen_zero(callback->name))
		return -1;
	pthread_rwlock_wrlock(&callbacks_lock);
	if (callback_count == callback_room) {
		size_t room = callback_room ? 2 * callback_room : 8;
		struct prometheus_callback **grown =
				(struct prometheus_callback **)ast_realloc(callbacks, room * sizeof(*grown));
		if (!grown) {
			pthread_rwlock_unlock(&callbacks_lock);
			return -1;
		}
		callbacks = grown;
		callback_room = room;
	}
	callbacks[callback_count++] = callback;
	pthread_rwlock_unlock(&callbacks_lock);
	return 0;
}

void prometheus_callback_unregister(struct prometheus_callback *callback)
{
	pthread_rwlock_wrlock(&callbacks_lock);
	for (size_t i = 0; i < callback_count; i++)
		if (callbacks[i] == callback) {
			callbacks[i] = callbacks[--callback_count];
			break;
		}
	pthread_rwlock_unlock(&callbacks_lock);
}
}

/* Reads prometheus.conf; 1 when it enables the page, with page_uri set. */
static int page_enabled(void)
{
	struct ast_flags flags = { 0 };
	struct ast_config *cfg = ast_config_load("prometheus.conf", flags);
	int enabled = 0;

	ast_copy_string(page_uri, "metrics", sizeof(page_uri));
	if (!cfg)
		return 0;
	if (cfg == CONFIG_STATUS_FILEINVALID) {
		ast_log(LOG_ERROR, "prometheus.conf cannot be parsed; no metrics page\n");
		return 0;
	}
	for (struct ast_variable *v = ast_variable_browse(cfg, "general"); v; v = v->next) {
		if (!strcasecmp(v->name, "enabled"))
			enabled = ast_true(v->value);
		else if (!strcasecmp(v->name, "uri"))
			ast_copy_string(page_uri, v->value[0] == '/' ? v->value + 1 : v->value, sizeof(page_uri));
	}
	ast_config_destroy(cfg);
	return enabled && page_uri[0];
}

static enum ast_module_load_result load_module(void)
{
	if (page_enabled()) {
		ast_http_uri_link(&page);
		page_linked = 1;
	}
	return AST_MODULE_LOAD_SUCCESS;
}

static int unload_module(void)
{
	if (page_linked)
		ast_http_uri_unlink(&page);
	page_linked = 0;
	ast_free(callbacks);
	callbacks = NULL;
	callback_count = callback_room = 0;
	return 0;
}

AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_GLOBAL_SYMBOLS | AST_MODFLAG_LOAD_ORDER, "Prometheus Module", load_module,
		unload_module, NULL, AST_MODPRI_DEFAULT, AST_MODULE_SUPPORT_EXTENDED);
