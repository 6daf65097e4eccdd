/* Format capability sets: reference-counted ordered lists of formats, each
 * with its framing (ms per frame, 0 = the format's default). */
#ifndef ASTERISK_FORMAT_CAP_H
#define ASTERISK_FORMAT_CAP_H

#include "asterisk/format.h"
#include "asterisk/strings.h"

struct ast_format_cap;

enum ast_format_cap_flags {
	AST_FORMAT_CAP_FLAG_DEFAULT = 0,
};

/* Room for ast_format_cap_get_names in an ast_str_alloca buffer. */
#define AST_FORMAT_CAP_NAMES_LEN 384

/* A new empty set with one reference, or null. */
struct ast_format_cap *__ast_format_cap_alloc(
		enum ast_format_cap_flags flags, const char *tag, const char *file, int line, const char *func);
#define ast_format_cap_alloc(flags) \
	__ast_format_cap_alloc((flags), "ast_format_cap_alloc", __FILE__, __LINE__, __PRETTY_FUNCTION__)

/* Adds format (taking a reference) unless it is already there. 0, or -1
 * when memory ran out. */
int __ast_format_cap_append(struct ast_format_cap *cap, struct ast_format *format, unsigned int framing,
		const char *tag, const char *file, int line, const char *func);
#define ast_format_cap_append(cap, format, framing) \
	__ast_format_cap_append(                    \
			(cap), (format), (framing), "ast_format_cap_append", __FILE__, __LINE__, __PRETTY_FUNCTION__)

size_t ast_format_cap_count(const struct ast_format_cap *cap);
/* The format at position (new reference), or null past the end. */
struct ast_format *ast_format_cap_get_format(const struct ast_format_cap *cap, int position);
/* 1 when the two sets share at least one format, else 0. */
int ast_format_cap_iscompatible(const struct ast_format_cap *cap1, const struct ast_format_cap *cap2);
enum ast_format_cmp_res ast_format_cap_iscompatible_format(
		const struct ast_format_cap *cap, const struct ast_format *format);
/* Writes "(name|name...)" or "(nothing)" into *buf and returns its text. */
const char *ast_format_cap_get_names(const struct ast_format_cap *cap, struct ast_str **buf);

#endif
