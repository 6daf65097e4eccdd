/* Starting and stopping the server, its port and clock, and its fault modes. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "refl_impair.h"
#include "refl_internal.h"

// Builds the server record in full before its thread exists, and takes it down only after that
// thread has been joined. refl_start makes the lock and condition, binds the sockets, opens the
// wake pipe and copies the settings, with the thread as its last step. A failure at any of these
// checked steps ends in destroy, which refl_stop uses as well.
static int parse_address(const char *text, uint16_t port, struct sockaddr_storage *addr, socklen_t *len)
{
	memset(addr, 0, sizeof *addr);
	struct sockaddr_in *v4 = (struct sockaddr_in *)addr;
	struct sockaddr_in6 *v6 = (struct sockaddr_in6 *)addr;
	if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
		v4->sin_family = AF_INET;
		v4->sin_port = htons(port);
		*len = sizeof *v4;
		return 0;
	}
	if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
		v6->sin6_family = AF_INET6;
		v6->sin6_port = htons(port);
		*len = sizeof *v6;
		return 0;
	}
	return -1;
}

static void set_faults_locked(refl_server *r, const refl_faults *faults)
{
	r->faults = *faults;
	if (faults->inject && faults->inject_size)
		r->inject.assign(faults->inject, faults->inject + faults->inject_size);
	else
		r->inject.clear();
	// Points at the server's own copy, so the caller's buffer need not outlive the call.
	r->faults.inject = r->inject.data();
	r->faults.inject_size = r->inject.size();
}

static void destroy(refl_server *r)
{
	if (r->listen_fd >= 0)
		close(r->listen_fd);
	if (r->udp_fd >= 0)
		close(r->udp_fd);
	if (r->wake[0] >= 0)
		close(r->wake[0]);
	if (r->wake[1] >= 0)
		close(r->wake[1]);
	refl_impair_free(r);
	pthread_cond_destroy(&r->changed);
	pthread_mutex_destroy(&r->lock);
	delete r;
}

refl_server *refl_start(const refl_settings *s)
{
	refl_server *r = new refl_server();
	// Set before the first jump to fail, because destroy closes every descriptor that is not
	// negative, and 0 is a valid one.
	r->listen_fd = r->udp_fd = r->wake[0] = r->wake[1] = -1;
	pthread_mutex_init(&r->lock, NULL);
	pthread_condattr_t attr;
	pthread_condattr_init(&attr);
	// Must be the clock that refl_deadline_after reads, or timed waits would end at the wrong
	// moment.
	pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	pthread_cond_init(&r->changed, &attr);
	pthread_condattr_destroy(&attr);

	const char *address = s->address ? s->address : "127.0.0.1";
	if (parse_address(address, s->port, &r->bind_addr, &r->bind_len) < 0) {
		fprintf(stderr, "reflector: not a numeric address: %s\n", address);
		goto fail;
	}
	r->port = s->port;
	if (refl_bind(r) < 0) {
		fprintf(stderr, "reflector: cannot bind %s port %u: %s\n", address, (unsigned)s->port, strerror(errno));
		goto fail;
	}
	if (pipe2(r->wake, O_NONBLOCK | O_CLOEXEC) < 0) {
		fprintf(stderr, "reflector: no wake pipe: %s\n", strerror(errno));
		goto fail;
	}
	for (size_t i = 0; i < s->user_count; i++)
		r->users.push_back({ s->users[i].login, s->users[i].password });
	r->heartbeat_ms = s->heartbeat_ms > 0 ? s->heartbeat_ms : 10000;
	r->idle_timeout_ms = s->idle_timeout_ms > 0 ? s->idle_timeout_ms : 60000;
	r->event_limit = s->event_limit;
	// No lock is needed yet, as the server thread does not exist.
	set_faults_locked(r, &s->faults);
	r->on_event = s->on_event;
	r->on_event_arg = s->on_event_arg;
	r->want_accepting = 1;
	r->next_conn = 1;
	r->next_client_id = 1;
	r->start_us = refl_clock_us();
	r->running = 1;
	if (pthread_create(&r->thread, NULL, refl_thread, r) != 0) {
		fprintf(stderr, "reflector: cannot start the server thread\n");
		goto fail;
	}
	return r;
fail:
	destroy(r);
	return NULL;
}

// Cleared before the wake-up, so that the woken thread finds running at 0. No other thread may
// still be using r, since destroy deletes it.
void refl_stop(refl_server *r)
{
	if (!r)
		return;
	r->running = 0;
	refl_wake(r);
	pthread_join(r->thread, NULL);
	destroy(r);
}

uint16_t refl_port(refl_server *r)
{
	pthread_mutex_lock(&r->lock);
	uint16_t port = r->port;
	pthread_mutex_unlock(&r->lock);
	return port;
}

// Takes no lock: start_us is written once, before the thread starts.
int64_t refl_now_us(refl_server *r)
{
	return refl_elapsed_us(r);
}

void refl_set_faults(refl_server *r, const refl_faults *faults)
{
	pthread_mutex_lock(&r->lock);
	set_faults_locked(r, faults);
	pthread_mutex_unlock(&r->lock);
	refl_wake(r);
}
