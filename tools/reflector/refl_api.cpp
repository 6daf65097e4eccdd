/* Starting and stopping the server, and what tests do to it while it runs:
 * faults, accepting, closing, waiting for clients, injecting. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "refl_internal.h"

// Accepts numeric addresses only, IPv4 tried before IPv6: inet_pton looks up no names, so
// "localhost" gives -1.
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

// The caller holds r->lock, except in refl_start, where the server thread does not exist yet.
static void set_faults_locked(refl_server *r, const refl_faults *faults)
{
	// The struct copy also brings the caller's inject pointer. The bytes are copied into r->inject
	// and the pointer is then set to that copy, so the caller may release its buffer after the
	// call.
	r->faults = *faults;
	if (faults->inject && faults->inject_size)
		r->inject.assign(faults->inject, faults->inject + faults->inject_size);
	else
		r->inject.clear();
	r->faults.inject = r->inject.data();
	r->faults.inject_size = r->inject.size();
}

// Serves both a failed start and a normal stop, so each descriptor may still be -1. The server
// thread must have ended or never have started, since the lock and the record go away here.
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
	pthread_cond_destroy(&r->changed);
	pthread_mutex_destroy(&r->lock);
	delete r;
}

refl_server *refl_start(const refl_settings *s)
{
	refl_server *r = new refl_server();
	// new refl_server() leaves these at 0, which is a valid descriptor; without -1 an early
	// failure would make destroy close descriptor 0.
	r->listen_fd = r->udp_fd = r->wake[0] = r->wake[1] = -1;
	pthread_mutex_init(&r->lock, NULL);
	pthread_condattr_t attr;
	pthread_condattr_init(&attr);
	// refl_deadline_after counts on CLOCK_MONOTONIC. With the default clock, the timed waits would
	// compare those deadlines with wall-clock time.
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
	// Non-blocking at both ends, so a full pipe cannot stall a thread that wakes the server, nor
	// an empty one the thread that drains it.
	if (pipe2(r->wake, O_NONBLOCK | O_CLOEXEC) < 0) {
		fprintf(stderr, "reflector: no wake pipe: %s\n", strerror(errno));
		goto fail;
	}
	for (size_t i = 0; i < s->user_count; i++)
		r->users.push_back({s->users[i].login, s->users[i].password});
	// Zero or a negative value selects the default: 10000 ms here, 60000 ms for the idle timeout.
	r->heartbeat_ms = s->heartbeat_ms > 0 ? s->heartbeat_ms : 10000;
	r->idle_timeout_ms = s->idle_timeout_ms > 0 ? s->idle_timeout_ms : 60000;
	r->event_limit = s->event_limit;
	set_faults_locked(r, &s->faults);
	r->on_event = s->on_event;
	r->on_event_arg = s->on_event_arg;
	r->want_accepting = 1;
	// Connection ids start at 1, which leaves 0 free to mean "any connection" in a refl_match.
	r->next_conn = 1;
	r->next_client_id = 1;
	// Written before the thread exists and not changed by later calls here, so refl_elapsed_us can
	// read it without the lock.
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

void refl_stop(refl_server *r)
{
	if (!r)
		return;
	// The order matters: clear the flag, wake the thread so that it can notice, join it, and only
	// then free what it was using. r is invalid afterwards.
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

// Hands the change to the server thread, which owns the listener, and blocks until that thread has
// answered. Calling it from the server thread would wait for itself.
int refl_set_accepting(refl_server *r, int on)
{
	pthread_mutex_lock(&r->lock);
	r->want_accepting = on != 0;
	unsigned request = ++r->accept_request;
	refl_wake(r);
	// pthread_cond_wait gives up the lock while it sleeps, so the server thread can get in. The
	// loop is needed because changed is also broadcast for each logged event.
	while (r->accept_done != request)
		pthread_cond_wait(&r->changed, &r->lock);
	int result = r->accept_result;
	pthread_mutex_unlock(&r->lock);
	return result;
}

// A NULL login selects every connection. Connections already marked kill are not counted again, so
// a second call straight after the first can return 0.
int refl_close_client(refl_server *r, const char *login)
{
	int closed = 0;
	pthread_mutex_lock(&r->lock);
	for (refl_conn *c : r->conns) {
		if (c->kill || (login && strcmp(c->login, login) != 0))
			continue;
		refl_kill_conn(r, c, "closed by test");
		closed++;
	}
	pthread_mutex_unlock(&r->lock);
	refl_wake(r);
	return closed;
}

// The pointer is good only while the lock is held: the server thread frees connections.
refl_conn *refl_find(refl_server *r, const char *login)
{
	refl_conn *found = NULL;
	for (refl_conn *c : r->conns)
		if (c->authenticated && !c->kill && !c->closing && strcmp(c->login, login) == 0)
			found = c; /* the list is in accept order: keep the newest */
	return found;
}

static int live_conn_of(refl_server *r, const char *login)
{
	for (const refl_conn *c : r->conns)
		if (!c->kill && !c->closing && strcmp(c->login, login) == 0)
			return 1;
	return 0;
}

static int condition_holds(refl_server *r, const char *login, int cond, uint32_t value)
{
	if (cond == REFL_WAIT_GONE)
		return !live_conn_of(r, login);
	const refl_conn *c = refl_find(r, login);
	switch (cond) {
	// value is the id of an earlier connection. With value 3, connection 3 does not satisfy the
	// wait, but a reconnect with id 4 does; 0 accepts any.
	case REFL_WAIT_CONNECTED: return c && (uint32_t)c->id > value;
	case REFL_WAIT_TG: return c && c->selected_once && c->tg == value;
	case REFL_WAIT_UDP: return c && c->udp_known;
	default: return 0;
	}
}

// Returns 0 once the condition holds and -1 on timeout. The condition is tested before the first
// sleep, so one that already holds succeeds even with a timeout of 0.
int refl_wait_client(refl_server *r, const char *login, int cond, uint32_t value, int timeout_ms)
{
	struct timespec deadline = refl_deadline_after(timeout_ms);
	int result = -1;
	pthread_mutex_lock(&r->lock);
	for (;;) {
		if (condition_holds(r, login, cond, value)) {
			result = 0;
			break;
		}
		if (pthread_cond_timedwait(&r->changed, &r->lock, &deadline) == ETIMEDOUT)
			break;
	}
	pthread_mutex_unlock(&r->lock);
	return result;
}

// Copies the state out under the lock, so the caller holds no pointer into the connection. When no
// client is found, out is left untouched and 0 is returned.
int refl_client_get(refl_server *r, const char *login, refl_client *out)
{
	pthread_mutex_lock(&r->lock);
	const refl_conn *c = refl_find(r, login);
	if (c) {
		memset(out, 0, sizeof *out);
		out->conn = c->id;
		out->client_id = c->client_id;
		out->authenticated = c->authenticated;
		out->tg = c->tg;
		for (size_t i = 0; i < c->monitored.size() && i < 32; i++)
			out->monitored[i] = c->monitored[i];
		out->monitored_count = c->monitored.size() < 32 ? c->monitored.size() : 32;
		out->talking = c->talking;
		out->talker_tg = c->talker_tg;
		snprintf(out->callsign, sizeof out->callsign, "%s", c->callsign);
		out->udp_known = c->udp_known;
	}
	pthread_mutex_unlock(&r->lock);
	return c != NULL;
}

int refl_node_info(refl_server *r, const char *login, char *text, size_t capacity)
{
	pthread_mutex_lock(&r->lock);
	const refl_conn *c = refl_find(r, login);
	int found = c && c->has_node_info;
	// A long text is cut to capacity with its terminating NUL. With capacity 0 the call only tells
	// whether NodeInfo is there.
	if (found && capacity > 0)
		snprintf(text, capacity, "%s", c->node_info.c_str());
	pthread_mutex_unlock(&r->lock);
	return found;
}

int refl_inject_audio(refl_server *r, const char *login, uint16_t seq, const uint8_t *packet, size_t size)
{
	pthread_mutex_lock(&r->lock);
	refl_conn *c = refl_find(r, login);
	// The datagram goes out in this call, from the caller's thread, so unlike the TCP injections
	// it needs no wake.
	int result = c ? refl_send_audio(r, c, 0, seq, packet, size) : -1;
	pthread_mutex_unlock(&r->lock);
	return result;
}

int refl_inject_raw(refl_server *r, const char *login, const uint8_t *bytes, size_t size)
{
	pthread_mutex_lock(&r->lock);
	refl_conn *c = refl_find(r, login);
	if (c) {
		// Queued and logged under one lock, so no other event for this connection slips between
		// the two.
		refl_queue_raw(r, c, bytes, size);
		refl_log(r, c, REFL_TX, REFL_CONN, REFL_EV_INJECTED, 0, 0, size, "by test");
	}
	pthread_mutex_unlock(&r->lock);
	refl_wake(r);
	return c ? 0 : -1;
}

int refl_inject_tcp(refl_server *r, const char *login, uint16_t type, const uint8_t *payload, size_t size)
{
	pthread_mutex_lock(&r->lock);
	refl_conn *c = refl_find(r, login);
	if (c) {
		zelk_buf frame = {};
		zelk_serialize_tcp(&frame, type, payload, size);
		refl_queue_raw(r, c, frame.data, frame.len);
		zelk_buf_free(&frame);
		refl_log(r, c, REFL_TX, REFL_TCP, type, 0, 0, size, "injected");
	}
	pthread_mutex_unlock(&r->lock);
	refl_wake(r);
	return c ? 0 : -1;
}

int refl_inject_frame(refl_server *r, const char *login, uint32_t length_field, uint16_t type, size_t body_size)
{
	std::vector<uint8_t> bytes(4 + body_size, 0);
	// The length is written big-endian as given, whatever body_size is. A length_field of 256 with
	// body_size 2 gives 00 00 01 00 and two type bytes, 6 bytes in all.
	bytes[0] = (uint8_t)(length_field >> 24);
	bytes[1] = (uint8_t)(length_field >> 16);
	bytes[2] = (uint8_t)(length_field >> 8);
	bytes[3] = (uint8_t)length_field;
	if (body_size >= 2) {
		bytes[4] = (uint8_t)(type >> 8);
		bytes[5] = (uint8_t)type;
	}
	return refl_inject_raw(r, login, bytes.data(), bytes.size());
}
