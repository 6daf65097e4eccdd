/* Host memory helpers. Failures are logged with the caller's place, which
 * is why every helper takes it. */
#include "host_api.h"

extern "C" {

// The block comes back zeroed; on failure the caller still gets null after the log line and must
// check for it.
void *__ast_calloc(size_t nmemb, size_t size, const char *file, int lineno, const char *func)
{
	void *p = calloc(nmemb, size);
	if (!p)
		ast_log(__LOG_ERROR, file, lineno, func, "Memory Allocation Failure in function %s at line %d of %s\n",
				func, lineno, file);
	return p;
}

void *__ast_malloc(size_t size, const char *file, int lineno, const char *func)
{
	void *p = malloc(size);
	if (!p)
		ast_log(__LOG_ERROR, file, lineno, func, "Memory Allocation Failure in function %s at line %d of %s\n",
				func, lineno, file);
	return p;
}

// When this fails for a nonzero size, the old block stays valid and still belongs to the caller,
// so keep ptr until the result is checked.
void *__ast_realloc(void *ptr, size_t size, const char *file, int lineno, const char *func)
{
	void *p = realloc(ptr, size);
	// A null result for size 0 is not logged, since realloc may return null there without having
	// run out of memory.
	if (!p && size)
		ast_log(__LOG_ERROR, file, lineno, func, "Memory Allocation Failure in function %s at line %d of %s\n",
				func, lineno, file);
	return p;
}

char *__ast_strdup(const char *s, const char *file, int lineno, const char *func)
{
	// Null in gives null out with no log line, so a null result alone does not prove an allocation
	// failure.
	if (!s)
		return NULL;
	char *p = strdup(s);
	if (!p)
		ast_log(__LOG_ERROR, file, lineno, func, "Memory Allocation Failure in function %s at line %d of %s\n",
				func, lineno, file);
	return p;
}

void __ast_free(void *ptr, const char *, int, const char *)
{
	free(ptr);
}

void ast_std_free(void *ptr)
{
	free(ptr);
}
}
