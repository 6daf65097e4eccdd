/* The PBX's HTTP server: modules link handlers to paths under it, and a
 * handler answers the request it is given with ast_http_send or
 * ast_http_error, reading its body, if it wants it, with
 * ast_http_get_post_vars or ast_http_get_json first; a body the handler
 * leaves is read and thrown away. The server reads http.conf: enabled,
 * bindaddr, bindport, prefix, sessionlimit, session_inactivity,
 * session_keep_alive. */
#ifndef ASTERISK_HTTP_H
#define ASTERISK_HTTP_H

#include "asterisk/tcptls.h"

struct ast_json;
struct ast_str;
struct ast_variable;

enum ast_http_method {
	AST_HTTP_UNKNOWN = -1,
	AST_HTTP_GET = 0,
	AST_HTTP_POST,
	AST_HTTP_HEAD,
	AST_HTTP_PUT,
	AST_HTTP_DELETE,
	AST_HTTP_OPTIONS,
	AST_HTTP_MAX_METHOD,
};

struct ast_http_uri;

/* Answers one request for urih: uri is what follows the handler's path
 * (after its '/', decoded unless no_decode_uri), get_params the decoded
 * query parameters, headers the request's header lines; the lists belong
 * to the server. 0 once answered; -1 when the handler sent nothing, and
 * the connection is closed without an answer. */
typedef int (*ast_http_callback)(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih,
		const char *uri, enum ast_http_method method, struct ast_variable *get_params,
		struct ast_variable *headers);

/* A path served by a module. The entry is the server's. */
struct ast_http_uri {
	struct {
		struct ast_http_uri *next;
	} entry;
	const char *description;
	const char *uri;    /* without leading '/' */
	const char *prefix; /* set by the server: "/<prefix>" of http.conf, or "" */
	ast_http_callback callback;
	unsigned int has_subtree : 1; /* also serves every path below uri */
	unsigned int mallocd : 1;     /* the record was allocated (the real server frees it) */
	unsigned int dmallocd : 1;    /* data was allocated (likewise) */
	unsigned int no_decode_uri : 1;
	void *data;
	const char *key;
};

/* Serves urih from now on; it must stay valid until unlinked. 0. */
int ast_http_uri_link(struct ast_http_uri *urihandler);
/* Stops serving urih, once no request for it is being answered. */
void ast_http_uri_unlink(struct ast_http_uri *urihandler);

/* "GET", "POST", ... ; "UNKNOWN" for another value. */
const char *ast_get_http_method(enum ast_http_method method);

/* Sends the answer: the status line, the server's own headers, the
 * caller's http_header lines ("Content-Type: text/plain\r\n"), then out
 * (or, with fd above 0, what remains of that file); the body is left out
 * for a HEAD request. static_content: the answer may be cached. Takes
 * http_header and out, which may be null, and frees them. */
void ast_http_send(struct ast_tcptls_session_instance *ser, enum ast_http_method method, int status_code,
		const char *status_title, struct ast_str *http_header, struct ast_str *out, int fd,
		unsigned int static_content);

/* Sends an error page: "<status> <title>" with text. */
void ast_http_error(struct ast_tcptls_session_instance *ser, int status, const char *title, const char *text);

/* The cookies of the request's Cookie headers as a list of name and value
 * (quotes around a value removed), for ast_variables_destroy; null when
 * there are none. */
struct ast_variable *ast_http_get_cookies(struct ast_variable *headers);

/* The request's body as form variables, decoded, for ast_variables_destroy,
 * when its Content-Type (parameters after ';' aside) is
 * application/x-www-form-urlencoded; null otherwise, for an empty body,
 * or when the body cannot be read (errno EIO; 0 when there was nothing to
 * read). A body is read once: a second call finds none. A body longer
 * than 40960 bytes never reaches a handler: the real server refuses its
 * reading (EFBIG), this one the request (413). */
struct ast_variable *ast_http_get_post_vars(struct ast_tcptls_session_instance *ser, struct ast_variable *headers);

/* The request's body parsed as JSON, for ast_json_unref, when its
 * Content-Type is application/json; null otherwise, for an empty body, or
 * when it is no JSON (errno EIO) or cannot be read (as above). */
struct ast_json *ast_http_get_json(struct ast_tcptls_session_instance *ser, struct ast_variable *headers);

#endif
