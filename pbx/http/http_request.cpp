/* One request on one connection: read within the connection's deadline,
 * checked strictly, handed to the handler linked to its path, answered
 * once. The body is left for the handler to read (http_body.cpp) and
 * thrown away after it, so that the answer is not cut by a reset. The
 * handlers are linked under uris_lock: a request is answered under its
 * read side, so unlinking waits until no answer is being built by the
 * handler that goes. */
#include <ctype.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <vector>

#include "core/host_api.h"
#include "core/core.h"
#include "http/http_internal.h"

/* Longest header line and most header lines of a request. */
#define HTTP_LINE_MAX 4096
#define HTTP_HEADERS_MAX 100

static pthread_rwlock_t uris_lock = PTHREAD_RWLOCK_INITIALIZER;
static struct ast_http_uri *uris; /* longest path first */
/* "/<prefix>" of http.conf, or "": what a handler puts before its own
 * path to name it in a link. Every handler's prefix points here. */
static char link_prefix[256];

static const char *const method_names[] = { "GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS" };

struct http_worker *http_worker_of(struct ast_tcptls_session_instance *ser)
{
	return (struct http_worker *)ser->private_data;
}

ssize_t http_read_some(struct ast_tcptls_session_instance *ser, char *buf, size_t size)
{
	struct http_worker *w = http_worker_of(ser);
	for (;;) {
		int64_t left_ms = (w->deadline_us - host_mono_us()) / 1000;
		if (left_ms <= 0)
			return -1;
		struct pollfd p[2] = { { ser->fd, POLLIN, 0 }, { w->wake_fd, POLLIN, 0 } };
		int n = poll(p, 2, left_ms > 1000 ? 1000 : (int)left_ms);
		if (n < 0 && errno != EINTR)
			return -1;
		if (p[1].revents)
			return -1;
		if (p[0].revents) {
			ssize_t got = recv(ser->fd, buf, size, MSG_DONTWAIT);
			if (got >= 0)
				return got;
			if (errno != EAGAIN && errno != EINTR)
				return -1;
		}
	}
}

static void write_all(struct ast_tcptls_session_instance *ser, const char *data, size_t len)
{
	while (len && host_mono_us() < http_worker_of(ser)->deadline_us) {
		ssize_t n = send(ser->fd, data, len, MSG_NOSIGNAL);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		data += n;
		len -= (size_t)n;
	}
}

static int hex_value(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = tolower(c);
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string http_decode(const std::string &in, int query)
{
	std::string out;
	for (size_t i = 0; i < in.size(); i++) {
		int hi, lo;
		if (in[i] == '%' && i + 2 < in.size() && (hi = hex_value(in[i + 1])) >= 0 &&
				(lo = hex_value(in[i + 2])) >= 0) {
			out += (char)(hi * 16 + lo);
			i += 2;
		} else {
			out += query && in[i] == '+' ? ' ' : in[i];
		}
	}
	return out;
}

/* Appends a variable at *tail; one that cannot be made is left out. */
static void append_variable(struct ast_variable ***tail, const std::string &name, const std::string &value)
{
	struct ast_variable *v = ast_variable_new(name.c_str(), value.c_str(), "");
	if (!v)
		return;
	**tail = v;
	*tail = &v->next;
}

struct ast_variable *http_form_variables(const std::string &query)
{
	struct ast_variable *head = NULL, **tail = &head;
	size_t start = 0;
	while (start < query.size()) {
		size_t amp = query.find('&', start);
		if (amp == std::string::npos)
			amp = query.size();
		std::string pair = query.substr(start, amp - start);
		size_t eq = pair.find('=');
		if (!pair.empty())
			append_variable(&tail, http_decode(pair.substr(0, eq), 1),
					eq == std::string::npos ? "" : http_decode(pair.substr(eq + 1), 1));
		start = amp + 1;
	}
	return head;
}

static enum ast_http_method method_of(const std::string &word)
{
	for (int i = 0; i < AST_HTTP_MAX_METHOD; i++)
		if (word == method_names[i])
			return (enum ast_http_method)i;
	return AST_HTTP_UNKNOWN;
}

/* What the request says before its body. */
struct request {
	enum ast_http_method method;
	std::string target;
	struct ast_variable *headers;
	long content_length;
};

/* Reads the request line and headers (and whatever follows them, into
 * rest). 0, or the status to refuse the request with, or -1 to close
 * without an answer (the client left, stalled or the server stops). */
static int read_head(struct ast_tcptls_session_instance *ser, struct request *req, std::string *rest)
{
	std::string in;
	std::vector<std::string> lines;
	size_t pos = 0;
	for (;;) {
		size_t end = in.find("\r\n", pos);
		if (end == std::string::npos) {
			if (in.size() - pos > HTTP_LINE_MAX)
				return 431;
			char buf[4096];
			ssize_t n = http_read_some(ser, buf, sizeof(buf));
			if (n <= 0)
				return -1;
			in.append(buf, (size_t)n);
			continue;
		}
		if (end - pos > HTTP_LINE_MAX)
			return 431;
		std::string line = in.substr(pos, end - pos);
		pos = end + 2;
		if (line.empty())
			break;
		if (lines.size() > HTTP_HEADERS_MAX)
			return 431;
		lines.push_back(line);
	}
	*rest = in.substr(pos);
	if (lines.empty())
		return 400;
	const std::string &first = lines[0];
	size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
	if (sp1 == std::string::npos || sp2 == sp1)
		return 400;
	std::string version = first.substr(sp2 + 1);
	req->target = first.substr(sp1 + 1, sp2 - sp1 - 1);
	if ((version != "HTTP/1.1" && version != "HTTP/1.0") || req->target.empty() || req->target[0] != '/' ||
			req->target.find(' ') != std::string::npos)
		return 400;
	req->method = method_of(first.substr(0, sp1));
	struct ast_variable **tail = &req->headers;
	for (size_t i = 1; i < lines.size(); i++) {
		const std::string &h = lines[i];
		size_t colon = h.find(':');
		if (colon == std::string::npos || colon == 0 || h.find_first_of(" \t") < colon ||
				h.find_first_of("\r\n") != std::string::npos)
			return 400;
		std::string name = h.substr(0, colon);
		std::string value = h.substr(colon + 1);
		value.erase(0, value.find_first_not_of(" \t"));
		value.erase(value.find_last_not_of(" \t") + 1);
		if (!strcasecmp(name.c_str(), "Transfer-Encoding"))
			return 501;
		if (!strcasecmp(name.c_str(), "Content-Length")) {
			char *end;
			errno = 0;
			long n = strtol(value.c_str(), &end, 10);
			if (value.empty() || *end || errno || n < 0)
				return 400;
			if (n > HTTP_BODY_MAX)
				return 413;
			req->content_length = n;
		}
		append_variable(&tail, name, value);
	}
	return 0;
}

static const char *status_title(int status)
{
	switch (status) {
	case 400:
		return "Bad Request";
	case 413:
		return "Request Entity Too Large";
	case 431:
		return "Request Header Fields Too Large";
	case 501:
		return "Not Implemented";
	default:
		return "Error";
	}
}

/* The handler of path (without its leading '/'), with *rest set to what
 * follows its own path; null when none serves it. Caller holds uris_lock. */
static struct ast_http_uri *find_handler(const std::string &path, std::string *rest)
{
	for (struct ast_http_uri *u = uris; u; u = u->entry.next) {
		size_t l = strlen(u->uri);
		if (path.size() < l || strncasecmp(path.c_str(), u->uri, l))
			continue;
		if (path.size() == l) {
			rest->clear();
			return u;
		}
		if (path[l] == '/' && u->has_subtree) {
			*rest = path.substr(l + 1);
			return u;
		}
	}
	return NULL;
}

void http_serve(struct ast_tcptls_session_instance *ser, const struct http_conf *conf)
{
	struct request req = { AST_HTTP_UNKNOWN, std::string(), NULL, 0 };
	struct http_worker *w = http_worker_of(ser);
	int status = read_head(ser, &req, &w->body);
	w->body_length = req.content_length;
	if (!status && req.method == AST_HTTP_UNKNOWN)
		status = 501;
	w->head = req.method == AST_HTTP_HEAD;
	if (status < 0)
		goto done;
	if (status) {
		http_body_discard(ser);
		ast_http_error(ser, status, status_title(status),
				status == 501 ? "The request's method or encoding is not supported."
					      : "The request is malformed or too large.");
		goto done;
	}
	{
		std::string target = req.target;
		size_t q = target.find('?');
		std::string path = target.substr(1, q == std::string::npos ? std::string::npos : q - 1);
		struct ast_variable *params = q == std::string::npos ? NULL : http_form_variables(target.substr(q + 1));
		int found = 0;
		if (!conf->prefix.empty()) {
			size_t l = conf->prefix.size();
			if (path.compare(0, l, conf->prefix) == 0 && (path.size() == l || path[l] == '/'))
				path = path.size() == l ? "" : path.substr(l + 1);
			else
				path = std::string(1, '\0'); /* matches no handler */
		}
		pthread_rwlock_rdlock(&uris_lock);
		std::string sub;
		struct ast_http_uri *u = find_handler(path, &sub);
		if (u) {
			found = 1;
			if (!u->no_decode_uri)
				sub = http_decode(sub, 0);
			u->callback(ser, u, sub.c_str(), req.method, params, req.headers);
		}
		pthread_rwlock_unlock(&uris_lock);
		ast_variables_destroy(params);
		http_body_discard(ser);
		if (!found)
			ast_http_error(ser, 404, "Not Found", "The requested URL was not found on this server.");
	}
done:
	ast_variables_destroy(req.headers);
}

void http_prefix_set(const std::string &prefix)
{
	pthread_rwlock_wrlock(&uris_lock);
	snprintf(link_prefix, sizeof(link_prefix), "%s%s", prefix.empty() ? "" : "/", prefix.c_str());
	pthread_rwlock_unlock(&uris_lock);
}

extern "C" {

int ast_http_uri_link(struct ast_http_uri *urih)
{
	size_t len = strlen(urih->uri);
	pthread_rwlock_wrlock(&uris_lock);
	urih->prefix = link_prefix;
	struct ast_http_uri **at = &uris;
	while (*at && strlen((*at)->uri) >= len)
		at = &(*at)->entry.next;
	urih->entry.next = *at;
	*at = urih;
	pthread_rwlock_unlock(&uris_lock);
	return 0;
}

void ast_http_uri_unlink(struct ast_http_uri *urih)
{
	pthread_rwlock_wrlock(&uris_lock);
	for (struct ast_http_uri **at = &uris; *at; at = &(*at)->entry.next)
		if (*at == urih) {
			*at = urih->entry.next;
			break;
		}
	pthread_rwlock_unlock(&uris_lock);
}

const char *ast_get_http_method(enum ast_http_method method)
{
	return method >= 0 && method < AST_HTTP_MAX_METHOD ? method_names[method] : "UNKNOWN";
}

void ast_http_send(struct ast_tcptls_session_instance *ser, enum ast_http_method method, int status_code,
		const char *status_title, struct ast_str *http_header, struct ast_str *out, int fd,
		unsigned int static_content)
{
	std::string body = out ? std::string(ast_str_buffer(out), ast_str_strlen(out)) : std::string();
	if (fd > 0) {
		char buf[4096];
		ssize_t n;
		while ((n = read(fd, buf, sizeof(buf))) > 0)
			body.append(buf, (size_t)n);
	}
	struct http_worker *w = http_worker_of(ser);
	if (w->answered) {
		ast_log(LOG_WARNING, "HTTP answer sent twice to one request; the second is dropped\n");
	} else {
		char date[64];
		struct timeval now = ast_tvnow();
		struct tm tm;
		time_t secs = now.tv_sec;
		strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&secs, &tm));
		std::string head = "HTTP/1.1 " + std::to_string(status_code) + " " +
				(status_title ? status_title : "") + "\r\nServer: Asterisk\r\nDate: " + date +
				"\r\nConnection: close\r\n" +
				(static_content ? "" : "Cache-Control: no-cache, no-store\r\n") +
				"Content-Length: " + std::to_string(body.size()) + "\r\n" +
				(http_header ? std::string(ast_str_buffer(http_header), ast_str_strlen(http_header))
					     : std::string()) +
				"\r\n";
		w->answered = 1;
		write_all(ser, head.data(), head.size());
		if (method != AST_HTTP_HEAD && !w->head)
			write_all(ser, body.data(), body.size());
	}
	ast_free(http_header);
	ast_free(out);
}

void ast_http_error(struct ast_tcptls_session_instance *ser, int status, const char *title, const char *text)
{
	struct ast_str *header = ast_str_create(64);
	struct ast_str *out = ast_str_create(512);
	if (!header || !out) {
		ast_free(header);
		ast_free(out);
		return;
	}
	ast_str_set(&header, 0, "Content-type: text/html\r\n");
	ast_str_set(&out, 0,
			"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n<html><head>\r\n<title>%d "
			"%s</title>\r\n</head><body>\r\n<h1>%s</h1>\r\n<p>%s</p>\r\n<hr />\r\n</body></html>\r\n",
			status, title, title, text);
	ast_http_send(ser, AST_HTTP_GET, status, title, header, out, 0, 0);
}

struct ast_variable *ast_http_get_cookies(struct ast_variable *headers)
{
	struct ast_variable *head = NULL, **tail = &head;
	for (struct ast_variable *h = headers; h; h = h->next) {
		if (strcasecmp(h->name, "Cookie"))
			continue;
		std::string text = h->value;
		size_t start = 0;
		while (start < text.size()) {
			size_t semi = text.find(';', start);
			if (semi == std::string::npos)
				semi = text.size();
			std::string pair = text.substr(start, semi - start);
			start = semi + 1;
			size_t eq = pair.find('=');
			if (eq == std::string::npos)
				continue;
			std::string name = pair.substr(0, eq), value = pair.substr(eq + 1);
			name.erase(0, name.find_first_not_of(' '));
			name.erase(name.find_last_not_of(' ') + 1);
			value.erase(0, value.find_first_not_of(' '));
			value.erase(value.find_last_not_of(' ') + 1);
			if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
				value = value.substr(1, value.size() - 2);
			if (!name.empty())
				append_variable(&tail, name, value);
		}
	}
	return head;
}
}
