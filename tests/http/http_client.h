/* An HTTP client for tests: sends a request exactly as given to the
 * loopback address and reads one answer, by its Content-Length, or until
 * the server closes. */
#ifndef HTTP_CLIENT_H
#define HTTP_CLIENT_H

#include <stdint.h>

#include <string>

struct http_answer {
	int status;       /* 0 when no status line came */
	std::string head; /* status line and header lines, each ended by CRLF */
	std::string body; /* what followed the empty line */
	bool closed;      /* the server closed the connection within the time (one that
			     says "Connection: close" is waited for) */
};

/* Sends request to 127.0.0.1:port (from the loopback address source when
 * given, as "127.0.0.2") and reads the first answer, until it is whole,
 * the server closes or timeout_ms passes; the connection is then closed.
 * False when no connection could be made. */
bool http_exchange(uint16_t port, const std::string &request, int timeout_ms, http_answer *answer,
		const char *source = nullptr);
/* "GET <path> HTTP/1.1" with a Host header. */
bool http_get(uint16_t port, const char *path, int timeout_ms, http_answer *answer);
/* The value of the answer's first header named name (any letter case). */
std::string http_header(const http_answer *answer, const char *name);

/* A connection of its own, opened and left as the test wants (from source
 * as above): -1 when it cannot be made. */
int http_connect(uint16_t port, const char *source = nullptr);
/* True when the server closes fd within timeout_ms (what arrives before is
 * dropped). */
bool http_wait_closed(int fd, int timeout_ms);

#endif
