/* A request's body: read when a handler asks for it, once, whole or not at
 * all, as the real server reads it: by its Content-Length or as chunks,
 * at most HTTP_BODY_MAX bytes for a handler. What the handler leaves is
 * read and thrown away before the answer, so that the next request on the
 * connection starts where this one ends. */
#include <errno.h>
#include <strings.h>

#include "core/host_api.h"
#include "http/http_internal.h"

/* A chunk's size line: its hexadecimal size, an extension after ';' left
 * aside; -1 when the line is no size. */
static long chunk_size(const std::string &line)
{
	if (line.empty() || line[0] < '0')
		return -1;
	long value = 0;
	for (char c : line) {
		if (c == '\r' || c == ';')
			return line.find('\r') == std::string::npos ? -1 : value;
		int digit = c >= '0' && c <= '9'       ? c - '0'
				: c >= 'a' && c <= 'f' ? c - 'a' + 10
				: c >= 'A' && c <= 'F' ? c - 'A' + 10
						       : -1;
		if (digit < 0 || value > (HTTP_BODY_MAX + 1L) * 16)
			return -1;
		value = value * 16 + digit;
	}
	return -1;
}

/* The chunks of a body into *out (null: thrown away), and the trailer
 * after them; 0, -1 (EFBIG) when they come to more than limit bytes, -1
 * (EIO) when they are malformed or stop short. */
static int read_chunks(struct ast_tcptls_session_instance *ser, std::string *out, long limit)
{
	long total = 0;
	for (;;) {
		long n = chunk_size(http_gets(ser, HTTP_LINE_MAX));
		if (n < 0) {
			errno = EIO;
			return -1;
		}
		if (!n)
			break;
		if (limit >= 0 && total + n > limit) {
			errno = EFBIG;
			return -1;
		}
		std::string sync;
		if (http_read_exact(ser, (size_t)n, out) || http_read_exact(ser, 2, &sync) || sync != "\r\n") {
			errno = EIO;
			return -1;
		}
		total += n;
	}
	for (;;) {
		std::string line = http_gets(ser, HTTP_LINE_MAX);
		if (line.empty() || line.back() != '\n') {
			errno = EIO;
			return -1;
		}
		if (line.find_first_not_of(" \t\r\n") == std::string::npos)
			return 0;
	}
}

int http_body_contents(struct ast_tcptls_session_instance *ser, std::string *out)
{
	struct http_worker *w = http_worker_of(ser);
	errno = 0;
	if (!w->has_body || w->body_read)
		return 0;
	w->body_read = 1;
	if (w->body_length > HTTP_BODY_MAX) {
		errno = EFBIG;
	} else if (w->body_length > 0) {
		if (!http_read_exact(ser, (size_t)w->body_length, out))
			return 1;
		errno = EIO;
	} else if (!read_chunks(ser, out, HTTP_BODY_MAX)) {
		return 1;
	}
	w->close = 1;
	return -1;
}

int http_body_discard(struct ast_tcptls_session_instance *ser)
{
	struct http_worker *w = http_worker_of(ser);
	if (!w->has_body || w->body_read)
		return 0;
	w->body_read = 1;
	if (w->body_length > 0 ? http_read_exact(ser, (size_t)w->body_length, NULL) : read_chunks(ser, NULL, -1)) {
		w->close = 1;
		return -1;
	}
	return 0;
}

std::string http_content_type(struct ast_variable *headers)
{
	for (struct ast_variable *h = headers; h; h = h->next)
		if (!strcasecmp(h->name, "Content-Type")) {
			std::string type = h->value;
			return type.substr(0, type.find(';'));
		}
	return std::string();
}

extern "C" struct ast_variable *ast_http_get_post_vars(
		struct ast_tcptls_session_instance *ser, struct ast_variable *headers)
{
	std::string body;
	errno = 0;
	if (strcasecmp(http_content_type(headers).c_str(), "application/x-www-form-urlencoded"))
		return NULL;
	if (http_body_contents(ser, &body) <= 0 || body.empty())
		return NULL;
	return http_form_variables(body);
}
