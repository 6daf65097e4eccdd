/* Host memory helpers. Every allocation carries the caller's place, so
 * the host can name it when something goes wrong.
 *
 * A unit chooses what the C library's allocators mean to it by defining
 * ASTMM_LIBC before the first host header:
 *   ASTMM_BLOCK (the default) - malloc, calloc, realloc, free, strdup,
 *     strndup, asprintf and vasprintf do not compile, so that nothing in a
 *     module allocates past the host;
 *   ASTMM_REDIRECT - they become the host's allocators;
 *   ASTMM_IGNORE - they stay the C library's. */
#ifndef ASTERISK_ASTMM_H
#define ASTERISK_ASTMM_H

#define ASTMM_BLOCK 0
#define ASTMM_REDIRECT 1
#define ASTMM_IGNORE 2

#ifndef ASTMM_LIBC
#define ASTMM_LIBC ASTMM_BLOCK
#endif

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The C library's allocators under names no mode touches: for memory that
 * code outside the host (a library) allocates or frees. */
void *ast_std_malloc(size_t size) __attribute__((malloc));
void *ast_std_calloc(size_t nmemb, size_t size) __attribute__((malloc));
void *ast_std_realloc(void *ptr, size_t size);
void ast_std_free(void *ptr);
/* ast_free as a function, for where a pointer to a function is needed. */
void ast_free_ptr(void *ptr);

void *__ast_calloc(size_t nmemb, size_t size, const char *file, int lineno, const char *func) __attribute__((malloc));
void *__ast_malloc(size_t size, const char *file, int lineno, const char *func) __attribute__((malloc));
void *__ast_realloc(void *ptr, size_t size, const char *file, int lineno, const char *func);
char *__ast_strdup(const char *s, const char *file, int lineno, const char *func) __attribute__((malloc));
char *__ast_strndup(const char *s, size_t n, const char *file, int lineno, const char *func) __attribute__((malloc));
int __ast_asprintf(const char *file, int lineno, const char *func, char **strp, const char *format, ...)
		__attribute__((format(printf, 5, 6)));
int __ast_vasprintf(char **strp, const char *format, va_list ap, const char *file, int lineno, const char *func)
		__attribute__((format(printf, 2, 0)));
void __ast_free(void *ptr, const char *file, int lineno, const char *func);

/* The allocators that ASTMM_REDIRECT puts in place of the C library's. */
void *__ast_repl_calloc(size_t nmemb, size_t size, const char *file, int lineno, const char *func)
		__attribute__((malloc));
void *__ast_repl_malloc(size_t size, const char *file, int lineno, const char *func) __attribute__((malloc));
void *__ast_repl_realloc(void *ptr, size_t size, const char *file, int lineno, const char *func);
char *__ast_repl_strdup(const char *s, const char *file, int lineno, const char *func) __attribute__((malloc));
char *__ast_repl_strndup(const char *s, size_t n, const char *file, int lineno, const char *func)
		__attribute__((malloc));
int __ast_repl_asprintf(const char *file, int lineno, const char *func, char **strp, const char *format, ...)
		__attribute__((format(printf, 5, 6)));
int __ast_repl_vasprintf(char **strp, const char *format, va_list ap, const char *file, int lineno, const char *func)
		__attribute__((format(printf, 2, 0)));

#if ASTMM_LIBC == ASTMM_IGNORE
/* The C library's allocators stay as they are. */
#else

#undef malloc
#undef calloc
#undef realloc
#undef strdup
#undef strndup
#undef asprintf
#undef vasprintf
#undef free

#if ASTMM_LIBC == ASTMM_REDIRECT

#define calloc(a, b) __ast_repl_calloc(a, b, __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define malloc(a) __ast_repl_malloc(a, __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define free(a) __ast_free(a, __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define realloc(a, b) __ast_repl_realloc(a, b, __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define strdup(a) __ast_repl_strdup(a, __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define strndup(a, b) __ast_repl_strndup(a, b, __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define asprintf(strp, format, args...) __ast_repl_asprintf(__FILE__, __LINE__, __PRETTY_FUNCTION__, strp, format, args)
#define vasprintf(strp, format, ap) __ast_repl_vasprintf(strp, format, ap, __FILE__, __LINE__, __PRETTY_FUNCTION__)

#elif ASTMM_LIBC == ASTMM_BLOCK

/* Each names an identifier that is declared nowhere, so the compiler's
 * message says what to use instead. */
#define calloc(a, b) Do_not_use_calloc__use_ast_calloc->fail(a, b)
#define malloc(a) Do_not_use_malloc__use_ast_malloc->fail(a)
#define free(a) Do_not_use_free__use_ast_free_or_ast_std_free_for_remotely_allocated_memory->fail(a)
#define realloc(a, b) Do_not_use_realloc__use_ast_realloc->fail(a, b)
#define strdup(a) Do_not_use_strdup__use_ast_strdup->fail(a)
#define strndup(a, b) Do_not_use_strndup__use_ast_strndup->fail(a, b)
#define asprintf(a, b, c...) Do_not_use_asprintf__use_ast_asprintf->fail(a, b, c)
#define vasprintf(a, b, c) Do_not_use_vasprintf__use_ast_vasprintf->fail(a, b, c)

#else
#error "Unacceptable value for the macro ASTMM_LIBC"
#endif

#endif

#define ast_calloc(nmemb, size) __ast_calloc((nmemb), (size), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_malloc(size) __ast_malloc((size), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_realloc(ptr, size) __ast_realloc((ptr), (size), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_strdup(s) __ast_strdup((s), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_strndup(s, n) __ast_strndup((s), (n), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_asprintf(ret, fmt, ...) __ast_asprintf(__FILE__, __LINE__, __PRETTY_FUNCTION__, (ret), (fmt), __VA_ARGS__)
#define ast_vasprintf(ret, fmt, ap) __ast_vasprintf((ret), (fmt), (ap), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ast_free(ptr) __ast_free((ptr), __FILE__, __LINE__, __PRETTY_FUNCTION__)

/* Stack memory; the result is a void pointer, as alloca's is. */
#define ast_alloca(size) __builtin_alloca(size)

/* A copy of s on the caller's stack, freed when the caller returns. */
#define ast_strdupa(s)                                         \
	(__extension__({                                       \
		const char *__old = (s);                       \
		size_t __len = strlen(__old) + 1;              \
		char *__new = (char *)__builtin_alloca(__len); \
		memcpy(__new, __old, __len);                   \
		__new;                                         \
	}))

#endif
