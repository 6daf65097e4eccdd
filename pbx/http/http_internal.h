/* What the HTTP server's files share: its settings from http.conf and the
 * connection record. */
#ifndef PBX_HTTP_INTERNAL_H
#define PBX_HTTP_INTERNAL_H

#include <stdint.h>
#include <sys/socket.h>

#include <string>
#include <sys/types.h>

/* The server's settings, read once at start. */
struct http_conf {
	int enabled;
	std::string bindaddr;
	struct sockaddr_storage addr; /* bindaddr and bindport */
	socklen_t addr_len;
	int bindport;       /* 0: any free port */
	std::string prefix; /* every path is under "/<prefix>" when set */
	int sessionlimit;   /* connections served at once */
	int inactivity_ms;  /* the longest wait for each part of a request, and its answer's */
	int keep_alive_ms;  /* how long a request may take, and the next be awaited; 0: one per connection */
};

/* The server's record of one client connection (the connection's
 * private_data), owned by the thread that serves it. The fields from
 * answered on describe the request being served. */
struct http_worker {
	int wake_fd;         /* readable once the server stops */
	int inactivity_ms;   /* the longest wait for one read */
	int keep_alive_ms;   /* 0: the connection closes after its first answer */
	int64_t deadline_us; /* the request's end, on the host's unmoved monotonic clock */
	std::string in;      /* read from the client and not yet taken */
	int answered;        /* an answer went out (or was attempted) */
	int has_body;        /* a Content-Length above 0, or a chunked body */
	long body_length;    /* its Content-Length; -1 for a chunked body */
	int body_read;       /* a handler took the body, or it was thrown away */
	int close;           /* the connection closes after this request's answer */
};

/* What the Server line of every answer names, in the real server's form
 * ("Asterisk/" and the version). */
#define HTTP_SERVER_NAME "Asterisk/stand-in"

/* The real server's line buffer: a request or header line, or a chunk's
 * size line, of this many bytes or more (its '\n' included) is too long. */
#define HTTP_LINE_MAX 4096

/* The longest body a handler may read, as the real server's bound on the
 * form and JSON bodies: a longer one is refused to the handler (EFBIG) and
 * the connection closes after the answer. */
#define HTTP_BODY_MAX 40960

/* http_conf.cpp: reads http.conf from the configuration directory. 0 with
 * conf filled (enabled 0 when the file is missing or says so), -1 when the
 * file cannot be used (the reason is logged). */
int http_conf_load(struct http_conf *conf);

/* http_request.cpp: serves the connection's requests, one after the
 * other while it stays open, and returns; the caller closes it. */
void http_serve(struct ast_tcptls_session_instance *ser, const struct http_conf *conf);

/* http_stream.cpp: the connection's record. */
struct http_worker *http_worker_of(struct ast_tcptls_session_instance *ser);

/* http_stream.cpp: one line of input with its '\n', cut at size - 1 bytes
 * as the real server's line buffer of size bytes cuts it (a line without
 * '\n' at its end is too long, or the input ended or stalled in it); ""
 * when nothing came before the input ended or stalled. */
std::string http_gets(struct ast_tcptls_session_instance *ser, size_t size);

/* http_stream.cpp: the next n bytes of input appended to *out (null: thrown
 * away); 0, or -1 when the input ended or stalled first. */
int http_read_exact(struct ast_tcptls_session_instance *ser, size_t n, std::string *out);

/* http_stream.cpp: a wait for the next request on a kept connection: 1
 * when input came within keep_alive_ms, else 0. */
int http_await_request(struct ast_tcptls_session_instance *ser);

/* http_request.cpp: %XX decoded and, in a query or form, '+' as a blank;
 * an escape that is not two hex digits is kept as it is. */
std::string http_decode(const std::string &in, int query);

/* http_request.cpp: "a=1&b" as the list a=1, b="", decoded. */
struct ast_variable *http_form_variables(const std::string &text);

/* http_body.cpp: the whole body into *out, once per request: 1 when there
 * was one, 0 for none or when it was read before (errno 0), -1 when it is
 * longer than HTTP_BODY_MAX (errno EFBIG, left unread) or the client did
 * not send it whole in time or as chunks should be (errno EIO); after -1
 * the connection closes. */
int http_body_contents(struct ast_tcptls_session_instance *ser, std::string *out);

/* http_body.cpp: reads and drops the body the handler left: 0, or -1 when
 * it did not come whole (the connection then closes). */
int http_body_discard(struct ast_tcptls_session_instance *ser);

/* http_body.cpp: the request's Content-Type without its parameters, ""
 * when it has none. */
std::string http_content_type(struct ast_variable *headers);

/* http_request.cpp: the prefix handlers learn through their record; set
 * at start. */
void http_prefix_set(const std::string &prefix);

#endif
