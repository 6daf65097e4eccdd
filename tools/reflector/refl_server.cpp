/* The server thread: accepting, reading, writing (at full speed or one byte
 * at a time), heartbeats, idle timeouts and closing. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "refl_impair.h"
#include "refl_internal.h"

/* Longest sleep of the thread; only bounds how late a lost wake-up shows. */
static const int MAX_POLL_MS = 1000;
/* A flood queues Heartbeats in batches, a few per turn, so that a node
 * that keeps up cannot hold the thread. */
static const int FLOOD_BATCH = 256;
static const int FLOOD_BATCHES_PER_TURN = 16;

void refl_wake(refl_server *r)
{
	char byte = 0;
	ssize_t n = write(r->wake[1], &byte, 1);
	(void)n; /* a full pipe already holds a wake-up */
}

void refl_kill_conn(refl_server *r, refl_conn *c, const char *why)
{
	if (c->kill)
		return;
	if (!c->closing)
		refl_log(r, c, 0, REFL_CONN, REFL_EV_CLOSE, 0, 0, 0, why);
	c->kill = 1;
}

static int open_listener(refl_server *r)
{
	int fd = socket(r->bind_addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	int one = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	if (bind(fd, (const struct sockaddr *)&r->bind_addr, r->bind_len) < 0 || listen(fd, 16) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

/* Binds TCP and UDP on one port; with port 0 the kernel picks the TCP port
 * and UDP follows it, retrying when that UDP port happens to be taken. */
int refl_bind(refl_server *r)
{
	int want_any = r->port == 0;
	for (int attempt = 0; attempt < 20; attempt++) {
		int tcp = open_listener(r);
		if (tcp < 0)
			return -1;
		struct sockaddr_storage bound;
		socklen_t len = sizeof bound;
		getsockname(tcp, (struct sockaddr *)&bound, &len);
		uint16_t port = ntohs(bound.ss_family == AF_INET ? ((struct sockaddr_in *)&bound)->sin_port
								 : ((struct sockaddr_in6 *)&bound)->sin6_port);
		struct sockaddr_storage uaddr = bound;
		int udp = socket(bound.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		if (udp >= 0 && bind(udp, (const struct sockaddr *)&uaddr, len) == 0) {
			r->listen_fd = tcp;
			r->udp_fd = udp;
			r->port = port;
			r->bind_addr = bound;
			r->bind_len = len;
			return 0;
		}
		if (udp >= 0)
			close(udp);
		close(tcp);
		if (!want_any)
			return -1;
	}
	return -1;
}

static void accept_clients(refl_server *r)
{
	for (;;) {
		int fd = accept4(r->listen_fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (fd < 0)
			return;
		int one = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
		refl_conn *c = new refl_conn();
		c->id = r->next_conn++;
		c->fd = fd;
		c->state = REFL_AWAIT_PROTO_VER;
		c->last_rx_us = c->last_hb_us = refl_elapsed_us(r);
		c->silent = r->faults.silent_after_accept;
		r->conns.push_back(c);
		refl_log(r, c, 0, REFL_CONN, REFL_EV_ACCEPT, 0, 0, 0, "");
		refl_step_reached(r, c, REFL_STEP_ACCEPT);
	}
}

static void read_conn(refl_server *r, refl_conn *c)
{
	uint8_t chunk[65536];
	for (int turn = 0; turn < 16; turn++) {
		ssize_t n = recv(c->fd, chunk, sizeof chunk, 0);
		if (n == 0) {
			/* what arrived just before the close still counts */
			if (!c->closing && !c->kill)
				refl_handle_input(r, c);
			refl_kill_conn(r, c, "peer closed");
			return;
		}
		if (n < 0) {
			if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
				refl_kill_conn(r, c, strerror(errno));
			break;
		}
		c->last_rx_us = refl_elapsed_us(r);
		if (c->closing)
			continue; /* only waiting for the peer to go */
		c->in.insert(c->in.end(), chunk, chunk + n);
	}
	if (!c->closing && !c->kill)
		refl_handle_input(r, c);
}

static void read_datagrams(refl_server *r)
{
	uint8_t dgram[65536]; /* largest UDP payload: oversized datagrams are seen whole */
	for (int turn = 0; turn < 64; turn++) {
		struct sockaddr_storage from;
		socklen_t from_len = sizeof from;
		ssize_t n = recvfrom(r->udp_fd, dgram, sizeof dgram, 0, (struct sockaddr *)&from, &from_len);
		if (n < 0)
			return;
		refl_handle_datagram(r, dgram, (size_t)n, &from, from_len);
	}
}

static void flush_conn(refl_server *r, refl_conn *c, int64_t now)
{
	int trickle = r->faults.trickle_ms > 0;
	while (c->out_off < c->out.size()) {
		if (trickle && now < c->next_byte_us)
			break;
		size_t n = trickle ? 1 : c->out.size() - c->out_off;
		ssize_t sent = send(c->fd, c->out.data() + c->out_off, n, MSG_NOSIGNAL);
		if (sent < 0) {
			if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
				refl_kill_conn(r, c, strerror(errno));
			else if (trickle)
				c->next_byte_us = now + (int64_t)r->faults.trickle_ms * 1000;
			return;
		}
		c->out_off += (size_t)sent;
		if (trickle) {
			c->next_byte_us = now + (int64_t)r->faults.trickle_ms * 1000;
			break;
		}
	}
	if (c->out_off == c->out.size()) {
		c->out.clear();
		c->out_off = 0;
	}
}

/* Keeps a deaf connection's output full of Heartbeats while the node takes
 * them; one log event per batch. */
static void flood(refl_server *r, refl_conn *c, int64_t now)
{
	static const uint8_t heartbeat[] = { 0, 0, 0, 2, 0, ZELK_MSG_HEARTBEAT };
	for (int turn = 0; turn < FLOOD_BATCHES_PER_TURN && !c->kill && c->out_off == c->out.size(); turn++) {
		std::vector<uint8_t> batch;
		for (int i = 0; i < FLOOD_BATCH; i++)
			batch.insert(batch.end(), heartbeat, heartbeat + sizeof heartbeat);
		refl_queue_raw(r, c, batch.data(), batch.size());
		refl_log(r, c, REFL_TX, REFL_CONN, REFL_EV_INJECTED, 0, 0, batch.size(), "fault: Heartbeat flood");
		c->last_hb_us = c->last_hb_sent_us = now;
		flush_conn(r, c, now);
	}
}

static void run_timers(refl_server *r, refl_conn *c, int64_t now)
{
	if (now - c->last_rx_us >= (int64_t)r->idle_timeout_ms * 1000) {
		refl_kill_conn(r, c, "idle timeout");
		return;
	}
	if (!c->closing && now - c->last_hb_us >= (int64_t)r->heartbeat_ms * 1000) {
		c->last_hb_us = c->last_hb_sent_us = now;
		refl_queue_msg(r, c, ZELK_MSG_HEARTBEAT, NULL, 0, 0, "");
	}
}

/* Microseconds until c next needs the thread, at most limit. */
static int64_t next_due(const refl_server *r, const refl_conn *c, int64_t now, int64_t limit)
{
	int64_t due = limit;
	int64_t idle = c->last_rx_us + (int64_t)r->idle_timeout_ms * 1000 - now;
	int64_t hb = c->last_hb_us + (int64_t)r->heartbeat_ms * 1000 - now;
	due = idle < due ? idle : due;
	if (!c->closing)
		due = hb < due ? hb : due;
	if (c->out_off < c->out.size() && r->faults.trickle_ms > 0) {
		int64_t byte = c->next_byte_us - now;
		due = byte < due ? byte : due;
	}
	if (c->deaf && r->faults.deaf_flood && c->out_off == c->out.size())
		due = 0; /* the node took the whole batch: the next one at once */
	return due < 0 ? 0 : due;
}

static void apply_accept_request(refl_server *r)
{
	if (r->accept_done == r->accept_request)
		return;
	r->accept_result = 0;
	if (r->want_accepting && r->listen_fd < 0) {
		r->listen_fd = open_listener(r);
		if (r->listen_fd < 0) {
			fprintf(stderr, "reflector: cannot listen on port %u again: %s\n", (unsigned)r->port,
					strerror(errno));
			r->accept_result = -1;
		}
	} else if (!r->want_accepting && r->listen_fd >= 0) {
		close(r->listen_fd);
		r->listen_fd = -1;
	}
	r->accept_done = r->accept_request;
	pthread_cond_broadcast(&r->changed);
}

/* One turn's bookkeeping before the wait: timers, writes, closes. Returns
 * the poll timeout in milliseconds. */
static int prepare_turn(refl_server *r)
{
	int64_t now = refl_elapsed_us(r);
	int64_t wait_us = (int64_t)MAX_POLL_MS * 1000;
	apply_accept_request(r);
	for (size_t i = 0; i < r->conns.size();) {
		refl_conn *c = r->conns[i];
		if (!c->kill)
			run_timers(r, c, now); /* a closing peer that never reads still times out */
		if (!c->kill && c->deaf && r->faults.deaf_flood && !c->closing)
			flood(r, c, now);
		if (!c->kill)
			flush_conn(r, c, now);
		if (c->kill || (c->closing && c->out.empty())) {
			close(c->fd);
			delete c;
			r->conns.erase(r->conns.begin() + i);
			pthread_cond_broadcast(&r->changed);
			continue;
		}
		wait_us = next_due(r, c, now, wait_us);
		i++;
	}
	return (int)((wait_us + 999) / 1000);
}

void *refl_thread(void *arg)
{
	refl_server *r = (refl_server *)arg;
	std::vector<struct pollfd> fds;
	std::vector<int> ids;
	pthread_mutex_lock(&r->lock);
	while (r->running) {
		int timeout = refl_impair_timeout_ms(r, prepare_turn(r));
		fds.clear();
		ids.clear();
		fds.push_back({ r->wake[0], POLLIN, 0 });
		fds.push_back({ r->udp_fd, POLLIN, 0 });
		fds.push_back({ r->listen_fd, POLLIN, 0 }); /* -1 is skipped by poll */
		for (const refl_conn *c : r->conns) {
			/* An unread deaf socket would report POLLIN for ever. */
			short events = c->deaf ? 0 : POLLIN;
			if (c->out_off < c->out.size() && r->faults.trickle_ms <= 0)
				events |= POLLOUT;
			fds.push_back({ c->fd, events, 0 });
			ids.push_back(c->id);
		}
		pthread_mutex_unlock(&r->lock);
		poll(fds.data(), fds.size(), timeout);
		pthread_mutex_lock(&r->lock);
		if (fds[0].revents) {
			char drain[64];
			while (read(r->wake[0], drain, sizeof drain) > 0) {
			}
		}
		refl_impair_flush(r);
		if (fds[1].revents)
			read_datagrams(r);
		if (fds[2].revents && r->listen_fd >= 0)
			accept_clients(r);
		for (size_t i = 0; i < ids.size(); i++) {
			if (!(fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			for (refl_conn *c : r->conns) {
				if (c->id != ids[i] || c->kill)
					continue;
				if (c->deaf)
					refl_kill_conn(r, c, "peer gone");
				else
					read_conn(r, c);
			}
		}
	}
	for (refl_conn *c : r->conns) {
		close(c->fd);
		delete c;
	}
	r->conns.clear();
	pthread_mutex_unlock(&r->lock);
	return NULL;
}
