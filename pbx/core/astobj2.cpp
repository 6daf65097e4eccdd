/* Reference-counted objects: a hidden header in front of the user's data
 * holds the count, the destructor and a recursive lock. */
#include <atomic>
#include <new>

#include "core/host_api.h"

#define AO2_MAGIC 0xa570b123u

struct ao2_header {
	uint32_t magic;
	std::atomic<int> ref;
	ao2_destructor_fn destructor;
	pthread_mutex_t lock;
	alignas(16) unsigned char data[];
};

static struct ao2_header *header_of(void *user)
{
	if (!user)
		return NULL;
	struct ao2_header *h = (struct ao2_header *)((char *)user - offsetof(struct ao2_header, data));
	return h->magic == AO2_MAGIC ? h : NULL;
}

/* The object's header, or null (logged against the caller) when var does
 * not name a valid object. */
static struct ao2_header *lockable_header(void *a, const char *file, const char *func, int line, const char *var)
{
	struct ao2_header *h = header_of(a);
	if (!h)
		ast_log(__LOG_ERROR, file, line, func, "%s is not a valid ao2 object\n", var);
	return h;
}

extern "C" {

void *__ao2_alloc(size_t data_size, ao2_destructor_fn destructor_fn, unsigned int options, const char *tag,
		const char *file, int line, const char *func)
{
	(void)options;
	(void)tag;
	void *mem = calloc(1, sizeof(struct ao2_header) + data_size);
	if (!mem) {
		ast_log(__LOG_ERROR, file, line, func, "Memory Allocation Failure in function %s at line %d of %s\n",
				func, line, file);
		return NULL;
	}
	struct ao2_header *h = new (mem) ao2_header;
	h->magic = AO2_MAGIC;
	h->ref.store(1);
	h->destructor = destructor_fn;
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&h->lock, &attr);
	pthread_mutexattr_destroy(&attr);
	return h->data;
}

int __ao2_ref(void *o, int delta, const char *tag, const char *file, int line, const char *func)
{
	(void)tag;
	struct ao2_header *h = header_of(o);
	if (!h) {
		if (o)
			ast_log(__LOG_ERROR, file, line, func, "user_data is not a valid ao2 object\n");
		return -1;
	}
	int old = h->ref.fetch_add(delta);
	if (old + delta < 0)
		ast_log(__LOG_ERROR, file, line, func, "Invalid refcount %d on ao2 object %p\n", old + delta, o);
	if (old + delta != 0)
		return old;
	if (h->destructor)
		h->destructor(o);
	pthread_mutex_destroy(&h->lock);
	h->magic = 0;
	h->~ao2_header();
	free(h);
	return old;
}

void __ao2_cleanup_debug(void *obj, const char *tag, const char *file, int line, const char *function)
{
	if (obj)
		__ao2_ref(obj, -1, tag, file, line, function);
}

void __ao2_cleanup(void *obj)
{
	if (obj)
		__ao2_ref(obj, -1, "", __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

int __ao2_lock(void *a, enum ao2_lock_req lock_how, const char *file, const char *func, int line, const char *var)
{
	(void)lock_how;
	struct ao2_header *h = lockable_header(a, file, func, line, var);
	return h ? pthread_mutex_lock(&h->lock) : -1;
}

int __ao2_trylock(void *a, enum ao2_lock_req lock_how, const char *file, const char *func, int line, const char *var)
{
	(void)lock_how;
	struct ao2_header *h = lockable_header(a, file, func, line, var);
	return h ? pthread_mutex_trylock(&h->lock) : -1;
}

int __ao2_unlock(void *a, const char *file, const char *func, int line, const char *var)
{
	struct ao2_header *h = lockable_header(a, file, func, line, var);
	return h ? pthread_mutex_unlock(&h->lock) : -1;
}
}
