/* Host string helpers: truth values and the length-carrying ast_str. */
#ifndef ASTERISK_STRINGS_H
#define ASTERISK_STRINGS_H

#include <stddef.h>
#include <sys/types.h>

#include "asterisk/astmm.h"

/* -1 for "yes", "true", "y", "t", "1" and "on" in any letter case; 0 for
 * anything else, a null pointer included. */
int ast_true(const char *val);
/* -1 for "no", "false", "n", "f", "0" and "off" in any letter case. */
int ast_false(const char *val);

static inline int ast_strlen_zero(const char *s)
{
	return !s || *s == '\0';
}

/* Copies at most size - 1 bytes and always terminates dst. */
void ast_copy_string(char *dst, const char *src, size_t size);

struct ast_threadstorage;

/* A text with its capacity and used length; made on the stack with
 * ast_str_alloca (it cannot grow there) or on the heap with ast_str_create. */
struct ast_str {
	size_t __AST_STR_LEN;
	struct ast_threadstorage *__AST_STR_TS;
	size_t __AST_STR_USED;
	char __AST_STR_STR[0];
};

/* Storage marker of a text that lives on the stack. */
#define DS_ALLOCA ((struct ast_threadstorage *)1)
#define DS_MALLOC ((struct ast_threadstorage *)2)

/* The pointer is assigned from ast_alloca's void pointer without a cast, as
 * C allows; a C++ unit cannot use this macro and makes its text with
 * ast_str_create instead. */
#define ast_str_alloca(init_len)                                                 \
	({                                                                       \
		struct ast_str *__ast_str_buf;                                   \
		__ast_str_buf = ast_alloca(sizeof(*__ast_str_buf) + (init_len)); \
		__ast_str_buf->__AST_STR_LEN = (init_len);                       \
		__ast_str_buf->__AST_STR_USED = 0;                               \
		__ast_str_buf->__AST_STR_TS = DS_ALLOCA;                         \
		__ast_str_buf->__AST_STR_STR[0] = '\0';                          \
		(__ast_str_buf);                                                 \
	})

/* A heap text of the given capacity, or null; release with ast_free. Made
 * here, so that the place of the allocation is the caller's. */
static inline struct ast_str *_ast_str_create(size_t init_len, const char *file, int lineno, const char *func)
{
	struct ast_str *buf = (struct ast_str *)__ast_calloc(1, sizeof(*buf) + init_len, file, lineno, func);

	if (!buf)
		return NULL;
	buf->__AST_STR_LEN = init_len;
	buf->__AST_STR_USED = 0;
	buf->__AST_STR_TS = DS_MALLOC;
	return buf;
}
#define ast_str_create(init_len) _ast_str_create((init_len), __FILE__, __LINE__, __PRETTY_FUNCTION__)

static inline char *ast_str_buffer(const struct ast_str *buf)
{
	return (char *)buf->__AST_STR_STR;
}

static inline size_t ast_str_strlen(const struct ast_str *buf)
{
	return buf->__AST_STR_USED;
}

static inline size_t ast_str_size(const struct ast_str *buf)
{
	return buf->__AST_STR_LEN;
}

static inline void ast_str_reset(struct ast_str *buf)
{
	if (buf->__AST_STR_LEN)
		buf->__AST_STR_STR[0] = '\0';
	buf->__AST_STR_USED = 0;
}

/* Replace (set) or extend (append) the text in printf style. A heap text
 * grows; a stack text is cut at its capacity. Returns the resulting length,
 * or -1 when growing failed. */
int ast_str_set(struct ast_str **buf, ssize_t max_len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int ast_str_append(struct ast_str **buf, ssize_t max_len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#endif
