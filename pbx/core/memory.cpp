/* Host memory helpers. Failures are logged with the caller's place, which
 * is why every helper takes it. The host has one allocator, the C
 * library's, so the redirected forms are the same helpers. */
#include "core/host_api.h"

static void report_failure(const char *file, int lineno, const char *func)
{
	ast_log(__LOG_ERROR, file, lineno, func, "Memory Allocation Failure in function %s at line %d of %s\n", func,
			lineno, file);
}

static int report_vasprintf(char **strp, const char *format, va_list ap, const char *file, int lineno, const char *func)
{
	int len = vasprintf(strp, format, ap);
	if (len < 0) {
		*strp = NULL;
		report_failure(file, lineno, func);
	}
	return len;
}

extern "C" {

void *__ast_calloc(size_t nmemb, size_t size, const char *file, int lineno, const char *func)
{
	void *p = calloc(nmemb, size);
	if (!p)
		report_failure(file, lineno, func);
	return p;
}

void *__ast_malloc(size_t size, const char *file, int lineno, const char *func)
{
	void *p = malloc(size);
	if (!p)
		report_failure(file, lineno, func);
	return p;
}

void *__ast_realloc(void *ptr, size_t size, const char *file, int lineno, const char *func)
{
	void *p = realloc(ptr, size);
	if (!p && size)
		report_failure(file, lineno, func);
	return p;
}

char *__ast_strdup(const char *s, const char *file, int lineno, const char *func)
{
	if (!s)
		return NULL;
	char *p = strdup(s);
	if (!p)
		report_failure(file, lineno, func);
	return p;
}

char *__ast_strndup(const char *s, size_t n, const char *file, int lineno, const char *func)
{
	if (!s)
		return NULL;
	char *p = strndup(s, n);
	if (!p)
		report_failure(file, lineno, func);
	return p;
}

int __ast_asprintf(const char *file, int lineno, const char *func, char **strp, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int len = report_vasprintf(strp, format, ap, file, lineno, func);
	va_end(ap);
	return len;
}

int __ast_vasprintf(char **strp, const char *format, va_list ap, const char *file, int lineno, const char *func)
{
	return report_vasprintf(strp, format, ap, file, lineno, func);
}

void __ast_free(void *ptr, const char *, int, const char *)
{
	free(ptr);
}

void *__ast_repl_calloc(size_t nmemb, size_t size, const char *file, int lineno, const char *func)
{
	return __ast_calloc(nmemb, size, file, lineno, func);
}

void *__ast_repl_malloc(size_t size, const char *file, int lineno, const char *func)
{
	return __ast_malloc(size, file, lineno, func);
}

void *__ast_repl_realloc(void *ptr, size_t size, const char *file, int lineno, const char *func)
{
	return __ast_realloc(ptr, size, file, lineno, func);
}

char *__ast_repl_strdup(const char *s, const char *file, int lineno, const char *func)
{
	return __ast_strdup(s, file, lineno, func);
}

char *__ast_repl_strndup(const char *s, size_t n, const char *file, int lineno, const char *func)
{
	return __ast_strndup(s, n, file, lineno, func);
}

int __ast_repl_asprintf(const char *file, int lineno, const char *func, char **strp, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int len = report_vasprintf(strp, format, ap, file, lineno, func);
	va_end(ap);
	return len;
}

int __ast_repl_vasprintf(char **strp, const char *format, va_list ap, const char *file, int lineno, const char *func)
{
	return report_vasprintf(strp, format, ap, file, lineno, func);
}

void *ast_std_malloc(size_t size)
{
	return malloc(size);
}

void *ast_std_calloc(size_t nmemb, size_t size)
{
	return calloc(nmemb, size);
}

void *ast_std_realloc(void *ptr, size_t size)
{
	return realloc(ptr, size);
}

void ast_std_free(void *ptr)
{
	free(ptr);
}

void ast_free_ptr(void *ptr)
{
	free(ptr);
}
}
