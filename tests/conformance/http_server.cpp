/* A page served by a module as the PBX's HTTP server takes it: the
 * handler's signature (the path record it is given is read-only, the
 * request's lists are not), a path record the server links into its own
 * list and so must be able to change, an answer's headers and body handed
 * over as allocated text the server frees, the method as its own
 * enumeration, the body read as form variables or JSON, and the peer's
 * address in the connection record. */
/* As the driver's one include point takes them: the PBX's API is C. */
extern "C" {
#include "asterisk.h"

#include "asterisk/config.h"
#include "asterisk/http.h"
#include "asterisk/json.h"
#include "asterisk/netsock2.h"
#include "asterisk/strings.h"
#include "asterisk/tcptls.h"
}

#if defined(HANDLER_MUTABLE_URI)
static int page(struct ast_tcptls_session_instance *ser, struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers)
#else
static int page(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers)
#endif
{
	(void)urih;
	(void)get_params;
	if (ast_strlen_zero(uri)) {
		ast_http_error(ser, 404, "Not Found", "Nothing here.");
		return 0;
	}
	struct ast_variable *cookies = ast_http_get_cookies(headers);
	ast_variables_destroy(cookies);
	struct ast_variable *form = ast_http_get_post_vars(ser, headers);
	ast_variables_destroy(form);
	struct ast_json *body = ast_http_get_json(ser, headers);
	ast_json_unref(body);
	const struct ast_sockaddr *peer = &ser->remote_address;
	const char *peer_text = ast_sockaddr_stringify_addr(peer);
	(void)peer_text;
	struct ast_str *out = ast_str_create(64);
	ast_str_set(&out, 0, "%s\n", ast_get_http_method(method));
#if defined(SEND_HEADER_TEXT)
	ast_http_send(ser, method, 200, "OK", "Content-Type: text/plain\r\n", out, 0, 0);
#elif defined(SEND_METHOD_NUMBER)
	struct ast_str *head = ast_str_create(64);
	ast_str_set(&head, 0, "Content-Type: text/plain\r\n");
	ast_http_send(ser, 0, 200, "OK", head, out, 0, 0);
#else
	struct ast_str *head = ast_str_create(64);
	ast_str_set(&head, 0, "Content-Type: text/plain\r\n");
	ast_http_send(ser, method, 200, "OK", head, out, 0, 0);
#endif
	return 0;
}

#if defined(LINK_CONST_URI)
static const struct ast_http_uri page_uri = {
#else
static struct ast_http_uri page_uri = {
#endif
	.entry = { NULL },
	.description = "conformance page",
	.uri = "conformance",
	.prefix = NULL,
	.callback = page,
	.has_subtree = 1,
	.mallocd = 0,
	.dmallocd = 0,
	.no_decode_uri = 0,
	.data = NULL,
	.key = __FILE__,
};

void link_page(void);
void unlink_page(void);

void link_page(void)
{
	ast_http_uri_link(&page_uri);
}

void unlink_page(void)
{
#if !defined(LINK_CONST_URI)
	ast_http_uri_unlink(&page_uri);
#endif
}
