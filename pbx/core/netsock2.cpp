/* Socket addresses as text, in a buffer of each thread's own as the PBX
 * keeps it, so that a handler may log an address without freeing it. */
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include "core/host_api.h"

// Turns a socket address into numeric text, without name lookup, in a buffer that the same
// thread's next successful call overwrites. Two results must therefore not be used in one log
// line. A null or zero-length address gives "(null)"; a failed conversion or an unknown format
// gives an empty string.
extern "C" char *ast_sockaddr_stringify_fmt(const struct ast_sockaddr *addr, int format)
{
	static thread_local char text[NI_MAXHOST + NI_MAXSERV + 4];
	struct sockaddr_storage ss;
	socklen_t len;
	char host[NI_MAXHOST] = "";
	char port[NI_MAXSERV] = "";

	if (!addr || !addr->len)
		return (char *)"(null)";
	ss = addr->ss;
	len = addr->len;
	const struct sockaddr_in6 *six = (const struct sockaddr_in6 *)&addr->ss;
	// An IPv4 address mapped into IPv6 is rebuilt as plain IPv4, length included, so it prints as
	// a.b.c.d:5060 without brackets.
	if (ss.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
		struct sockaddr_in four = {};
		four.sin_family = AF_INET;
		four.sin_port = six->sin6_port;
		memcpy(&four.sin_addr, &six->sin6_addr.s6_addr[12], 4);
		memset(&ss, 0, sizeof(ss));
		memcpy(&ss, &four, sizeof(four));
		len = sizeof(four);
	}
	int e = getnameinfo((const struct sockaddr *)&ss, len, host, sizeof(host), port, sizeof(port),
			NI_NUMERICHOST | NI_NUMERICSERV);
	if (e) {
		ast_log(LOG_ERROR, "getnameinfo(): %s\n", gai_strerror(e));
		return (char *)"";
	}
	// Brackets keep the colons of an IPv6 address apart from the one before the port.
	int six_form = ss.ss_family == AF_INET6;
	switch (format) {
	case AST_SOCKADDR_STR_DEFAULT:
		snprintf(text, sizeof(text), six_form ? "[%s]:%s" : "%s:%s", host, port);
		break;
	case AST_SOCKADDR_STR_ADDR:
		snprintf(text, sizeof(text), "%s", host);
		break;
	case AST_SOCKADDR_STR_HOST:
		snprintf(text, sizeof(text), six_form ? "[%s]" : "%s", host);
		break;
	case AST_SOCKADDR_STR_PORT:
		snprintf(text, sizeof(text), "%s", port);
		break;
	default:
		ast_log(LOG_ERROR, "Invalid format\n");
		return (char *)"";
	}
	return text;
}
