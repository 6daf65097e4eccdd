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
	int inactivity_ms;  /* a request must arrive, and its answer leave, within this */
};

/* The server's record of one client connection (the connection's
 * private_data), owned by the thread that serves it. */
struct http_worker {
	int wake_fd;         /* readable once the server stops */
	int64_t deadline_us; /* on the host's unmoved monotonic clock */
	int answered;        /* an answer went out (or was attempted) */
	int head;            /* a HEAD request: every answer goes without its body */
	long body_length;    /* the request's Content-Length */
	std::string body;    /* what was read of the body with the head */
	int body_read;       /* a handler took the body, or it was thrown away */
};

/* The longest body of a request, as the real server's bound on the form
 * and JSON bodies its handlers read; a longer one is refused at once. */
#define HTTP_BODY_MAX 40960

/* http_conf.cpp: reads http.conf from the configuration directory. 0 with
 * conf filled (enabled 0 when the file is missing or says so), -1 when the
 * file cannot be used (the reason is logged). */
int http_conf_load(struct http_conf *conf);

/* http_request.cpp: reads one request from the connection, answers it
 * and returns; the caller closes the connection. */
void http_serve(struct ast_tcptls_session_instance *ser, const struct http_conf *conf);

/* http_request.cpp: the connection's record. */
struct http_worker *http_worker_of(struct ast_tcptls_session_instance *ser);

/* http_request.cpp: waits for input until the connection's deadline or the
 * server's stop; bytes read, 0 for the peer's close, -1 for a failure, the
 * deadline or the stop. */
ssize_t http_read_some(struct ast_tcptls_session_instance *ser, char *buf, size_t size);

/* http_request.cpp: %XX decoded and, in a query or form, '+' as a blank;
 * an escape that is not two hex digits is kept as it is. */
std::string http_decode(const std::string &in, int query);

/* http_request.cpp: "a=1&b" as the list a=1, b="", decoded. */
struct ast_variable *http_form_variables(const std::string &text);

/* http_body.cpp: the whole body into *out, once per request: 1 when there
 * was one, 0 for none or when it was read before (errno 0), -1 when the
 * client did not send it in time (errno EIO). */
int http_body_contents(struct ast_tcptls_session_instance *ser, std::string *out);

/* http_body.cpp: reads and drops what the handler left of the body. */
void http_body_discard(struct ast_tcptls_session_instance *ser);

/* http_body.cpp: the request's Content-Type without its parameters, ""
 * when it has none. */
std::string http_content_type(struct ast_variable *headers);

/* http_request.cpp: the prefix handlers learn through their record; set
 * at start. */
void http_prefix_set(const std::string &prefix);

#endif
