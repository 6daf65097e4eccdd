/* Serves the page's embedded files (web_assets.h). Every answer carries
 * the page's security headers (web_headers.h), so that text from outside
 * that reached the page could not run even if it were ever taken for
 * markup. */
#include <string.h>

#include "core/zelk_host.h"

#include "operator/web_assets.h"
#include "operator/web_headers.h"
#include "operator/web_page.h"

#define ZELK_WEB_PATH "zelk"
#define ZELK_WEB_INDEX "index.html"

static const zelk_web_asset *find_asset(const char *name)
{
	for (size_t i = 0; i < zelk_web_asset_count; i++)
		if (!strcmp(zelk_web_assets[i].name, name))
			return &zelk_web_assets[i];
	return NULL;
}

/* status with a short text, or the file when asset is not null. Builds
 * nothing on failure: the server then closes without an answer. */
static int answer(struct ast_tcptls_session_instance *ser, enum ast_http_method method, int status, const char *title,
		const char *extra, const zelk_web_asset *asset)
{
	struct ast_str *head = ast_str_create(512);
	struct ast_str *out = ast_str_create(asset ? asset->size + 1 : 64);

	if (!head || !out) {
		ast_free(head);
		ast_free(out);
		return -1;
	}
	ast_str_set(&head, 0, "Content-Type: %s\r\n" ZELK_WEB_SECURITY_HEADERS "%s",
			asset ? asset->type : "text/plain; charset=utf-8", extra);
	if (asset)
		ast_str_set(&out, 0, "%.*s", (int)asset->size, (const char *)asset->data);
	else
		ast_str_set(&out, 0, "%s\n", title);
	ast_http_send(ser, method, status, title, head, out, 0, 0);
	return 0;
}

static int page_callback(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers)
{
	(void)get_params;
	(void)headers;
	if (method != AST_HTTP_GET && method != AST_HTTP_HEAD)
		return answer(ser, method, 405, "Method Not Allowed", "Allow: GET, HEAD\r\n", NULL);
	/* "/zelk" and "/zelk/" both arrive without a file name, and the page's
	 * references are relative: the address must end in the file's own. */
	if (ast_strlen_zero(uri)) {
		char location[256];
		snprintf(location, sizeof(location), "Location: %s/" ZELK_WEB_PATH "/" ZELK_WEB_INDEX "\r\n",
				urih->prefix ? urih->prefix : "");
		return answer(ser, method, 302, "Found", location, NULL);
	}
	const zelk_web_asset *asset = find_asset(uri);
	if (!asset)
		return answer(ser, method, 404, "Not Found", "", NULL);
	return answer(ser, method, 200, "OK", "", asset);
}

static struct ast_http_uri page_uri = {
	.entry = { NULL },
	.description = "ZELK links and audio chain editor",
	.uri = ZELK_WEB_PATH,
	.prefix = NULL,
	.callback = page_callback,
	.has_subtree = 1,
	.mallocd = 0,
	.dmallocd = 0,
	.no_decode_uri = 0,
	.data = NULL,
	.key = __FILE__,
};

void zelk_web_page_link(void)
{
	ast_http_uri_link(&page_uri);
}

void zelk_web_page_unlink(void)
{
	ast_http_uri_unlink(&page_uri);
}
