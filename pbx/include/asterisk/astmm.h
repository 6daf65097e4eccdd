/* Host memory helpers. Every allocation carries the caller's place, so
 * the host can name it when something goes wrong. */
#ifndef ASTERISK_ASTMM_H
#define ASTERISK_ASTMM_H

#include <stddef.h>

void *__ast_calloc(size_t nmemb, size_t size, const char *file, int lineno, const char *func);
void *__ast_malloc(size_t size, const char *file, int lineno, const char *func);
void *__ast_realloc(void *ptr, size_t size, const char *file, int lineno, const char *func);
char *__ast_strdup(const char *s, const char *file, int lineno, const char *func);
void __ast_free(void *ptr, const char *file, int lineno, const char *func);
/* Releases memory that a C library call (not the host) allocated. */
void ast_std_free(void *ptr);

#define ast_calloc(nmemb, size) __ast_calloc((nmemb), (size), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_malloc(size) __ast_malloc((size), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_realloc(ptr, size) __ast_realloc((ptr), (size), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_strdup(s) __ast_strdup((s), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_free(ptr) __ast_free((ptr), __FILE__, __LINE__, __PRETTY_FUNCTION__)

#endif
