#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "slow_lookup.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int held;
static int answered;
static bool released;
static bool every;
static unsigned releases; /* lets go lookups held when it moves, even if held again at once */

static bool is_slow(const char *name)
{
	static const char suffix[] = ".slow.test";
	size_t len = name ? strlen(name) : 0;
	// sizeof counts the terminating NUL, so 10 characters are compared; a null name has length 0
	// and never matches.
	return len >= sizeof(suffix) - 1 && !strcmp(name + len - (sizeof(suffix) - 1), suffix);
}

/* Waits until the test lets lookups go; at once for a name that is not
 * slow while lookups of every name are not held. */
static void wait_released(bool slow)
{
	pthread_mutex_lock(&lock);
	if (slow || every) {
		unsigned seen = releases;
		held++;
		pthread_cond_broadcast(&changed);
		while (!released && releases == seen)
			pthread_cond_wait(&changed, &lock);
		held--;
		pthread_cond_broadcast(&changed);
	}
	pthread_mutex_unlock(&lock);
}

extern "C" int getaddrinfo(const char *name, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
	typedef int (*real_fn)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
	static real_fn real = (real_fn)dlsym(RTLD_NEXT, "getaddrinfo");
	bool slow = is_slow(name);
	int rc;

	wait_released(slow);
	if (slow) {
		*res = NULL;
		rc = EAI_NONAME;
	} else {
		rc = real(name, service, hints, res);
	}
	__atomic_add_fetch(&answered, 1, __ATOMIC_SEQ_CST);
	return rc;
}

int slow_lookup_answered(void)
{
	return __atomic_load_n(&answered, __ATOMIC_SEQ_CST);
}

int slow_lookup_held(void)
{
	pthread_mutex_lock(&lock);
	int n = held;
	pthread_mutex_unlock(&lock);
	return n;
}

bool slow_lookup_wait_held(int n, int timeout_ms)
{
	/* Polled: the host may move the clocks a timed wait would use. */
	for (int waited = 0; waited < timeout_ms; waited += 10) {
		if (slow_lookup_held() >= n)
			return true;
		usleep(10000);
	}
	return slow_lookup_held() >= n;
}

void slow_lookup_release(void)
{
	pthread_mutex_lock(&lock);
	released = true;
	every = false;
	releases++;
	pthread_cond_broadcast(&changed);
	pthread_mutex_unlock(&lock);
}

void slow_lookup_hold(void)
{
	// No broadcast is needed, since waiters only wait for the flag to become true.
	pthread_mutex_lock(&lock);
	released = false;
	pthread_mutex_unlock(&lock);
}

void slow_lookup_hold_every(void)
{
	pthread_mutex_lock(&lock);
	released = false;
	every = true;
	pthread_mutex_unlock(&lock);
}
