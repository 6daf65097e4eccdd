/* A connection's input, buffered as the real server's stream buffers it:
 * what one request leaves unread stays for the next on a kept connection.
 * Each wait for input lasts at most the inactivity time, and none goes past
 * the request's deadline or the server's stop. */
#include <poll.h>
#include <sys/socket.h>

#include "core/host_api.h"
#include "core/core.h"
#include "http/http_internal.h"

struct http_worker *http_worker_of(struct ast_tcptls_session_instance *ser)
{
	return (struct http_worker *)ser->private_data;
}

/* Waits up to wait_ms (and the deadline) for input, appended to w->in:
 * bytes read, 0 for the peer's close, -1 for a failure, a stall or the
 * stop. */
static ssize_t fill(struct ast_tcptls_session_instance *ser, int64_t wait_ms)
{
	struct http_worker *w = http_worker_of(ser);
	int64_t until_us = host_mono_us() + wait_ms * 1000;
	if (until_us > w->deadline_us)
		until_us = w->deadline_us;
	for (;;) {
		int64_t left_ms = (until_us - host_mono_us()) / 1000;
		if (left_ms <= 0)
			return -1;
		struct pollfd p[2] = { { ser->fd, POLLIN, 0 }, { w->wake_fd, POLLIN, 0 } };
		int n = poll(p, 2, left_ms > 1000 ? 1000 : (int)left_ms);
		if (n < 0 && errno != EINTR)
			return -1;
		if (p[1].revents)
			return -1;
		if (p[0].revents) {
			char buf[4096];
			ssize_t got = recv(ser->fd, buf, sizeof(buf), MSG_DONTWAIT);
			if (got > 0)
				w->in.append(buf, (size_t)got);
			if (got >= 0)
				return got;
			if (errno != EAGAIN && errno != EINTR)
				return -1;
		}
	}
}

std::string http_gets(struct ast_tcptls_session_instance *ser, size_t size)
{
	struct http_worker *w = http_worker_of(ser);
	size_t len;
	for (;;) {
		size_t nl = w->in.find('\n');
		if (nl != std::string::npos) {
			len = nl + 1 < size - 1 ? nl + 1 : size - 1;
			break;
		}
		if (w->in.size() >= size - 1) {
			len = size - 1;
			break;
		}
		if (fill(ser, w->inactivity_ms) <= 0) {
			len = w->in.size();
			break;
		}
	}
	std::string line = w->in.substr(0, len);
	w->in.erase(0, len);
	return line;
}

int http_read_exact(struct ast_tcptls_session_instance *ser, size_t n, std::string *out)
{
	struct http_worker *w = http_worker_of(ser);
	while (w->in.size() < n)
		if (fill(ser, w->inactivity_ms) <= 0)
			return -1;
	if (out)
		out->append(w->in, 0, n);
	w->in.erase(0, n);
	return 0;
}

int http_await_request(struct ast_tcptls_session_instance *ser)
{
	struct http_worker *w = http_worker_of(ser);
	w->deadline_us = host_mono_us() + (int64_t)w->keep_alive_ms * 1000;
	return !w->in.empty() || fill(ser, w->keep_alive_ms) > 0;
}
