/* What the server does with each control message and datagram: the login
 * handshake, the client's talk-group state, relaying and the fault hooks. */
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>

#include "refl_impair.h"
#include "refl_internal.h"
#include "refl_wire.h"

/* Far more than a round trip, far less than the 10 s between Heartbeats. */
#define HEARTBEAT_ANSWER_WINDOW_US 1000000

/* Same reason for an unknown login and a wrong digest, so that a caller
 * cannot learn which logins exist. */
static const char AUTH_FAILED[] = "authentication failed";

// Talk group 0 gets no special case here: a talker message for 0 reaches nodes whose own tg is 0,
// while relay_audio sends nothing for it.
static bool listens_to(const refl_conn *c, uint32_t tg)
{
	if (c->tg == tg)
		return true;
	for (uint32_t m : c->monitored)
		if (m == tg)
			return true;
	return false;
}

/* A node's TalkerStart or TalkerStop goes on to every other node on that
 * talk group or monitoring it, as a reflector tells its nodes who talks. */
void refl_relay_talker(refl_server *r, const refl_conn *from, uint16_t type, uint32_t tg, const uint8_t *payload,
		size_t size, const char *callsign)
{
	// Receivers that are silent, closing or killed need no test here, because refl_queue_msg drops
	// the message for them.
	for (refl_conn *to : r->conns)
		if (to != from && to->authenticated && listens_to(to, tg))
			refl_queue_msg(r, to, type, payload, size, tg, callsign);
}

// Only appends to c->out; the bytes leave when the server thread flushes the connection. A closing
// connection takes nothing more, so its output can only drain, and prepare_turn closes the socket
// once it is empty. The silent flag is not looked at, so injected fault bytes still go out on a
// silent connection.
void refl_queue_raw(refl_server *r, refl_conn *c, const uint8_t *bytes, size_t size)
{
	(void)r;
	if (c->closing || c->kill)
		return;
	c->out.insert(c->out.end(), bytes, bytes + size);
}

// Frames the payload and queues it for c. The return on silent comes before the log call, so a
// dropped message leaves no TX event. tg and text go only to the log, and the logged size is the
// payload without its framing.
void refl_queue_msg(refl_server *r, refl_conn *c, uint16_t type, const uint8_t *payload, size_t size, uint32_t tg,
		const char *text)
{
	if (c->silent || c->closing || c->kill)
		return;
	zelk_buf frame = {};
	zelk_serialize_tcp(&frame, type, payload, size);
	refl_queue_raw(r, c, frame.data, frame.len);
	zelk_buf_free(&frame);
	refl_log(r, c, REFL_TX, REFL_TCP, type, tg, 0, size, text);
}

// Sends at once on the shared UDP socket instead of going through c->out. The destination is the
// address learnt from the node's first datagram, so until one has arrived this returns -1 without
// logging. A failed send also returns -1 but is logged.
int refl_send_audio(refl_server *r, refl_conn *c, uint16_t client_id, uint16_t seq, const uint8_t *packet, size_t size)
{
	if (!c->udp_known)
		return -1;
	zelk_buf dgram = {};
	zelk_build_udp_audio(&dgram, client_id, seq, packet, size);
	ssize_t sent = sendto(r->udp_fd, dgram.data, dgram.len, 0, (const struct sockaddr *)&c->udp_addr, c->udp_len);
	zelk_buf_free(&dgram);
	refl_log(r, c, REFL_TX, REFL_UDP, ZELK_UDP_AUDIO, c->tg, seq, size, sent < 0 ? "send failed" : "");
	return sent < 0 ? -1 : 0;
}

// Starts an orderly close: input is no longer handled and nothing new is queued, but what is
// already in c->out is still sent. Whatever the peer should read last must therefore be queued
// before this call.
void refl_close_after_flush(refl_server *r, refl_conn *c, const char *why)
{
	// Only the first reason is logged; a later refl_kill_conn also sees closing and adds no second
	// close event.
	if (c->closing)
		return;
	c->closing = 1;
	refl_log(r, c, 0, REFL_CONN, REFL_EV_CLOSE, 0, 0, 0, why);
}

// Applies the faults configured for this step. Returns 1 when the connection is now closing, and a
// caller with work left must then stop.
int refl_step_reached(refl_server *r, refl_conn *c, int step)
{
	const refl_faults *f = &r->faults;
	// Injection has to come before the close below, since refl_queue_raw discards bytes for a
	// closing connection.
	if (f->inject_at == step && f->inject_size > 0) {
		refl_queue_raw(r, c, f->inject, f->inject_size);
		refl_log(r, c, REFL_TX, REFL_CONN, REFL_EV_INJECTED, 0, 0, f->inject_size, "fault");
	}
	if (f->deaf_at == step && !c->deaf) {
		c->deaf = 1;
		refl_log(r, c, 0, REFL_CONN, REFL_EV_DEAF, 0, 0, 0, f->deaf_flood ? "fault: Heartbeat flood" : "fault");
	}
	if (f->close_at == step) {
		refl_close_after_flush(r, c, "fault: close at step");
		return 1;
	}
	return 0;
}

// reason is sent to the peer in the Error message, while note goes only to the log. The Error is
// queued first because closing blocks further output.
static void refuse(refl_server *r, refl_conn *c, const char *reason, const char *note)
{
	zelk_buf b = {};
	refl_build_error(&b, reason);
	refl_queue_msg(r, c, ZELK_MSG_ERROR, b.data, b.len, 0, reason);
	zelk_buf_free(&b);
	refl_close_after_flush(r, c, note);
}

/* Queues type and payload as a frame whose length field says length, with
 * the body (type, then payload) cut or zero-padded to match. */
static void queue_frame_of_length(
		refl_server *r, refl_conn *c, uint16_t type, const uint8_t *payload, size_t size, uint32_t length)
{
	// refl_queue_raw would drop the bytes for a closing connection anyway, but the event below
	// would still be logged; silent is tested only here.
	if (c->silent || c->closing || c->kill)
		return;
	// The length field counts the type and payload but not its own four bytes. With length 30 and
	// a payload of 22 bytes the frame is 34 bytes: 6 of head, 22 of payload and 6 zeros. With
	// length 10 only the first 8 payload bytes fit.
	std::vector<uint8_t> frame(4 + (size_t)length, 0);
	const uint8_t head[6] = { (uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8),
		(uint8_t)length, (uint8_t)(type >> 8), (uint8_t)type };
	// For length 0 or 1 the frame is just 4 or 5 bytes, so copying the full six-byte head would
	// write past its end.
	memcpy(frame.data(), head, length >= 2 ? 6 : 4 + length);
	if (length > 2)
		memcpy(frame.data() + 6, payload, size < length - 2 ? size : length - 2);
	refl_queue_raw(r, c, frame.data(), frame.size());
	char note[48];
	snprintf(note, sizeof note, "fault: frame length %u", (unsigned)length);
	refl_log(r, c, REFL_TX, REFL_TCP, type, 0, 0, length >= 2 ? length - 2 : 0, note);
}

static void on_proto_ver(refl_server *r, refl_conn *c, const uint8_t *p, size_t size)
{
	uint16_t major = 0, minor = 0;
	// The hook runs before the payload is parsed, so a fault at this step applies to a malformed
	// ProtoVer too.
	if (refl_step_reached(r, c, REFL_STEP_PROTO_VER))
		return;
	if (r->faults.error_on_proto_ver) {
		refuse(r, c, "protocol version refused", "fault: Error on ProtoVer");
		return;
	}
	// Only the major version decides; any minor version is accepted.
	if (!refl_parse_proto_ver(p, size, &major, &minor) || major != 2) {
		refuse(r, c, "unsupported protocol version", "bad ProtoVer");
		return;
	}
	// A challenge_size of 0 means no fault and gives the usual 20 bytes. The challenge stays in c
	// because on_auth_response computes the expected digest from it.
	c->challenge.resize(r->faults.challenge_size ? r->faults.challenge_size : 20);
	if (RAND_bytes(c->challenge.data(), (int)c->challenge.size()) != 1) {
		refuse(r, c, "server error", "no random bytes for the challenge");
		return;
	}
	zelk_buf b = {};
	refl_build_auth_challenge(&b, c->challenge.data(), c->challenge.size());
	if (r->faults.challenge_frame_length)
		queue_frame_of_length(r, c, ZELK_MSG_AUTH_CHALLENGE, b.data, b.len, r->faults.challenge_frame_length);
	else
		refl_queue_msg(r, c, ZELK_MSG_AUTH_CHALLENGE, b.data, b.len, 0, "");
	zelk_buf_free(&b);
	c->state = REFL_AWAIT_AUTH_RESPONSE;
	// Runs after the challenge is queued, so bytes injected at this step follow it in the stream.
	refl_step_reached(r, c, REFL_STEP_AUTH_CHALLENGE);
}

/* Nodes send their login in upper case, while people write user files in
 * whatever case they like: logins match without regard to ASCII case. */
static const refl_user_rec *find_user(const refl_server *r, const std::string &login)
{
	// If two entries differ only in case, the first one in r->users wins. The result points into
	// r->users and is not the caller's to free.
	for (const refl_user_rec &u : r->users)
		if (refl_same_login(u.login.c_str(), login.c_str()))
			return &u;
	return NULL;
}

// Ids are 16 bits wide, so 65535 is followed by 0, which is skipped. After such a wrap the counter
// can meet an id that a long-lived connection still holds, hence the scan over the authenticated
// ones.
static uint16_t fresh_client_id(refl_server *r)
{
	for (;;) {
		uint16_t id = r->next_client_id++;
		if (id == 0)
			continue;
		int used = 0;
		for (const refl_conn *o : r->conns)
			used |= o->authenticated && o->client_id == id;
		if (!used)
			return id;
	}
}

static void on_auth_response(refl_server *r, refl_conn *c, const uint8_t *p, size_t size)
{
	std::string login;
	std::vector<uint8_t> digest;
	if (!refl_parse_auth_response(p, size, &login, &digest)) {
		refuse(r, c, AUTH_FAILED, "malformed AuthResponse");
		return;
	}
	snprintf(c->login, sizeof c->login, "%s", login.c_str());
	if (refl_step_reached(r, c, REFL_STEP_AUTH_RESPONSE))
		return;
	const refl_user_rec *u = find_user(r, login);
	uint8_t expected[20];
	if (!u) {
		refl_log(r, c, 0, REFL_CONN, REFL_EV_AUTH_FAIL, 0, 0, 0, "unknown login");
		refuse(r, c, AUTH_FAILED, "login refused");
		return;
	}
	// The order of the tests matters: the size check must precede CRYPTO_memcmp, which reads 20
	// bytes from digest whatever its size. CRYPTO_memcmp takes the same time wherever the first
	// difference lies.
	if (!zelk_hmac_sha1(u->password.c_str(), c->challenge.data(), c->challenge.size(), expected) ||
			digest.size() != sizeof expected ||
			CRYPTO_memcmp(expected, digest.data(), sizeof expected) != 0) {
		refl_log(r, c, 0, REFL_CONN, REFL_EV_AUTH_FAIL, 0, 0, 0, "wrong digest");
		refuse(r, c, AUTH_FAILED, "login refused");
		return;
	}
	refl_queue_msg(r, c, ZELK_MSG_AUTH_OK, NULL, 0, 0, "");
	c->client_id = fresh_client_id(r);
	refl_log(r, c, 0, REFL_CONN, REFL_EV_AUTH_OK, 0, 0, 0, "");
	c->state = REFL_RUNNING;
	if (refl_step_reached(r, c, REFL_STEP_AUTH_OK))
		return;
	if (r->faults.silent_after_auth_ok) {
		// The state is already REFL_RUNNING, so later messages are still parsed and recorded, but
		// no replies are queued. As authenticated stays 0, the node gets no relayed talkers or
		// audio, and its datagrams count as coming from an unknown client_id.
		c->silent = 1;
		return;
	}
	if (r->faults.heartbeat_before_server_info)
		refl_queue_msg(r, c, ZELK_MSG_HEARTBEAT, NULL, 0, 0, "fault: before ServerInfo");
	zelk_buf b = {};
	refl_build_server_info(&b, c->client_id, r->faults.short_server_info);
	char note[32];
	snprintf(note, sizeof note, "client_id=%u", (unsigned)c->client_id);
	refl_queue_msg(r, c, ZELK_MSG_SERVER_INFO, b.data, b.len, 0, note);
	zelk_buf_free(&b);
	// Set only once ServerInfo is queued: from here on the relays and find_client_id consider this
	// connection, so a relayed TalkerStart cannot get ahead of ServerInfo.
	c->authenticated = 1;
	refl_step_reached(r, c, REFL_STEP_SERVER_INFO);
}

/* Messages after the login: the client's own state. */
static void on_running_msg(refl_server *r, refl_conn *c, uint16_t type, const uint8_t *p, size_t size)
{
	switch (type) {
	case ZELK_MSG_SELECT_TG: {
		uint32_t tg;
		if (!refl_parse_select_tg(p, size, &tg)) {
			refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "malformed");
			return;
		}
		// Reached only for a well-formed message; a malformed one leaves the previous selection in
		// place.
		c->tg = tg;
		refl_log(r, c, REFL_RX, REFL_TCP, type, tg, 0, size, "");
		// The step counts once per connection; later changes of talk group do not trigger its
		// faults again.
		if (!c->selected_once) {
			c->selected_once = 1;
			refl_step_reached(r, c, REFL_STEP_SELECT_TG);
		}
		return;
	}
	case ZELK_MSG_TG_MONITOR: {
		std::vector<uint32_t> tgs;
		if (!refl_parse_tg_monitor(p, size, &tgs)) {
			refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "malformed");
			return;
		}
		// The new list replaces the old one rather than adding to it, so an empty list ends
		// monitoring.
		c->monitored = tgs;
		std::string list;
		for (uint32_t tg : tgs)
			list += (list.empty() ? "" : ",") + std::to_string(tg);
		refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, list.c_str());
		return;
	}
	case ZELK_MSG_NODE_INFO: {
		std::string text;
		if (!refl_parse_string(p, size, &text)) {
			refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "malformed");
			return;
		}
		c->node_info = text;
		c->has_node_info = 1;
		refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, text.c_str());
		return;
	}
	case ZELK_MSG_TALKER_START:
	case ZELK_MSG_TALKER_STOP: {
		uint32_t tg;
		char callsign[64];
		if (!zelk_parse_talker_msg(p, size, &tg, callsign, sizeof callsign)) {
			refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "malformed");
			return;
		}
		c->talking = type == ZELK_MSG_TALKER_START;
		// The talk group comes from the message and need not equal the selected c->tg.
		c->talker_tg = tg;
		snprintf(c->callsign, sizeof c->callsign, "%s", callsign);
		refl_log(r, c, REFL_RX, REFL_TCP, type, tg, 0, size, callsign);
		refl_relay_talker(r, c, type, tg, p, size, callsign);
		if (c->talking)
			refl_step_reached(r, c, REFL_STEP_TALKER_START);
		return;
	}
	default:
		refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "ignored");
		return;
	}
}

static void handle_msg(refl_server *r, refl_conn *c, uint16_t type, const uint8_t *p, size_t size)
{
	// Heartbeats are dealt with before the login state is looked at, so one arriving during the
	// handshake is not refused as unexpected.
	if (type == ZELK_MSG_HEARTBEAT) {
		/* Nodes answer every Heartbeat; one that comes within a second of
		 * ours is that answer, and answering it back would bounce
		 * Heartbeats between the two ends for ever. */
		int64_t now = refl_elapsed_us(r);
		if (r->faults.heartbeats_unanswered) {
			refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "fault: not answered");
			return;
		}
		// Zero means we have sent none yet. If ours went out at 5000000 us, one arriving at
		// 5040000 is taken as its answer, while one at 6200000 is 1200000 us later and gets a
		// reply.
		if (c->last_hb_sent_us && now - c->last_hb_sent_us < HEARTBEAT_ANSWER_WINDOW_US) {
			refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "answer to ours");
			return;
		}
		refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "");
		c->last_hb_sent_us = now;
		refl_queue_msg(r, c, ZELK_MSG_HEARTBEAT, NULL, 0, 0, "answer");
		return;
	}
	// A connection silenced before login has its messages logged without moving the handshake on
	// or being refused.
	if (c->silent || c->state == REFL_RUNNING) {
		if (c->state == REFL_RUNNING)
			on_running_msg(r, c, type, p, size);
		else
			refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "not answered");
		return;
	}
	uint16_t expected = c->state == REFL_AWAIT_PROTO_VER ? ZELK_MSG_PROTO_VER : ZELK_MSG_AUTH_RESPONSE;
	if (type != expected) {
		refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "unexpected before login");
		refuse(r, c, "unexpected message", "unexpected message before login");
		return;
	}
	if (type == ZELK_MSG_PROTO_VER) {
		refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, "");
		on_proto_ver(r, c, p, size);
	} else {
		std::string login;
		std::vector<uint8_t> digest;
		// Parsed here only so that the log line can show the login; on_auth_response parses again
		// and refuses a malformed message.
		if (refl_parse_auth_response(p, size, &login, &digest))
			snprintf(c->login, sizeof c->login, "%s", login.c_str());
		refl_log(r, c, REFL_RX, REFL_TCP, type, 0, 0, size, login.c_str());
		on_auth_response(r, c, p, size);
	}
}

// Handles the complete frames in c->in and leaves a partial one for the next read. The flags are
// tested again for each frame, because handling one may close the connection or make it deaf.
void refl_handle_input(refl_server *r, refl_conn *c)
{
	size_t used = 0;
	while (!c->closing && !c->kill && !c->deaf) {
		const uint8_t *at = c->in.data() + used;
		size_t avail = c->in.size() - used;
		uint32_t length;
		if (!zelk_peek_tcp_length(at, avail, &length))
			break;
		/* A length the framing never accepts would stall the stream for
		 * good; a server has nothing better to do than hang up. */
		if (length < 2 || length > ZELK_TCP_MAX_LEN) {
			char note[64];
			snprintf(note, sizeof note, "bad frame length %u", (unsigned)length);
			refl_close_after_flush(r, c, note);
			break;
		}
		uint16_t type;
		const uint8_t *payload;
		size_t payload_size;
		size_t n = zelk_parse_tcp(at, avail, &type, &payload, &payload_size);
		if (n == 0)
			break;
		handle_msg(r, c, type, payload, payload_size);
		used += n;
	}
	// Consumed bytes are removed only after the loop, so at and payload stay valid while
	// handle_msg works on them.
	c->in.erase(c->in.begin(), c->in.begin() + used);
}

/* Live authenticated connection owning client_id, or NULL. */
static refl_conn *find_client_id(refl_server *r, uint16_t client_id)
{
	for (refl_conn *c : r->conns)
		if (c->authenticated && !c->kill && !c->closing && c->client_id == client_id)
			return c;
	return NULL;
}

static int same_address(
		const struct sockaddr_storage *a, socklen_t alen, const struct sockaddr_storage *b, socklen_t blen)
{
	// Compares the whole socket address including the port, so the same host sending from another
	// port does not match.
	return alen == blen && memcmp(a, b, alen) == 0;
}

static void relay_audio(refl_server *r, refl_conn *from, const uint8_t *packet, size_t size)
{
	if (from->tg == 0)
		return;
	for (refl_conn *to : r->conns) {
		// Stricter than listens_to: a node that merely monitors the talk group hears who talks but
		// gets no audio.
		if (to == from || !to->authenticated || to->kill || to->closing || !to->udp_known || to->tg != from->tg)
			continue;
		// The sequence number is counted per receiver, not copied from the sender, so it runs on
		// when the talker changes. The client id is still the sender's.
		refl_impair_send(r, to, from->client_id, to->tx_seq++, packet, size);
	}
}

static void capture_audio(refl_server *r, const refl_conn *from, uint16_t seq, const uint8_t *packet, size_t size)
{
	if (!r->capturing || from->tg != r->capture_tg)
		return;
	refl_captured rec;
	rec.conn = from->id;
	rec.seq = seq;
	// Copied because read_datagrams reuses its buffer for the next datagram.
	rec.packet.assign(packet, packet + size);
	r->captured.push_back(rec);
}

// Checks the header, then the client id, then the source address, and only then acts on the type.
// Nothing here updates last_rx_us, so datagrams alone do not hold off the idle timeout.
void refl_handle_datagram(refl_server *r, const uint8_t *dgram, size_t size, const struct sockaddr_storage *from,
		socklen_t from_len)
{
	zelk_udp_header header;
	if (!zelk_read_udp_header(dgram, size, &header)) {
		refl_log(r, NULL, REFL_RX, REFL_CONN, REFL_EV_UDP_DROP, 0, 0, size, "short datagram");
		return;
	}
	uint16_t type = header.type;
	uint16_t client_id = header.client_id;
	uint16_t seq = header.seq;
	refl_conn *c = find_client_id(r, client_id);
	if (!c) {
		char note[48];
		snprintf(note, sizeof note, "unknown client_id %u", (unsigned)client_id);
		refl_log(r, NULL, REFL_RX, REFL_CONN, REFL_EV_UDP_DROP, 0, seq, size, note);
		return;
	}
	// The first datagram with this client id fixes the node's address, whatever its type; after
	// that, datagrams from other addresses are dropped.
	if (!c->udp_known) {
		memcpy(&c->udp_addr, from, from_len);
		c->udp_len = from_len;
		c->udp_known = 1;
		refl_log(r, c, REFL_RX, REFL_CONN, REFL_EV_UDP_LEARNT, 0, seq, size, "");
	} else if (!same_address(&c->udp_addr, c->udp_len, from, from_len)) {
		refl_log(r, c, REFL_RX, REFL_CONN, REFL_EV_UDP_DROP, 0, seq, size, "foreign address");
		return;
	}
	const uint8_t *packet;
	size_t packet_size;
	switch (type) {
	case ZELK_UDP_AUDIO:
		if (!zelk_parse_udp_audio(dgram, size, &packet, &packet_size)) {
			refl_log(r, c, REFL_RX, REFL_CONN, REFL_EV_UDP_DROP, 0, seq, size, "malformed UdpAudio");
			return;
		}
		refl_log(r, c, REFL_RX, REFL_UDP, type, c->tg, seq, packet_size, "");
		// Captured with the sender's own sequence number, before refl_impair_send is involved.
		capture_audio(r, c, seq, packet, packet_size);
		relay_audio(r, c, packet, packet_size);
		return;
	case ZELK_UDP_HEARTBEAT:
	case ZELK_UDP_FLUSH:
		refl_log(r, c, REFL_RX, REFL_UDP, type, c->tg, seq, size, "");
		return;
	default:
		refl_log(r, c, REFL_RX, REFL_UDP, type, c->tg, seq, size, "ignored");
		return;
	}
}
