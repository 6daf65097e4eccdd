/* Host mutexes: recursive, and tracked, so the host knows which place last
 * took each lock (file, line, function and the lock's text as written). */
#ifndef ASTERISK_LOCK_H
#define ASTERISK_LOCK_H

#include <pthread.h>

/* Where a mutex was last taken; written only by the thread that holds it. */
struct ast_lock_track {
	/* The lock macros pass literals for the file, function and name, so keeping bare pointers is
	   enough while the calling code stays loaded. */
	const char *file;
	int lineno;
	const char *func;
	const char *name;
	/* Meaningful only while reentrancy is above 0, since pthread_t has no portable value for "no
	   thread". */
	pthread_t thread;
	/* Depth of nested locking by the holder: 1 after the first lock, 2 after a second, and back to
	   0 when fully released. */
	int reentrancy;
};

struct ast_mutex_info {
	pthread_mutex_t mutex;
	struct ast_lock_track track;
	unsigned int tracking : 1;
};

typedef struct ast_mutex_info ast_mutex_t;

/* Filled by position: the mutex, the six track members, then tracking. Reordering either struct
   means changing this too. */
#define AST_MUTEX_INIT_VALUE                                                             \
	{                                                                                \
		PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, { NULL, 0, NULL, NULL, 0, 0 }, 1 \
	}

/* Initialized statically, so it can be locked without ast_mutex_init. */
#define AST_MUTEX_DEFINE_STATIC(mutex) static ast_mutex_t mutex = AST_MUTEX_INIT_VALUE

int __ast_pthread_mutex_init(int tracking, const char *filename, int lineno, const char *func, const char *mutex_name,
		ast_mutex_t *t);
int __ast_pthread_mutex_destroy(
		const char *filename, int lineno, const char *func, const char *mutex_name, ast_mutex_t *t);
int __ast_pthread_mutex_lock(
		const char *filename, int lineno, const char *func, const char *mutex_name, ast_mutex_t *t);
/* Returns nonzero instead of waiting when another thread holds the mutex; unlock only after a 0. */
int __ast_pthread_mutex_trylock(
		const char *filename, int lineno, const char *func, const char *mutex_name, ast_mutex_t *t);
int __ast_pthread_mutex_unlock(
		const char *filename, int lineno, const char *func, const char *mutex_name, ast_mutex_t *t);

/* Takes a pointer, and its text as written becomes the name, such as "&lock". */
#define ast_mutex_init(pmutex) __ast_pthread_mutex_init(1, __FILE__, __LINE__, __PRETTY_FUNCTION__, #pmutex, pmutex)
#define ast_mutex_init_notracking(pmutex) \
	__ast_pthread_mutex_init(0, __FILE__, __LINE__, __PRETTY_FUNCTION__, #pmutex, pmutex)
#define ast_mutex_destroy(a) __ast_pthread_mutex_destroy(__FILE__, __LINE__, __PRETTY_FUNCTION__, #a, a)
#define ast_mutex_lock(a) __ast_pthread_mutex_lock(__FILE__, __LINE__, __PRETTY_FUNCTION__, #a, a)
#define ast_mutex_unlock(a) __ast_pthread_mutex_unlock(__FILE__, __LINE__, __PRETTY_FUNCTION__, #a, a)
#define ast_mutex_trylock(a) __ast_pthread_mutex_trylock(__FILE__, __LINE__, __PRETTY_FUNCTION__, #a, a)

#endif
