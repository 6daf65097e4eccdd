/* C library allocator calls (CALL_... names one, CALL_ALL every one) or the
 * host's own (CALL_HOST), under the ASTMM_LIBC mode the test defines, if any. */
#include "asterisk.h"

#include "asterisk/utils.h"

// Builds one function whose body is chosen by the CALL_ macros, so that a single allocator call or
// the whole set can be compiled on its own. The result is the last untyped block obtained, or NULL
// if none was requested or a formatting call failed.
void *use_allocators(const char *text, va_list ap);

void *use_allocators(const char *text, va_list ap)
{
	char *s = NULL;
	void *p = NULL;

#if defined(CALL_malloc) || defined(CALL_ALL)
	p = malloc(16);
#endif
#if defined(CALL_calloc) || defined(CALL_ALL)
	p = calloc(1, 16);
#endif
#if defined(CALL_realloc) || defined(CALL_ALL)
	p = realloc(p, 32);
#endif
#if defined(CALL_strdup) || defined(CALL_ALL)
	s = strdup(text);
#endif
#if defined(CALL_strndup) || defined(CALL_ALL)
	s = strndup(text, 4);
#endif
#if defined(CALL_asprintf) || defined(CALL_ALL)
	if (asprintf(&s, "%s", text) < 0)
		return NULL;
#endif
#if defined(CALL_vasprintf) || defined(CALL_ALL)
	// Here text serves as the format for ap, whereas asprintf above treats it as plain data.
	if (vasprintf(&s, text, ap) < 0)
		return NULL;
#endif
#if defined(CALL_free) || defined(CALL_ALL)
	free(s);
#endif
#if defined(CALL_HOST)
	p = ast_calloc(1, 16);
	p = ast_realloc(p, 32);
	ast_free(p);
	s = ast_strdup(text);
	ast_free(s);
	if (ast_asprintf(&s, "%s", text) < 0)
		return NULL;
	ast_free(s);
	if (ast_vasprintf(&s, text, ap) < 0)
		return NULL;
	ast_free(s);
	s = ast_strndup(text, 4);
	// Memory from ast_std_malloc has to go back through ast_std_free, not ast_free.
	ast_std_free(ast_std_malloc(4));
	p = ast_malloc(8);
#endif
	(void)s;
	(void)text;
	(void)ap;
	return p;
}
