/* The stand-in's metrics module: other modules register callbacks that
 * write lines in the Prometheus text format, and the page of all of them
 * is served over the PBX's HTTP server at /<uri> (prometheus.conf:
 * [general] enabled, uri; "metrics" by default). As the PBX's own: without
 * prometheus.conf, or with an auth_username and no auth_password in an
 * enabled file, it declines to load; while the file does not enable it the
 * page answers 503; with auth_username set the page answers 401, as the
 * PBX's does to a client without those credentials (this one checks none).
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

#include "asterisk/astobj2.h"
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

/* The path served and what the page answers; set while the page is
 * linked. */
static char page_uri[64];
static int page_enabled;
static int page_needs_auth;

static int metrics_page(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers)
{
	(void)urih;
	(void)get_params;
	(void)headers;
	(void)uri;
	/* As the real module: any method, and any path below the page's, gets
	 * the page. */
	if (!page_enabled) {
		ast_http_send(ser, method, 503, "Service Unavailable", NULL, NULL, 0, 1);
		return 0;
	}
	if (page_needs_auth) {
		struct ast_str *challenge = ast_str_create(128);
		if (challenge)
			ast_str_set(&challenge, 0, "WWW-Authenticate: Basic realm=\"Asterisk Prometheus Metrics\"\r\n");
		ast_http_send(ser, method, 401, "Unauthorized", challenge, NULL, 0, 1);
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
	ast_str_set(&header, 0, "Content-Type: text/plain\r\n");
	ast_http_send(ser, method, 200, "OK", header, out, 0, 0);
	return 0;
}

static struct ast_http_uri page = {
	.entry = { NULL },
	.description = "Prometheus Metrics URI",
	.uri = page_uri,
	.prefix = NULL,
	.callback = metrics_page,
	.has_subtree = 1,
	.mallocd = 0,
	.dmallocd = 0,
	.no_decode_uri = 0,
	.data = NULL,
	.key = __FILE__,
};
static int page_linked;

/* Set once the settings are read at load, released at unload; under
 * callbacks_lock. */
static struct prometheus_general_config *general_config;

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

struct prometheus_general_config *prometheus_general_config_get(void)
{
	pthread_rwlock_rdlock(&callbacks_lock);
	struct prometheus_general_config *config = general_config;
	if (config)
		ao2_ref(config, +1);
	pthread_rwlock_unlock(&callbacks_lock);
	return config;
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

/* Reads prometheus.conf into the page's settings; -1 (logged) when the
 * module must decline. */
static int read_settings(void)
{
	struct ast_flags flags = { 0 };
	struct ast_config *cfg = ast_config_load("prometheus.conf", flags);
	int user = 0, password = 0;

	ast_copy_string(page_uri, "metrics", sizeof(page_uri));
	page_enabled = page_needs_auth = 0;
	if (!cfg || cfg == CONFIG_STATUS_FILEINVALID) {
		ast_log(LOG_ERROR, "Unable to load config file 'prometheus.conf'\n");
		return -1;
	}
	for (struct ast_variable *v = ast_variable_browse(cfg, "general"); v; v = v->next) {
		if (!strcasecmp(v->name, "enabled"))
			page_enabled = ast_true(v->value);
		else if (!strcasecmp(v->name, "uri"))
			ast_copy_string(page_uri, v->value[0] == '/' ? v->value + 1 : v->value, sizeof(page_uri));
		else if (!strcasecmp(v->name, "auth_username"))
			user = !ast_strlen_zero(v->value);
		else if (!strcasecmp(v->name, "auth_password"))
			password = !ast_strlen_zero(v->value);
	}
	ast_config_destroy(cfg);
	if (page_enabled && user && !password) {
		ast_log(LOG_ERROR, "'auth_username' set without a corresponding 'auth_password'\n");
		return -1;
	}
	page_needs_auth = user;
	return 0;
}

static enum ast_module_load_result load_module(void)
{
	/* As the PBX's module, the list starts empty at every load: what was
	 * registered into the library before its load is gone. */
	pthread_rwlock_wrlock(&callbacks_lock);
	ast_free(callbacks);
	callbacks = NULL;
	callback_count = callback_room = 0;
	pthread_rwlock_unlock(&callbacks_lock);
	if (read_settings())
		return AST_MODULE_LOAD_DECLINE;
	struct prometheus_general_config *config = (struct prometheus_general_config *)ao2_alloc(sizeof(*config), NULL);
	if (!config)
		return AST_MODULE_LOAD_DECLINE;
	config->enabled = page_enabled;
	pthread_rwlock_wrlock(&callbacks_lock);
	general_config = config;
	pthread_rwlock_unlock(&callbacks_lock);
	if (page_uri[0]) {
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
	pthread_rwlock_wrlock(&callbacks_lock);
	ao2_cleanup(general_config);
	general_config = NULL;
	pthread_rwlock_unlock(&callbacks_lock);
	ast_free(callbacks);
	callbacks = NULL;
	callback_count = callback_room = 0;
	return 0;
}

AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_GLOBAL_SYMBOLS | AST_MODFLAG_LOAD_ORDER, "Prometheus Module", load_module,
		unload_module, NULL, AST_MODPRI_DEFAULT, AST_MODULE_SUPPORT_EXTENDED);
