/* One connection attempt of a link worker: resolve, connect without blocking
 * for ever, log in with the challenge digest, announce the node, open the
 * audio socket and select talk groups. Runs on the worker thread only. */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "control.h"
#include "link_connect.h"
#include "nodeinfo.h"
#include "talker.h"

#define WAIT_MS 10000

/* First address of host:port for the socket type; false when none. */
static bool resolve(const char *host, int port, int socktype, struct sockaddr_storage *addr, socklen_t *addr_len)
{
	struct addrinfo hints;
	struct addrinfo *res = NULL;
	char port_text[16];

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = socktype;
	snprintf(port_text, sizeof(port_text), "%d", port);
	if (getaddrinfo(host, port_text, &hints, &res) || !res)
		return false;
	bool ok = res->ai_addrlen <= sizeof(*addr);
	if (ok) {
		memcpy(addr, res->ai_addr, res->ai_addrlen);
		*addr_len = res->ai_addrlen;
	}
	freeaddrinfo(res);
	return ok;
}

/* Next non-Heartbeat message of the handshake into l->payload (Heartbeats
 * are answered); false on timeout, close, a full buffer or an error. */
static bool recv_msg(zelk_pvt *p, zelk_link *l, uint16_t *type)
{
	for (;;) {
		uint16_t t;
		const uint8_t *body;
		size_t body_size;
		size_t used = zelk_parse_tcp(l->rxbuf, l->fill, &t, &body, &body_size);

		if (used && t == ZELK_MSG_HEARTBEAT) {
			zelk_send_heartbeat(p);
			zelk_rxbuf_consume(l, used);
			continue;
		}
		if (used) {
			size_t n = body_size < ZELK_PAYLOAD_MAX ? body_size : ZELK_PAYLOAD_MAX;
			memcpy(l->payload, body, n);
			l->payload_len = n;
			*type = t;
			zelk_rxbuf_consume(l, used);
			return true;
		}
		if (zelk_frame_never_completes(l))
			return false;

		struct pollfd pfd = { p->sock, POLLIN, 0 };
		if (poll(&pfd, 1, WAIT_MS) <= 0)
			return false;
		ssize_t got = recv(p->sock, l->rxbuf + l->fill, ZELK_RXBUF_SIZE - l->fill, 0);
		if (got <= 0)
			return false;
		l->fill += (size_t)got;
	}
}

/* Replaces sock or udp under tcp_lock. A hangup clears `running` before it
 * shuts the sockets down under the same lock, so a socket stored after that
 * would never be woken: the store refuses it and the attempt fails. */
static bool store_socket(zelk_pvt *p, int *slot, int fd)
{
	ast_mutex_lock(&p->tcp_lock);
	bool keep = p->running;
	*slot = keep ? fd : -1;
	ast_mutex_unlock(&p->tcp_lock);
	if (!keep)
		close(fd);
	return keep;
}

static void close_socket(zelk_pvt *p, int *slot)
{
	ast_mutex_lock(&p->tcp_lock);
	if (*slot >= 0) {
		close(*slot);
		*slot = -1;
	}
	ast_mutex_unlock(&p->tcp_lock);
}

/* Connects sock within WAIT_MS; logs only the timeout, as other connect
 * errors are the reflector refusing or unreachable and retried quietly. */
static bool connect_control(zelk_pvt *p, const struct sockaddr_storage *addr, socklen_t addr_len)
{
	int flags = fcntl(p->sock, F_GETFL);

	fcntl(p->sock, F_SETFL, flags | O_NONBLOCK);
	if (connect(p->sock, (const struct sockaddr *)addr, addr_len) < 0) {
		if (errno != EINPROGRESS)
			return false;
		struct pollfd pfd = { p->sock, POLLOUT, 0 };
		if (poll(&pfd, 1, WAIT_MS) <= 0) {
			ast_log(LOG_WARNING, "ZELK/%s: connect timeout\n", p->name);
			return false;
		}
		int err = 0;
		socklen_t len = sizeof(err);
		if (getsockopt(p->sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err)
			return false;
	}
	fcntl(p->sock, F_SETFL, flags);
	return true;
}

/* Also decides why an attempt that ends here failed: what the reflector
 * said, or that it said nothing. */
static bool recv_next(zelk_pvt *p, zelk_link *l, uint16_t *type)
{
	if (!recv_msg(p, l, type)) {
		l->why = zelk_frame_never_completes(l) ? ZELK_DOWN_PROTOCOL : ZELK_DOWN_LOST;
		return false;
	}
	l->last_type = *type;
	l->why = *type == ZELK_MSG_ERROR ? ZELK_DOWN_LOGIN_REFUSED : ZELK_DOWN_PROTOCOL;
	return true;
}

static bool login(zelk_pvt *p, zelk_link *l)
{
	uint16_t type = 0;
	uint8_t challenge[64];
	size_t challenge_len;
	uint8_t digest[20];

	zelk_build_proto_ver(&l->msg, 2, 0);
	zelk_tcp_send(p, ZELK_MSG_PROTO_VER, l->msg.data, l->msg.len);

	if (!recv_next(p, l, &type) || type != ZELK_MSG_AUTH_CHALLENGE) {
		ast_log(LOG_WARNING, "ZELK/%s: expected AuthChallenge, got %u\n", p->name, (unsigned)l->last_type);
		return false;
	}
	if (!zelk_parse_auth_challenge(l->payload, l->payload_len, challenge, sizeof(challenge), &challenge_len))
		return false;
	if (!zelk_hmac_sha1(p->password, challenge, challenge_len, digest))
		return false;
	zelk_build_auth_response(&l->msg, p->login, digest, sizeof(digest));
	zelk_tcp_send(p, ZELK_MSG_AUTH_RESPONSE, l->msg.data, l->msg.len);

	if (!recv_next(p, l, &type))
		return false;
	if (type == ZELK_MSG_ERROR) {
		char reason[256];
		zelk_parse_error(l->payload, l->payload_len, reason, sizeof(reason));
		/* The reflector's words, kept to one printable line. */
		zelk_printable(reason, sizeof(reason), (const uint8_t *)reason, strlen(reason));
		ast_log(LOG_WARNING, "ZELK/%s: auth rejected: %s\n", p->name, reason);
		return false;
	}
	if (type != ZELK_MSG_AUTH_OK) {
		ast_log(LOG_WARNING, "ZELK/%s: auth failed, got %u\n", p->name, (unsigned)type);
		return false;
	}

	if (!recv_next(p, l, &type) || type != ZELK_MSG_SERVER_INFO) {
		ast_log(LOG_WARNING, "ZELK/%s: expected ServerInfo, got %u\n", p->name, (unsigned)l->last_type);
		return false;
	}
	uint16_t id;
	if (zelk_parse_server_info(l->payload, l->payload_len, &id))
		p->client_id = id;
	ast_verb(3, "ZELK/%s: authenticated, client_id=%u\n", p->name, (unsigned)p->client_id);
	return true;
}

static bool open_audio(zelk_pvt *p)
{
	struct sockaddr_storage addr;
	socklen_t addr_len;

	if (!resolve(p->host, p->port, SOCK_DGRAM, &addr, &addr_len))
		return false;
	int fd = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || !store_socket(p, &p->udp, fd))
		return false;
	if (connect(p->udp, (const struct sockaddr *)&addr, addr_len) < 0) {
		close_socket(p, &p->udp);
		return false;
	}
	return true;
}

static void announce(zelk_pvt *p, zelk_link *l)
{
	char json[4096];

	zelk_node_info_json(p->callsign, p->node_info, json, sizeof(json));
	zelk_build_node_info(&l->msg, json);
	zelk_tcp_send(p, ZELK_MSG_NODE_INFO, l->msg.data, l->msg.len);
}

static void select_groups(zelk_pvt *p, zelk_link *l)
{
	p->udp_seq = 1;
	zelk_build_udp_heartbeat(&l->msg, p->client_id, 0);
	send(p->udp, l->msg.data, l->msg.len, 0);

	ast_mutex_lock(&p->tcp_lock);
	uint32_t tg = p->tg;
	ast_mutex_unlock(&p->tcp_lock);
	zelk_build_select_tg(&l->msg, tg);
	zelk_tcp_send(p, ZELK_MSG_SELECT_TG, l->msg.data, l->msg.len);

	if (p->monitor_count > 0) {
		zelk_build_tg_monitor(&l->msg, p->monitor_tgs, (size_t)p->monitor_count);
		zelk_tcp_send(p, ZELK_MSG_TG_MONITOR, l->msg.data, l->msg.len);
	}
}

bool worker_connect(zelk_pvt *p, zelk_link *l)
{
	struct sockaddr_storage addr;
	socklen_t addr_len;
	int fd;

	l->fill = 0;
	l->last_type = 0;
	l->why = ZELK_DOWN_UNREACHABLE;

	if (!resolve(p->host, p->port, SOCK_STREAM, &addr, &addr_len)) {
		ast_log(LOG_WARNING, "ZELK/%s: resolve %s:%d failed\n", p->name, p->host, p->port);
		goto fail;
	}
	fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || !store_socket(p, &p->sock, fd))
		goto fail;
	if (!connect_control(p, &addr, addr_len) || !login(p, l))
		goto fail;
	announce(p, l);
	l->why = ZELK_DOWN_UNREACHABLE;
	if (!open_audio(p))
		goto fail;
	select_groups(p, l);

	zelk_talker_link_up(p);
	ast_verb(3, "ZELK/%s: CONNECTED, TG %u\n", p->name, (unsigned)p->tg);
	zelk_buf_free(&l->msg);
	return true;

fail:
	zelk_buf_free(&l->msg);
	close_socket(p, &p->sock);
	p->connected = 0;
	close_socket(p, &p->udp);
	return false;
}
