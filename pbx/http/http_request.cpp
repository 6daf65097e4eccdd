/* The requests of one connection, read as the real server reads them and
 * handed to the handler linked to their path, each answered once; the
 * connection stays open for the next unless the client or the request
 * closes it. The body is left for the handler to read (http_body.cpp) and
 * thrown away before the answer. The handlers are linked under uris_lock:
 * a request is answered under its read side, so unlinking waits until no
 * answer is being built by the handler that goes. */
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

/* Most header lines of a request. */
#define HTTP_HEADERS_MAX 100

static pthread_rwlock_t uris_lock = PTHREAD_RWLOCK_INITIALIZER;
static struct ast_http_uri *uris; /* longest path first */
/* "/<prefix>" of http.conf, or "": what a handler puts before its own
 * path to name it in a link. Every handler's prefix points here. */
static char link_prefix[256];

static const char *const method_names[] = { "GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS" };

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
		if (!strcasecmp(word.c_str(), method_names[i]))
			return (enum ast_http_method)i;
	return AST_HTTP_UNKNOWN;
}

/* A line as the real server trims it: blanks (and the line's end) off
 * its end. */
static std::string trim_end(std::string line)
{
	line.erase(line.find_last_not_of(" \t\r\n") + 1);
	return line;
}

static std::string trim_start(const std::string &text)
{
	size_t at = text.find_first_not_of(" \t\r\n");
	return at == std::string::npos ? std::string() : text.substr(at);
}

/* A line that came whole: 1; else the request is refused as the real
 * server refuses it, for a line too long or cut by a stall, and 0. */
static int whole_line(struct ast_tcptls_session_instance *ser, const std::string &line, const char *what)
{
	if (!line.empty() && line.back() == '\n')
		return 1;
	ast_http_error(ser, 400, "Bad Request", line.size() == HTTP_LINE_MAX - 1 ? what : "Timeout");
	return 0;
}

/* The header lines into *headers, up to the blank line: 0, or -1 once
 * refused. A line without a colon or a value is passed over. */
static int read_headers(struct ast_tcptls_session_instance *ser, struct ast_variable **headers)
{
	struct ast_variable **tail = headers;
	int remaining = HTTP_HEADERS_MAX;
	for (;;) {
		std::string line = http_gets(ser, HTTP_LINE_MAX);
		if (line.empty()) {
			ast_http_error(ser, 400, "Bad Request", "Timeout");
			return -1;
		}
		if (!whole_line(ser, line, "Header line too long"))
			return -1;
		line = trim_end(line);
		if (line.empty())
			return 0;
		size_t colon = line.find(':');
		if (colon == std::string::npos)
			continue;
		std::string name = trim_end(line.substr(0, colon)), value = trim_start(line.substr(colon + 1));
		if (value.empty() || line.substr(0, colon).empty())
			continue;
		if (!remaining--) {
			ast_http_error(ser, 413, "Request Entity Too Large", "Too many headers");
			return -1;
		}
		append_variable(&tail, name, value);
	}
}

static const char *header_value(struct ast_variable *headers, const char *name)
{
	for (struct ast_variable *h = headers; h; h = h->next)
		if (!strcasecmp(h->name, name))
			return h->value;
	return NULL;
}

/* The body the headers announce, into the connection's record: 0, or -1
 * once refused. A Content-Length counts by its leading digits, as the
 * real server reads it with sscanf. */
static int announce_body(struct ast_tcptls_session_instance *ser, struct ast_variable *headers)
{
	struct http_worker *w = http_worker_of(ser);
	const char *connection = header_value(headers, "Connection");
	const char *encoding = header_value(headers, "Transfer-Encoding");
	const char *length = header_value(headers, "Content-Length");
	w->close = connection && !strcasecmp(connection, "close");
	if (encoding && !strcasecmp(encoding, "chunked")) {
		w->has_body = 1;
		w->body_length = -1;
		return 0;
	}
	int n = 0;
	if (length && sscanf(length, "%30d", &n) != 1)
		n = -1;
	if (n < 0) {
		w->close = 1;
		ast_http_error(ser, 400, "Bad Request", "Invalid Content-Length in request!");
		return -1;
	}
	w->has_body = n > 0;
	w->body_length = n;
	return 0;
}

/* The path of target (without its leading '/') below the prefix, into
 * *path; 0 when target is not under the prefix. */
static int below_prefix(const struct http_conf *conf, const std::string &target, std::string *path)
{
	std::string prefix = conf->prefix.empty() ? std::string() : "/" + conf->prefix;
	if (strncasecmp(target.c_str(), prefix.c_str(), prefix.size()) || target.size() <= prefix.size() ||
			target[prefix.size()] != '/')
		return 0;
	*path = target.substr(prefix.size() + 1);
	return 1;
}

/* The handler of path (without its leading '/'), with *rest set to what
 * follows its own path and one '/'; null when none serves it. As the real
 * server matches, a path with a '/' after a handler's and nothing more is
 * that handler's own. Caller holds uris_lock. */
static struct ast_http_uri *find_handler(const std::string &path, std::string *rest)
{
	for (struct ast_http_uri *u = uris; u; u = u->entry.next) {
		size_t l = strlen(u->uri);
		if (path.size() < l || strncasecmp(path.c_str(), u->uri, l) || (path.size() > l && path[l] != '/'))
			continue;
		std::string after = path.size() > l ? path.substr(l + 1) : std::string();
		if (after.empty() || u->has_subtree) {
			*rest = after;
			return u;
		}
	}
	return NULL;
}

/* Hands the request to the handler of its path, or answers 404: 0, or -1
 * when the connection must close. */
static int handle(struct ast_tcptls_session_instance *ser, const struct http_conf *conf, const std::string &target,
		enum ast_http_method method, struct ast_variable *headers)
{
	size_t q = target.find('?');
	struct ast_variable *params = q == std::string::npos ? NULL : http_form_variables(target.substr(q + 1));
	std::string path;
	int res = 0, found = 0;
	if (below_prefix(conf, target.substr(0, q), &path)) {
		pthread_rwlock_rdlock(&uris_lock);
		std::string sub;
		struct ast_http_uri *u = find_handler(path, &sub);
		if (u) {
			found = 1;
			if (!u->no_decode_uri)
				sub = http_decode(sub, 0);
			res = u->callback(ser, u, sub.c_str(), method, params, headers);
		}
		pthread_rwlock_unlock(&uris_lock);
	}
	ast_variables_destroy(params);
	if (!found)
		ast_http_error(ser, 404, "Not Found", "The requested URL was not found on this server.");
	return res;
}

/* Reads, checks and answers one request: 0 to await the next on the
 * connection, -1 to close it. */
static int serve_request(struct ast_tcptls_session_instance *ser, const struct http_conf *conf)
{
	struct http_worker *w = http_worker_of(ser);
	std::string line = http_gets(ser, HTTP_LINE_MAX);
	if (line.empty())
		return -1;
	w->answered = w->has_body = w->body_read = 0;
	w->body_length = 0;
	w->close = 1; /* until the head has come whole */
	if (!whole_line(ser, line, "Request line too long"))
		return -1;
	/* The method is the first word, the target the second; what follows
	 * is not read, as the real server does not read it. */
	std::string rest = trim_start(line);
	size_t sp = rest.find_first_of(" \t\r\n");
	std::string word = rest.substr(0, sp);
	std::string target = sp == std::string::npos ? std::string() : trim_start(rest.substr(sp));
	target = target.substr(0, target.find_first_of(" \t\r\n"));
	if (target.empty()) {
		ast_http_error(ser, 400, "Bad Request", "Invalid Request");
		return -1;
	}
	struct ast_variable *headers = NULL;
	int res = read_headers(ser, &headers);
	const char *encoding = res ? NULL : header_value(headers, "Transfer-Encoding");
	if (encoding && strcasecmp(encoding, "identity") && strcasecmp(encoding, "chunked")) {
		ast_http_error(ser, 501, "Unimplemented", "Unsupported Transfer-Encoding.");
		res = -1;
	}
	if (!res)
		res = announce_body(ser, headers) || handle(ser, conf, target, method_of(word), headers) || w->close
				? -1
				: 0;
	ast_variables_destroy(headers);
	return res;
}

void http_serve(struct ast_tcptls_session_instance *ser, const struct http_conf *conf)
{
	struct http_worker *w = http_worker_of(ser);
	w->inactivity_ms = conf->inactivity_ms;
	w->keep_alive_ms = conf->keep_alive_ms;
	/* The first request may take as long as a kept connection's, and no
	 * less than 10 s, as the real server allows it. */
	int first_ms = conf->keep_alive_ms > 0 ? conf->keep_alive_ms : conf->inactivity_ms;
	w->deadline_us = host_mono_us() + (int64_t)(first_ms < 10000 ? 10000 : first_ms) * 1000;
	while (!serve_request(ser, conf) && w->keep_alive_ms > 0 && http_await_request(ser))
		;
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
		/* The body the handler left goes first: the connection closes
		 * after the answer when it did not come whole. */
		if (w->keep_alive_ms <= 0 || http_body_discard(ser))
			w->close = 1;
		char date[64];
		struct timeval now = ast_tvnow();
		struct tm tm;
		time_t secs = now.tv_sec;
		strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&secs, &tm));
		/* The real server's order of lines; its error pages keep their
		 * body for a HEAD. */
		std::string head = "HTTP/1.1 " + std::to_string(status_code) + " " +
				(status_title ? status_title : "OK") +
				"\r\nServer: " HTTP_SERVER_NAME "\r\nDate: " + date + "\r\n" +
				(w->close ? "Connection: close\r\n" : "") +
				(static_content ? "" : "Cache-Control: no-cache, no-store\r\n") +
				(http_header ? std::string(ast_str_buffer(http_header), ast_str_strlen(http_header))
					     : std::string()) +
				"Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
		w->answered = 1;
		write_all(ser, head.data(), head.size());
		if (method != AST_HTTP_HEAD || status_code >= 400)
			write_all(ser, body.data(), body.size());
	}
	ast_free(http_header);
	ast_free(out);
}

/* text with the characters of markup as entities, as the real server's
 * error pages show it. */
static std::string xml_escape(const char *text)
{
	std::string out;
	for (const char *c = text; *c; c++)
		switch (*c) {
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '&':
			out += "&amp;";
			break;
		case '"':
			out += "&quot;";
			break;
		case '\'':
			out += "&apos;";
			break;
		default:
			out += *c;
		}
	return out;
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
			"%s</title>\r\n</head><body>\r\n<h1>%s</h1>\r\n<p>%s</p>\r\n<hr />\r\n<address>%s</address>\r\n"
			"</body></html>\r\n",
			status, title, title, text ? xml_escape(text).c_str() : "", HTTP_SERVER_NAME);
	ast_http_send(ser, AST_HTTP_UNKNOWN, status, title, header, out, 0, 0);
}

/* One Cookie header's cookies, each "name=value" with blanks around both
 * and a value's quotes taken off, one with an empty name or value left
 * out; last first, as the real server lists them. */
static struct ast_variable *parse_cookies(const std::string &text)
{
	struct ast_variable *cookies = NULL;
	size_t start = 0;
	while (start <= text.size()) {
		size_t semi = text.find(';', start);
		if (semi == std::string::npos)
			semi = text.size();
		std::string pair = text.substr(start, semi - start);
		start = semi + 1;
		size_t eq = pair.find('=');
		if (eq == std::string::npos || !eq || eq + 1 == pair.size())
			continue;
		std::string name = trim_end(trim_start(pair.substr(0, eq)));
		std::string value = trim_end(trim_start(pair.substr(eq + 1)));
		if (!value.empty() && value.front() == '"' && value.back() == '"')
			value = value.size() > 1 ? value.substr(1, value.size() - 2) : std::string();
		if (name.empty() || value.empty())
			continue;
		struct ast_variable *v = ast_variable_new(name.c_str(), value.c_str(), "");
		if (v) {
			v->next = cookies;
			cookies = v;
		}
	}
	return cookies;
}

/* The real server reads the last Cookie header only. */
struct ast_variable *ast_http_get_cookies(struct ast_variable *headers)
{
	struct ast_variable *cookies = NULL;
	for (struct ast_variable *h = headers; h; h = h->next)
		if (!strcasecmp(h->name, "Cookie")) {
			ast_variables_destroy(cookies);
			cookies = parse_cookies(h->value);
		}
	return cookies;
}
}
