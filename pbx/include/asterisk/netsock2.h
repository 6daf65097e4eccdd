/* Socket addresses as the PBX hands them to modules: an address of either
 * family with its length, and its text. */
#ifndef ASTERISK_NETSOCK2_H
#define ASTERISK_NETSOCK2_H

#include <sys/socket.h>

struct ast_sockaddr {
	struct sockaddr_storage ss;
	socklen_t len;
};

#define AST_SOCKADDR_STR_ADDR (1 << 0)
#define AST_SOCKADDR_STR_PORT (1 << 1)
#define AST_SOCKADDR_STR_BRACKETS (1 << 2)
#define AST_SOCKADDR_STR_HOST (AST_SOCKADDR_STR_ADDR | AST_SOCKADDR_STR_BRACKETS)
#define AST_SOCKADDR_STR_DEFAULT (AST_SOCKADDR_STR_ADDR | AST_SOCKADDR_STR_PORT)

/* The address as text in the form format asks for, in a buffer of the
 * calling thread's that the next call overwrites; "(null)" for a null or
 * empty address. An IPv4 address mapped into IPv6 is written as IPv4. */
char *ast_sockaddr_stringify_fmt(const struct ast_sockaddr *addr, int format);

static inline char *ast_sockaddr_stringify_addr(const struct ast_sockaddr *addr)
{
	return ast_sockaddr_stringify_fmt(addr, AST_SOCKADDR_STR_ADDR);
}

#endif
