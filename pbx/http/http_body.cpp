/* A request's body: what came with the head is kept, the rest is read
 * when a handler asks for it, within the connection's deadline, and once
 * only, as the real server reads it from its stream. */
#include <errno.h>
#include <strings.h>

#include "core/host_api.h"
#include "http/http_internal.h"

int http_body_contents(struct ast_tcptls_session_instance *ser, std::string *out)
{
	struct http_worker *w = http_worker_of(ser);
	errno = 0;
	if (w->body_read || w->body_length <= 0)
		return 0;
	w->body_read = 1;
	while ((long)w->body.size() < w->body_length) {
		char buf[4096];
		ssize_t n = http_read_some(ser, buf, sizeof(buf));
		if (n <= 0) {
			errno = EIO;
			return -1;
		}
		w->body.append(buf, (size_t)n);
	}
	*out = w->body.substr(0, (size_t)w->body_length);
	return 1;
}

void http_body_discard(struct ast_tcptls_session_instance *ser)
{
	std::string dropped;
	http_body_contents(ser, &dropped);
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
