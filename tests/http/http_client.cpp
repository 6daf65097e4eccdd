/* The tests' HTTP client. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "http_client.h"

// Talks HTTP over IPv4 loopback sockets and reads against a deadline taken from a clock that
// wall-time changes cannot move. http_get builds a request for http_exchange, which connects,
// sends and gathers bytes in short reads until answer_length finds the answer whole. The text is
// then split into head and body, and http_header looks values up in that head. http_wait_closed
// shares the reading loop but drops the bytes. A caller of http_connect owns the descriptor and
// must close it.
static int64_t now_ms(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC_RAW, &t);
	return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int http_connect(uint16_t port, const char *source)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	// The port stays 0 here, so the kernel picks the local one; addr is refilled for the peer once
	// bind is done with it.
	if (fd >= 0 && source) {
		addr.sin_family = AF_INET;
		if (inet_pton(AF_INET, source, &addr.sin_addr) != 1 ||
				bind(fd, (struct sockaddr *)&addr, sizeof(addr))) {
			close(fd);
			return -1;
		}
	}
	addr.sin_family = AF_INET;
	addr.sin_port = htons(port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof(addr))) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	return fd;
}

/* Reads into out until the peer closes (true) or the time is up. */
static bool read_until_closed(int fd, int timeout_ms, std::string *out)
{
	int64_t until = now_ms() + timeout_ms;
	for (;;) {
		int64_t left = until - now_ms();
		if (left <= 0)
			return false;
		struct pollfd p = { fd, POLLIN, 0 };
		// A timeout or an interrupted poll goes round again, and the deadline above decides.
		if (poll(&p, 1, (int)left) <= 0)
			continue;
		char buf[8192];
		ssize_t n = recv(fd, buf, sizeof(buf), 0);
		// A receive error such as a reset counts as closed, like the end of the stream.
		if (n <= 0)
			return true;
		if (out)
			out->append(buf, (size_t)n);
	}
}

bool http_wait_closed(int fd, int timeout_ms)
{
	return read_until_closed(fd, timeout_ms, nullptr);
}

/* The length of the answer that starts in, once its head has come: the
 * head, and the body its Content-Length names (none for a HEAD's answer
 * below 400, as the server sends it); npos until then. */
static size_t answer_length(const std::string &in, bool head_request)
{
	size_t end = in.find("\r\n\r\n");
	if (end == std::string::npos)
		return std::string::npos;
	http_answer a;
	a.head = in.substr(0, end + 2);
	a.status = in.compare(0, 9, "HTTP/1.1 ") == 0 ? atoi(in.c_str() + 9) : 0;
	std::string length = http_header(&a, "Content-Length");
	// With no length the answer never counts as whole, so http_exchange reads until close or
	// timeout.
	if (length.empty())
		return std::string::npos;
	// "HTTP/1.1 200 OK", "Content-Length: 5" and the empty line put end at 34, so the whole is 34
	// + 4 + 5 = 43 bytes.
	return end + 4 + (head_request && a.status < 400 ? 0 : (size_t)atol(length.c_str()));
}

bool http_exchange(uint16_t port, const std::string &request, int timeout_ms, http_answer *answer, const char *source)
{
	*answer = http_answer();
	int fd = http_connect(port, source);
	if (fd < 0)
		return false;
	size_t sent = 0;
	while (sent < request.size()) {
		ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
		// A failed send still goes on to reading, as a server may answer before it has taken the
		// whole request.
		if (n <= 0)
			break;
		sent += (size_t)n;
	}
	bool head_request = request.compare(0, 5, "HEAD ") == 0;
	std::string in;
	int64_t until = now_ms() + timeout_ms;
	while (!answer->closed && in.size() < answer_length(in, head_request)) {
		int64_t left = until - now_ms();
		if (left <= 0)
			break;
		// The read returns only on close or timeout, so slices of at most 50 ms let the loop
		// notice a whole answer on a connection kept open.
		answer->closed = read_until_closed(fd, (int)(left < 50 ? left : 50), &in);
	}
	size_t end = in.find("\r\n\r\n");
	answer->head = in.substr(0, end == std::string::npos ? in.size() : end + 2);
	answer->body = end == std::string::npos ? std::string() : in.substr(end + 4);
	if (in.compare(0, 9, "HTTP/1.1 ") == 0)
		answer->status = atoi(in.c_str() + 9);
	/* A server that says it closes must do so; one that keeps the
	 * connection is left at once. */
	if (!answer->closed && !strcasecmp(http_header(answer, "Connection").c_str(), "close"))
		answer->closed = read_until_closed(fd, (int)(until - now_ms() > 0 ? until - now_ms() : 0), nullptr);
	close(fd);
	return true;
}

bool http_get(uint16_t port, const char *path, int timeout_ms, http_answer *answer)
{
	return http_exchange(
			port, std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout_ms, answer);
}

std::string http_header(const http_answer *answer, const char *name)
{
	size_t pos = answer->head.find("\r\n");
	size_t n = strlen(name);
	while (pos != std::string::npos && pos + 2 < answer->head.size()) {
		size_t start = pos + 2;
		pos = answer->head.find("\r\n", start);
		std::string line = answer->head.substr(start, pos - start);
		// The colon must follow the name directly, so "Content" does not match "Content-Length".
		if (line.size() > n && line[n] == ':' && !strncasecmp(line.c_str(), name, n)) {
			size_t v = line.find_first_not_of(' ', n + 1);
			return v == std::string::npos ? std::string() : line.substr(v);
		}
	}
	return std::string();
}
