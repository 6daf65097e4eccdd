/* Host utilities: flag words, background threads and the headers that the
 * host's utilities pull in with them. */
#ifndef ASTERISK_UTILS_H
#define ASTERISK_UTILS_H

#include <pthread.h>
#include <stddef.h>

#include "asterisk/lock.h"
#include "asterisk/logger.h"
#include "asterisk/strings.h"
#include "asterisk/time.h"

/* The number of elements of an array (not of a pointer). */
#define ARRAY_LEN(a) (size_t)(sizeof(a) / sizeof(0 [a]))

struct ast_flags {
	unsigned int flags;
};

#define ast_test_flag(p, flag) ((p)->flags & (flag))
#define ast_set_flag(p, flag) ((p)->flags |= (flag))
#define ast_clear_flag(p, flag) ((p)->flags &= ~(flag))

/* Stack size for threads that do no deep work of their own. */
size_t ast_background_stacksize(void);
#define AST_BACKGROUND_STACKSIZE ast_background_stacksize()

/* Starts a joinable thread with the given stack size (0: the host's
 * default). Returns 0 or the pthread error number. */
int ast_pthread_create_stack(pthread_t *thread, pthread_attr_t *attr, void *(*start_routine)(void *), void *data,
		size_t stacksize, const char *file, const char *caller, int line, const char *start_fn);
/* The same for a detached thread. */
int ast_pthread_create_detached_stack(pthread_t *thread, pthread_attr_t *attr, void *(*start_routine)(void *),
		void *data, size_t stacksize, const char *file, const char *caller, int line, const char *start_fn);

#define ast_pthread_create(a, b, c, d) ast_pthread_create_stack(a, b, c, d, 0, __FILE__, __FUNCTION__, __LINE__, #c)
#define ast_pthread_create_detached(a, b, c, d) \
	ast_pthread_create_detached_stack(a, b, c, d, 0, __FILE__, __FUNCTION__, __LINE__, #c)
#define ast_pthread_create_background(a, b, c, d) \
	ast_pthread_create_stack(a, b, c, d, AST_BACKGROUND_STACKSIZE, __FILE__, __FUNCTION__, __LINE__, #c)
#define ast_pthread_create_detached_background(a, b, c, d) \
	ast_pthread_create_detached_stack(a, b, c, d, AST_BACKGROUND_STACKSIZE, __FILE__, __FUNCTION__, __LINE__, #c)

#endif
