/* Host mutexes and threads. Mutexes are recursive: a module may take a
 * lock it already holds. Each records where it was last taken. */
#include "core/host_api.h"
#include "core/core.h"

static void track_taken(ast_mutex_t *t, const char *filename, int lineno, const char *func, const char *name)
{
	if (!t->tracking)
		return;
	t->track.file = filename;
	t->track.lineno = lineno;
	t->track.func = func;
	t->track.name = name;
	t->track.thread = pthread_self();
	t->track.reentrancy++;
}

extern "C" {

int __ast_pthread_mutex_init(int tracking, const char *filename, int lineno, const char *func, const char *mutex_name,
		ast_mutex_t *t)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	int res = pthread_mutex_init(&t->mutex, &attr);
	pthread_mutexattr_destroy(&attr);
	memset(&t->track, 0, sizeof(t->track));
	t->tracking = tracking ? 1 : 0;
	if (res)
		ast_log(__LOG_ERROR, filename, lineno, func, "Error initializing mutex '%s': %s\n", mutex_name,
				strerror(res));
	return res;
}

int __ast_pthread_mutex_destroy(
		const char *filename, int lineno, const char *func, const char *mutex_name, ast_mutex_t *t)
{
	int res = pthread_mutex_destroy(&t->mutex);
	if (res)
		ast_log(__LOG_ERROR, filename, lineno, func, "Error destroying mutex %s: %s\n", mutex_name,
				strerror(res));
	return res;
}

int __ast_pthread_mutex_lock(const char *filename, int lineno, const char *func, const char *mutex_name, ast_mutex_t *t)
{
	int res = pthread_mutex_lock(&t->mutex);
	if (res)
		ast_log(__LOG_ERROR, filename, lineno, func, "Error obtaining mutex: %s\n", strerror(res));
	else
		track_taken(t, filename, lineno, func, mutex_name);
	return res;
}

int __ast_pthread_mutex_trylock(
		const char *filename, int lineno, const char *func, const char *mutex_name, ast_mutex_t *t)
{
	int res = pthread_mutex_trylock(&t->mutex);
	if (!res)
		track_taken(t, filename, lineno, func, mutex_name);
	return res;
}

int __ast_pthread_mutex_unlock(
		const char *filename, int lineno, const char *func, const char *mutex_name, ast_mutex_t *t)
{
	if (t->tracking && t->track.reentrancy > 0)
		t->track.reentrancy--;
	int res = pthread_mutex_unlock(&t->mutex);
	if (res)
		ast_log(__LOG_ERROR, filename, lineno, func, "Error releasing mutex %s: %s\n", mutex_name,
				strerror(res));
	return res;
}

size_t ast_background_stacksize(void)
{
	/* Sanitizers grow every frame; a driver thread that runs the codec
	 * would overflow the plain size. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	return 4 * 1024 * 1024;
#else
	return 1024 * 1024;
#endif
}

static int create_thread(pthread_t *thread, pthread_attr_t *attr, void *(*start_routine)(void *), void *data,
		size_t stacksize, int detached, const char *file, const char *caller, int line, const char *start_fn)
{
	pthread_attr_t local;
	if (!attr) {
		pthread_attr_init(&local);
		attr = &local;
	}
	if (!stacksize)
		stacksize = 2 * ast_background_stacksize();
	int res = pthread_attr_setstacksize(attr, stacksize);
	if (!res && detached)
		res = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
	if (!res)
		res = pthread_create(thread, attr, start_routine, data);
	if (attr == &local)
		pthread_attr_destroy(&local);
	if (res)
		ast_log(__LOG_WARNING, file, line, caller, "Unable to start thread %s: %s\n", start_fn, strerror(res));
	return res;
}

int ast_pthread_create_stack(pthread_t *thread, pthread_attr_t *attr, void *(*start_routine)(void *), void *data,
		size_t stacksize, const char *file, const char *caller, int line, const char *start_fn)
{
	return create_thread(thread, attr, start_routine, data, stacksize, 0, file, caller, line, start_fn);
}

int ast_pthread_create_detached_stack(pthread_t *thread, pthread_attr_t *attr, void *(*start_routine)(void *),
		void *data, size_t stacksize, const char *file, const char *caller, int line, const char *start_fn)
{
	return create_thread(thread, attr, start_routine, data, stacksize, 1, file, caller, line, start_fn);
}
}
