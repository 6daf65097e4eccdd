/* The route table and the checks every request passes before its handler
 * (web_api.h). A refusal names its cause and changes nothing; it is an
 * answer at once, never a wait. */
#include <errno.h>
#include <openssl/crypto.h>
#include <string.h>
#include <strings.h>

#include "core/zelk_host.h"

extern "C" {
#include "asterisk/json.h"
}

#include "operator/web_api.h"
#include "operator/web_headers.h"
#include "operator/web_login_limit.h"

// Answers the web page's JSON endpoints. The HTTP server calls api_callback, which fills a
// zelk_web_call on its stack and has dispatch check the request against its route, the first
// failed check giving the answer. A request that passes reaches the route's handler, which returns
// the JSON to send and may change the call's status. send_answer then writes it, and api_callback
// releases what the call borrowed. The sessions outlive a request and are ended when the endpoints
// are unlinked.
typedef struct zelk_web_route {
	const char *path; /* below the endpoints' path */
	enum ast_http_method method;
	zelk_web_role role; /* the least a caller's session must have */
	zelk_web_handler handler;
} zelk_web_route;

// One entry per path: find_route stops at the first match, so a second entry for the same path
// with another method would never be reached. login asks for no role because its caller has no
// session yet, which also exempts it from the change token.
static const zelk_web_route routes[] = {
	{ "session", AST_HTTP_GET, ZELK_WEB_ANYONE, zelk_web_api_session },
	{ "login", AST_HTTP_POST, ZELK_WEB_ANYONE, zelk_web_api_login },
	{ "logout", AST_HTTP_POST, ZELK_WEB_WATCH, zelk_web_api_logout },
	{ "status", AST_HTTP_GET, ZELK_WEB_WATCH, zelk_web_api_status },
	{ "ladspa", AST_HTTP_GET, ZELK_WEB_WATCH, zelk_web_api_ladspa },
	{ "history", AST_HTTP_GET, ZELK_WEB_WATCH, zelk_web_api_history },
	{ "response", AST_HTTP_GET, ZELK_WEB_WATCH, zelk_web_api_response },
	{ "eq", AST_HTTP_POST, ZELK_WEB_TUNE, zelk_web_api_eq },
};

// The caller owns the returned object. NULL, when it could not be built, is passed on as it is,
// and send_answer turns it into a 500.
struct ast_json *zelk_web_refuse(zelk_web_call *call, int status, const char *message)
{
	call->status = status;
	return ast_json_pack("{s: s}", "error", message);
}

// A handler that uses a new status needs a case here: 409, say, would go out titled "Internal
// Server Error".
static const char *status_title(int status)
{
	switch (status) {
	case 200:
		return "OK";
	case 400:
		return "Bad Request";
	case 401:
		return "Unauthorized";
	case 403:
		return "Forbidden";
	case 404:
		return "Not Found";
	case 405:
		return "Method Not Allowed";
	case 413:
		return "Request Entity Too Large";
	case 415:
		return "Unsupported Media Type";
	case 429:
		return "Too Many Requests";
	default:
		return "Internal Server Error";
	}
}

// The first header of that name in any letter case. The value still belongs to the list, so it is
// good only as long as headers is.
static const char *header(struct ast_variable *headers, const char *name)
{
	for (struct ast_variable *h = headers; h; h = h->next)
		if (!strcasecmp(h->name, name))
			return h->value;
	return NULL;
}

/* The host and port of an origin or a URL ("http://h:1/x" gives "h:1"),
 * into out; 0 when text is neither. */
static int authority_of(const char *text, char *out, size_t size)
{
	const char *rest;

	if (!strncasecmp(text, "http://", 7))
		rest = text + 7;
	else if (!strncasecmp(text, "https://", 8))
		rest = text + 8;
	else
		return 0;
	size_t len = strcspn(rest, "/?#");
	if (!len || len >= size)
		return 0;
	memcpy(out, rest, len);
	out[len] = '\0';
	return 1;
}

/* 1 when the request came from a page of the server it went to, or from
 * no page at all (a script's client); 0 when another site's page sent it. */
static int same_site(struct ast_variable *headers)
{
	const char *host = header(headers, "Host");
	const char *origin = header(headers, "Origin");
	const char *fetch_site = header(headers, "Sec-Fetch-Site");
	const char *referer = header(headers, "Referer");
	char from[256];

	// An Origin decides alone. The "null" that browsers send for an opaque origin has no http
	// scheme, so authority_of fails and the request is refused.
	if (origin)
		return !ast_strlen_zero(host) && authority_of(origin, from, sizeof(from)) && !strcasecmp(from, host);
	// "none" is what a browser sends when the user opened the address directly. An accepted value
	// still has to pass the Referer check below.
	if (fetch_site && strcasecmp(fetch_site, "same-origin") && strcasecmp(fetch_site, "none"))
		return 0;
	if (referer)
		return !ast_strlen_zero(host) && authority_of(referer, from, sizeof(from)) && !strcasecmp(from, host);
	return 1;
}

/* The live session one of the request's session cookies names: 1 with
 * *session and *id set, else 0. */
static int find_session(struct ast_variable *cookies, zelk_web_session *session, const char **id)
{
	// A browser may send several cookies of this name, for different paths; a lapsed one must not
	// hide a live one after it. *id points into the cookie list, which therefore has to outlive
	// the call.
	for (struct ast_variable *c = cookies; c; c = c->next)
		if (!strcmp(c->name, ZELK_WEB_COOKIE) && zelk_web_session_find(c->value, session)) {
			*id = c->value;
			return 1;
		}
	return 0;
}

static const zelk_web_route *find_route(const char *path)
{
	for (size_t i = 0; i < ARRAY_LEN(routes); i++)
		if (!strcmp(routes[i].path, path))
			return &routes[i];
	return NULL;
}

/* A POST's body as a JSON object into call->body, or the refusal. */
static struct ast_json *read_body(
		struct ast_tcptls_session_instance *ser, struct ast_variable *headers, zelk_web_call *call)
{
	// NULL means the body was accepted; anything else is the refusal to send.
	const char *type = header(headers, "Content-Type");
	// Parameters are left out: "application/json; charset=utf-8" counts 16 characters, the length
	// of the bare type.
	size_t type_len = type ? strcspn(type, ";") : 0;

	if (!type || type_len != strlen("application/json") || strncasecmp(type, "application/json", type_len))
		return zelk_web_refuse(call, 415, "Changes are sent as JSON (Content-Type: application/json)");
	// Kept in call->body even when refused below, so that api_callback releases it on every path.
	call->body = ast_http_get_json(ser, headers);
	if (!call->body && errno == EFBIG)
		return zelk_web_refuse(call, 413, "The body is too large");
	if (!call->body || ast_json_typeof(call->body) != AST_JSON_OBJECT)
		return zelk_web_refuse(call, 400, "The body is no JSON object");
	return NULL;
}

/* Runs the checks, then the handler; the answer to send. */
static struct ast_json *dispatch(struct ast_tcptls_session_instance *ser, const zelk_web_route *route,
		enum ast_http_method method, struct ast_variable *headers, zelk_web_call *call,
		struct ast_variable *cookies, zelk_web_session *session)
{
	// First, because every later check reads the route.
	if (!route)
		return zelk_web_refuse(call, 404, "No such endpoint");
	if (method != route->method) {
		ast_str_append(&call->extra, 0, "Allow: %s\r\n", ast_get_http_method(route->method));
		return zelk_web_refuse(call, 405, "Wrong method for this endpoint");
	}
	if (!same_site(headers))
		return zelk_web_refuse(call, 403, "Refused: the request came from a page of another site");
	// Looked up for open routes too, so that their handlers can tell whether the caller is logged
	// in.
	if (find_session(cookies, session, &call->session_id))
		call->session = session;
	if (route->role != ZELK_WEB_ANYONE && !call->session)
		return zelk_web_refuse(call, 401, "Not logged in, or the session lapsed");
	// Relies on the order of zelk_web_role: a watch session (1) is refused on the tune route eq
	// (2).
	if (call->session && call->session->role < route->role)
		return zelk_web_refuse(call, 403, "This account may watch but not tune");
	if (method == AST_HTTP_POST) {
		struct ast_json *refusal = read_body(ser, headers, call);
		if (refusal)
			return refusal;
		// call->session is set here, since a route with a role was refused above without one. A
		// missing header gives NULL, which zelk_secret_equal takes as no match.
		if (route->role != ZELK_WEB_ANYONE &&
				!zelk_secret_equal(header(headers, ZELK_WEB_TOKEN_HEADER), call->session->token))
			return zelk_web_refuse(call, 403, "The change token is missing or wrong");
	}
	return route->handler(call);
}

static void send_answer(struct ast_tcptls_session_instance *ser, enum ast_http_method method, zelk_web_call *call,
		struct ast_json *answer)
{
	char *text = answer ? ast_json_dump_string(answer) : NULL;
	struct ast_str *head = ast_str_create(1024);
	struct ast_str *out = ast_str_create(text ? strlen(text) + 2 : 64);

	// Takes over the answer's reference; the text was dumped from it first.
	ast_json_unref(answer);
	if (!head || !out) {
		ast_json_free(text);
		ast_free(head);
		ast_free(out);
		ast_http_error(ser, 500, "Internal Server Error", "Out of memory");
		return;
	}
	// No text means the answer could not be built or dumped, so whatever status the handler chose
	// no longer holds. The fixed text below keeps the body valid JSON.
	if (!text)
		call->status = 500;
	ast_str_set(&out, 0, "%s\n", text ? text : "{\"error\":\"Out of memory\"}");
	ast_json_free(text);
	ast_str_set(&head, 0, "Content-Type: application/json\r\n" ZELK_WEB_SECURITY_HEADERS "%s",
			ast_str_buffer(call->extra));
	// ast_http_send takes over head and out, so neither is freed here.
	ast_http_send(ser, method, call->status, status_title(call->status), head, out, 0, 0);
}

static int api_callback(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers)
{
	char cookie_path[128];
	zelk_web_session session;
	struct ast_variable *cookies = ast_http_get_cookies(headers);
	zelk_web_call call = {};

	// Follows the HTTP server's prefix: "/pbx" gives "/pbx/zelk/", no prefix gives "/zelk/".
	snprintf(cookie_path, sizeof(cookie_path), "%s/zelk/", urih->prefix ? urih->prefix : "");
	call.headers = headers;
	call.params = get_params;
	// Held in per-thread storage that a later stringify on this thread may overwrite.
	call.source = ast_sockaddr_stringify_addr(&ser->remote_address);
	call.cookie_path = cookie_path;
	call.status = 200;
	call.extra = ast_str_create(256);
	if (!call.extra) {
		ast_variables_destroy(cookies);
		ast_http_error(ser, 500, "Internal Server Error", "Out of memory");
		return 0;
	}
	struct ast_json *answer = dispatch(ser, find_route(uri), method, headers, &call, cookies, &session);
	send_answer(ser, method, &call, answer);
	ast_json_unref(call.body);
	ast_free(call.extra);
	// Only after the answer is sent, as call.session_id may point into this list.
	ast_variables_destroy(cookies);
	// The copy holds the session's change token, which is not left behind on the stack.
	OPENSSL_cleanse(&session, sizeof(session));
	return 0;
}

static struct ast_http_uri api_uri = {
	.entry = { NULL },
	.description = "ZELK web page endpoints",
	.uri = ZELK_WEB_API_PATH,
	.prefix = NULL,
	.callback = api_callback,
	.has_subtree = 1,
	.mallocd = 0,
	.dmallocd = 0,
	.no_decode_uri = 0,
	.data = NULL,
	.key = __FILE__,
};

void zelk_web_api_link(void)
{
	ast_http_uri_link(&api_uri);
}

void zelk_web_api_unlink(void)
{
	// Unlinked before the sessions end, so that a request arriving later cannot reach login and
	// open a new one.
	ast_http_uri_unlink(&api_uri);
	zelk_web_sessions_end();
	zelk_web_login_limit_reset();
}
