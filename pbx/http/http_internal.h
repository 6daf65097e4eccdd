/* What the HTTP server's files share: its settings from http.conf and the
 * connection record. */
#ifndef PBX_HTTP_INTERNAL_H
#define PBX_HTTP_INTERNAL_H

#include <stdint.h>
#include <sys/socket.h>

#include <string>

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

/* One client connection, owned by the thread that serves it. */
struct ast_tcptls_session_instance {
	int fd;
	int wake_fd;         /* readable once the server stops */
	int64_t deadline_us; /* on the host's unmoved monotonic clock */
	int answered;        /* an answer went out (or was attempted) */
	int head;            /* a HEAD request: every answer goes without its body */
};

/* http_conf.cpp: reads http.conf from the configuration directory. 0 with
 * conf filled (enabled 0 when the file is missing or says so), -1 when the
 * file cannot be used (the reason is logged). */
int http_conf_load(struct http_conf *conf);

/* http_request.cpp: reads one request from the connection, answers it
 * and returns; the caller closes the connection. */
void http_serve(struct ast_tcptls_session_instance *ser, const struct http_conf *conf);

/* http_request.cpp: the prefix handlers learn through their record; set
 * at start. */
void http_prefix_set(const std::string &prefix);

#endif
