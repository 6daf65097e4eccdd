#include <atomic>
#include <netdb.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/lookup.h"
#include "core/zelk_pvt.h"

struct zelk_lookup {
	pthread_t thread;
	int fd; /* eventfd, written by the thread as it ends */
	char host[ZELK_HOST_LEN];
	char port[8];
	int socktype;
	/* Written by the thread; read after the join. */
	int rc;
	struct sockaddr_storage addr;
	socklen_t addr_len;
	std::atomic<int> ended;
	struct zelk_lookup *next; /* in the abandoned list */
};

AST_MUTEX_DEFINE_STATIC(abandoned_lock);
static struct zelk_lookup *abandoned; /* under abandoned_lock */

static void *lookup_thread(void *data)
{
	struct zelk_lookup *lk = (struct zelk_lookup *)data;
	struct addrinfo hints;
	struct addrinfo *res = NULL;
	uint64_t one = 1;

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = lk->socktype;
	lk->rc = getaddrinfo(lk->host, lk->port, &hints, &res);
	if (!lk->rc && !res)
		lk->rc = EAI_NONAME;
	if (!lk->rc && res->ai_addrlen > sizeof(lk->addr))
		lk->rc = EAI_FAMILY;
	if (!lk->rc) {
		memcpy(&lk->addr, res->ai_addr, res->ai_addrlen);
		lk->addr_len = res->ai_addrlen;
	}
	if (res)
		freeaddrinfo(res);
	lk->ended = 1;
	if (write(lk->fd, &one, sizeof(one)) < 0) {
		/* an eventfd write fails only on overflow, which one write cannot reach */
	}
	return NULL;
}

/* Joins the lookup's thread, takes its address when addr is given, and
 * frees it; its result. */
static int lookup_end(struct zelk_lookup *lk, struct sockaddr_storage *addr, socklen_t *addr_len)
{
	pthread_join(lk->thread, NULL);
	int rc = lk->rc;
	if (!rc && addr) {
		memcpy(addr, &lk->addr, lk->addr_len);
		*addr_len = lk->addr_len;
	}
	close(lk->fd);
	ast_free(lk);
	return rc;
}

/* Joins the abandoned lookups that have ended, or with wait all of them. */
static void reap(bool wait)
{
	ast_mutex_lock(&abandoned_lock);
	struct zelk_lookup **at = &abandoned;
	while (*at) {
		struct zelk_lookup *lk = *at;
		if (wait || lk->ended) {
			*at = lk->next;
			lookup_end(lk, NULL, NULL);
		} else {
			at = &lk->next;
		}
	}
	ast_mutex_unlock(&abandoned_lock);
}

struct zelk_lookup *zelk_lookup_start(const char *host, int port, int socktype)
{
	reap(false);
	struct zelk_lookup *lk = (struct zelk_lookup *)ast_calloc(1, sizeof(*lk));
	if (!lk)
		return NULL;
	lk->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (lk->fd < 0) {
		ast_free(lk);
		return NULL;
	}
	ast_copy_string(lk->host, host, sizeof(lk->host));
	snprintf(lk->port, sizeof(lk->port), "%d", port);
	lk->socktype = socktype;
	if (ast_pthread_create(&lk->thread, NULL, lookup_thread, lk)) {
		close(lk->fd);
		ast_free(lk);
		return NULL;
	}
	return lk;
}

int zelk_lookup_fd(const struct zelk_lookup *lk)
{
	return lk->fd;
}

int zelk_lookup_finish(struct zelk_lookup *lk, struct sockaddr_storage *addr, socklen_t *addr_len)
{
	return lookup_end(lk, addr, addr_len);
}

void zelk_lookup_abandon(struct zelk_lookup *lk)
{
	ast_mutex_lock(&abandoned_lock);
	lk->next = abandoned;
	abandoned = lk;
	ast_mutex_unlock(&abandoned_lock);
	reap(false);
}

void zelk_lookups_drain(void)
{
	reap(true);
}
