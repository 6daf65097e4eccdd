/* One connection attempt of a link worker: resolve, connect without blocking
 * for ever, log in with the challenge digest, announce the node, open the
 * audio socket and select talk groups. Runs on the worker thread only. Every
 * failure notes its cause where it is known (zelk_link_failed), and the
 * worker reports it (link_state.h). */
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/control.h"
#include "link/link_connect.h"
#include "link/link_state.h"
#include "link/link_wait.h"
#include "core/lookup.h"
#include "core/nodeinfo.h"
#include "core/text.h"

#define WAIT_MS 10000

/* First address of host:port for the socket type; false when none. The
 * lookup runs beside the worker's waits, so a hang-up or an operator's down
 * is answered at once. */
static bool resolve(zelk_pvt *p, zelk_link *l, int socktype, struct sockaddr_storage *addr, socklen_t *addr_len)
{
	struct zelk_lookup *lk = zelk_lookup_start(p->conf.host, p->conf.port, socktype);
	if (!lk)
		return zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "name lookup of %s not started: no thread or memory",
				p->conf.host);
	switch (zelk_link_wait(p, zelk_lookup_fd(lk), POLLIN, zelk_mono_ms() + WAIT_MS)) {
	case ZELK_WAIT_STOP:
		zelk_lookup_abandon(lk);
		return false;
	case ZELK_WAIT_TIMEOUT:
		zelk_lookup_abandon(lk);
		return zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "name lookup of %s timed out", p->conf.host);
	case ZELK_WAIT_READY:
		break;
	}
	int rc = zelk_lookup_finish(lk, addr, addr_len);
	if (rc)
		return zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "name lookup of %s failed: %s", p->conf.host,
				gai_strerror(rc));
	return true;
}

/* Why a handshake receive ended without a message. */
enum recv_end { RECV_OK, RECV_TIMEOUT, RECV_CLOSED, RECV_FAILED, RECV_BAD_FRAME, RECV_STOP };

/* Next non-Heartbeat message of the handshake into l->payload (Heartbeats
 * are answered), within WAIT_MS; *err is the errno of RECV_FAILED. */
static enum recv_end recv_msg(zelk_pvt *p, zelk_link *l, uint16_t *type, int *err)
{
	int64_t deadline = zelk_mono_ms() + WAIT_MS;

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
			return RECV_OK;
		}
		if (zelk_frame_never_completes(l))
			return RECV_BAD_FRAME;

		switch (zelk_link_wait(p, p->link.sock, POLLIN, deadline)) {
		case ZELK_WAIT_STOP:
			return RECV_STOP;
		case ZELK_WAIT_TIMEOUT:
			return RECV_TIMEOUT;
		case ZELK_WAIT_READY:
			break;
		}
		ssize_t got = recv(p->link.sock, l->rxbuf + l->fill, ZELK_RXBUF_SIZE - l->fill, 0);
		if (got == 0)
			return RECV_CLOSED;
		if (got < 0 && errno != EAGAIN && errno != EINTR) {
			*err = errno;
			return RECV_FAILED;
		}
		if (got > 0)
			l->fill += (size_t)got;
	}
}

/* The reflector's Error text, printable. */
static void error_text(const zelk_link *l, char *out, size_t size)
{
	char raw[256];

	zelk_parse_error(l->payload, l->payload_len, raw, sizeof(raw));
	zelk_text_clean(raw, strlen(raw), out, size, ZELK_TEXT_PRINTABLE);
}

/* The next handshake message, which must be of type want (named wanted);
 * false after recording why not. */
static bool expect_msg(zelk_pvt *p, zelk_link *l, uint16_t want, const char *wanted)
{
	uint16_t type = 0;
	int err = 0;
	char text[256];

	switch (recv_msg(p, l, &type, &err)) {
	case RECV_OK:
		break;
	case RECV_STOP:
		return false;
	case RECV_TIMEOUT:
		zelk_link_failed(l, ZELK_DOWN_LOST, "handshake timed out waiting for %s", wanted);
		return false;
	case RECV_CLOSED:
	case RECV_FAILED:
		zelk_link_lost(l, err, wanted);
		return false;
	case RECV_BAD_FRAME:
		zelk_link_failed(l, ZELK_DOWN_PROTOCOL, "frame length %u refused while waiting for %s",
				(unsigned)zelk_frame_length(l), wanted);
		return false;
	}
	if (type == want)
		return true;
	if (type == ZELK_MSG_ERROR) {
		error_text(l, text, sizeof(text));
		zelk_link_failed(l, ZELK_DOWN_LOGIN_REFUSED, "login refused: %s", text);
	} else {
		zelk_link_failed(l, ZELK_DOWN_PROTOCOL, "unexpected message type %u instead of %s", (unsigned)type,
				wanted);
	}
	return false;
}

/* Sends one handshake message, to which the reflector answers with wanted;
 * false after recording why it could not go. */
static bool send_msg(zelk_pvt *p, zelk_link *l, uint16_t type, const char *wanted)
{
	if (zelk_tcp_send(p, type, l->msg.data, l->msg.len))
		return true;
	int err = p->link.send_failed;
	if (err == EAGAIN)
		zelk_link_failed(l, ZELK_DOWN_LOST, "the reflector takes no data before %s", wanted);
	else if (err)
		zelk_link_lost(l, err, wanted);
	else
		zelk_link_failed(l, ZELK_DOWN_PROTOCOL, "message type %u could not be built", (unsigned)type);
	return false;
}

/* Replaces sock or udp under tcp_lock. A hang-up clears `running` first:
 * the store refuses a socket after that, and the attempt ends. */
static bool store_socket(zelk_pvt *p, int *slot, int fd)
{
	ast_mutex_lock(&p->link.tcp_lock);
	bool keep = p->link.running;
	*slot = keep ? fd : -1;
	if (keep && slot == &p->link.sock)
		p->link.send_failed = 0;
	ast_mutex_unlock(&p->link.tcp_lock);
	if (!keep)
		close(fd);
	return keep;
}

static void close_socket(zelk_pvt *p, int *slot)
{
	ast_mutex_lock(&p->link.tcp_lock);
	if (*slot >= 0) {
		close(*slot);
		*slot = -1;
	}
	ast_mutex_unlock(&p->link.tcp_lock);
}

/* Connects sock within WAIT_MS. The socket stays non-blocking for the
 * link's life: no send on it may ever wait for the peer. */
static bool connect_control(zelk_pvt *p, zelk_link *l, const struct sockaddr_storage *addr, socklen_t addr_len)
{
	int err = 0;

	if (connect(p->link.sock, (const struct sockaddr *)addr, addr_len) == 0)
		return true;
	if (errno != EINPROGRESS) {
		err = errno;
	} else {
		switch (zelk_link_wait(p, p->link.sock, POLLOUT, zelk_mono_ms() + WAIT_MS)) {
		case ZELK_WAIT_STOP:
			return false;
		case ZELK_WAIT_TIMEOUT:
			zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "connecting to %s:%d timed out", p->conf.host,
					p->conf.port);
			return false;
		case ZELK_WAIT_READY:
			break;
		}
		socklen_t len = sizeof(err);
		if (getsockopt(p->link.sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
			err = errno;
	}
	if (!err)
		return true;
	if (err == ECONNREFUSED)
		zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "connection refused by %s:%d", p->conf.host, p->conf.port);
	else
		zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "cannot connect to %s:%d: %s", p->conf.host, p->conf.port,
				strerror(err));
	return false;
}

/* The AuthChallenge's challenge into out (64 bytes); false after recording
 * what is wrong with it. */
static bool read_challenge(zelk_link *l, uint8_t *out, size_t *out_len)
{
	const size_t capacity = 64;

	size_t n;
	if (!zelk_peek_auth_challenge(l->payload, l->payload_len, &n)) {
		zelk_link_failed(l, ZELK_DOWN_PROTOCOL, "AuthChallenge of %zu bytes is too short", l->payload_len);
		return false;
	}
	if (n > capacity) {
		zelk_link_failed(l, ZELK_DOWN_PROTOCOL, "challenge of %zu bytes refused (at most %zu)", n, capacity);
		return false;
	}
	if (!zelk_parse_auth_challenge(l->payload, l->payload_len, out, capacity, out_len)) {
		zelk_link_failed(l, ZELK_DOWN_PROTOCOL,
				"AuthChallenge cut short: %zu challenge bytes announced, %zu sent", n,
				l->payload_len - 2);
		return false;
	}
	return true;
}

static bool login(zelk_pvt *p, zelk_link *l)
{
	uint8_t challenge[64];
	size_t challenge_len;
	uint8_t digest[20];

	zelk_build_proto_ver(&l->msg, 2, 0);
	if (!send_msg(p, l, ZELK_MSG_PROTO_VER, "AuthChallenge") ||
			!expect_msg(p, l, ZELK_MSG_AUTH_CHALLENGE, "AuthChallenge") ||
			!read_challenge(l, challenge, &challenge_len))
		return false;
	if (!zelk_hmac_sha1(p->conf.password, challenge, challenge_len, digest)) {
		zelk_link_failed(l, ZELK_DOWN_PROTOCOL, "the login digest could not be computed");
		return false;
	}
	zelk_build_auth_response(&l->msg, p->conf.login, digest, sizeof(digest));
	if (!send_msg(p, l, ZELK_MSG_AUTH_RESPONSE, "AuthOk") || !expect_msg(p, l, ZELK_MSG_AUTH_OK, "AuthOk") ||
			!expect_msg(p, l, ZELK_MSG_SERVER_INFO, "ServerInfo"))
		return false;
	uint16_t id;
	if (zelk_parse_server_info(l->payload, l->payload_len, &id))
		p->link.client_id = id;
	ast_verb(3, "ZELK/%s: authenticated, client_id=%u\n", p->label, (unsigned)p->link.client_id);
	return true;
}

static bool open_audio(zelk_pvt *p, zelk_link *l)
{
	struct sockaddr_storage addr;
	socklen_t addr_len;

	if (!resolve(p, l, SOCK_DGRAM, &addr, &addr_len))
		return false;
	int fd = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "no audio socket: %s", strerror(errno));
		return false;
	}
	if (!store_socket(p, &p->link.udp, fd))
		return false;
	if (connect(p->link.udp, (const struct sockaddr *)&addr, addr_len) < 0) {
		zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "cannot address audio to %s:%d: %s", p->conf.host,
				p->conf.port, strerror(errno));
		close_socket(p, &p->link.udp);
		return false;
	}
	return true;
}

/* The node description; a file that cannot be used is logged once for as
 * long as its problem stays the same. Like every message after the login,
 * one that cannot go leaves the link to end at its first turn, as a link
 * that came up and was lost. */
static void announce(zelk_pvt *p, zelk_link *l)
{
	char json[4096];
	char problem[sizeof(l->node_info_problem)];

	zelk_node_info_json(p->conf.callsign, p->conf.node_info, json, sizeof(json), problem, sizeof(problem));
	if (problem[0] && strcmp(problem, l->node_info_problem))
		ast_log(LOG_WARNING, "ZELK/%s: node description %s %s; announcing the default\n", p->label,
				p->conf.node_info, problem);
	snprintf(l->node_info_problem, sizeof(l->node_info_problem), "%s", problem);
	zelk_build_node_info(&l->msg, json);
	zelk_tcp_send(p, ZELK_MSG_NODE_INFO, l->msg.data, l->msg.len);
}

static void select_groups(zelk_pvt *p, zelk_link *l)
{
	p->link.udp_seq = 1;
	zelk_build_udp_heartbeat(&l->msg, p->link.client_id, 0);
	send(p->link.udp, l->msg.data, l->msg.len, MSG_DONTWAIT | MSG_NOSIGNAL);

	zelk_build_select_tg(&l->msg, p->link.tg);
	zelk_tcp_send(p, ZELK_MSG_SELECT_TG, l->msg.data, l->msg.len);
	if (p->conf.monitor_count > 0) {
		zelk_build_tg_monitor(&l->msg, p->conf.monitor_tgs, (size_t)p->conf.monitor_count);
		zelk_tcp_send(p, ZELK_MSG_TG_MONITOR, l->msg.data, l->msg.len);
	}
}

bool zelk_worker_connect(zelk_pvt *p, zelk_link *l)
{
	struct sockaddr_storage addr;
	socklen_t addr_len;
	int fd;

	l->fill = 0;
	if (!resolve(p, l, SOCK_STREAM, &addr, &addr_len))
		goto fail;
	fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		zelk_link_failed(l, ZELK_DOWN_UNREACHABLE, "no control socket: %s", strerror(errno));
		goto fail;
	}
	if (!store_socket(p, &p->link.sock, fd) || !connect_control(p, l, &addr, addr_len) || !login(p, l))
		goto fail;
	announce(p, l);
	if (!open_audio(p, l))
		goto fail;
	select_groups(p, l);

	zelk_outq_reset(l);
	ast_verb(3, "ZELK/%s: CONNECTED, TG %u\n", p->label, (unsigned)p->link.tg);
	zelk_buf_free(&l->msg);
	return true;

fail:
	zelk_buf_free(&l->msg);
	close_socket(p, &p->link.sock);
	close_socket(p, &p->link.udp);
	return false;
}
