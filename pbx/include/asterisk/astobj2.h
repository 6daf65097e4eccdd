/* Host reference-counted objects. Every object carries its count and a
 * recursive lock in a hidden header in front of the pointer handed out. */
#ifndef ASTERISK_ASTOBJ2_H
#define ASTERISK_ASTOBJ2_H

typedef void (*ao2_destructor_fn)(void *vdoomed);

enum ao2_alloc_opts {
	AO2_ALLOC_OPT_LOCK_MUTEX = (0 << 0),
	AO2_ALLOC_OPT_LOCK_RWLOCK = (1 << 0),
	AO2_ALLOC_OPT_LOCK_NOLOCK = (2 << 0),
	AO2_ALLOC_OPT_LOCK_OBJ = (3 << 0),
	AO2_ALLOC_OPT_LOCK_MASK = (3 << 0),
	AO2_ALLOC_OPT_NO_REF_DEBUG = (1 << 2),
};

enum ao2_lock_req {
	AO2_LOCK_REQ_MUTEX,
	AO2_LOCK_REQ_RDLOCK,
	AO2_LOCK_REQ_WRLOCK,
};

void *__ao2_alloc(size_t data_size, ao2_destructor_fn destructor_fn, unsigned int options, const char *tag,
		const char *file, int line, const char *func);
/* Adds delta to the count and returns the count before the change, or -1
 * for a null or foreign pointer. The object is destroyed at 0. */
int __ao2_ref(void *o, int delta, const char *tag, const char *file, int line, const char *func);
/* Drops one reference; a null pointer is ignored. */
void __ao2_cleanup_debug(void *obj, const char *tag, const char *file, int line, const char *function);
void __ao2_cleanup(void *obj);
int __ao2_lock(void *a, enum ao2_lock_req lock_how, const char *file, const char *func, int line, const char *var);
int __ao2_trylock(void *a, enum ao2_lock_req lock_how, const char *file, const char *func, int line, const char *var);
int __ao2_unlock(void *a, const char *file, const char *func, int line, const char *var);

#define ao2_alloc(data_size, destructor_fn) \
	__ao2_alloc((data_size), (destructor_fn), AO2_ALLOC_OPT_LOCK_MUTEX, "", __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ao2_alloc_options(data_size, destructor_fn, options) \
	__ao2_alloc((data_size), (destructor_fn), (options), "", __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ao2_t_ref(o, delta, tag) __ao2_ref((o), (delta), (tag), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ao2_ref(o, delta) __ao2_ref((o), (delta), "", __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ao2_t_cleanup(obj, tag) __ao2_cleanup_debug((obj), (tag), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ao2_cleanup(obj) __ao2_cleanup_debug((obj), "", __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define ao2_bump(obj)                                  \
	({                                             \
		typeof(obj) __obj_##__LINE__ = (obj);  \
		if (__obj_##__LINE__)                  \
			ao2_ref(__obj_##__LINE__, +1); \
		(__obj_##__LINE__);                    \
	})
#define ao2_lock(a) __ao2_lock((a), AO2_LOCK_REQ_MUTEX, __FILE__, __PRETTY_FUNCTION__, __LINE__, #a)
#define ao2_trylock(a) __ao2_trylock((a), AO2_LOCK_REQ_MUTEX, __FILE__, __PRETTY_FUNCTION__, __LINE__, #a)
#define ao2_unlock(a) __ao2_unlock((a), __FILE__, __PRETTY_FUNCTION__, __LINE__, #a)

#endif
