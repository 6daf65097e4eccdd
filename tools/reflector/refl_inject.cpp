/* Bytes and datagrams that tests put on a client's connections. */
#include <string.h>

#include <string>

#include "refl_internal.h"
#include "refl_wire.h"

int refl_inject_audio(refl_server *r, const char *login, uint16_t seq, const uint8_t *packet, size_t size)
{
	pthread_mutex_lock(&r->lock);
	refl_conn *c = refl_find(r, login);
	// Passes 0 as the client id and the caller's seq unchanged, so a test can repeat or skip
	// sequence numbers. -1 when the login has no live authenticated connection.
	int result = c ? refl_send_audio(r, c, 0, seq, packet, size) : -1;
	pthread_mutex_unlock(&r->lock);
	return result;
}

int refl_inject_raw(refl_server *r, const char *login, const uint8_t *bytes, size_t size)
{
	pthread_mutex_lock(&r->lock);
	refl_conn *c = refl_find(r, login);
	if (c) {
		// The bytes go out as they are, without framing.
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
		// Only queues the frame; the wake after unlocking gets the server thread to send it.
		refl_queue_raw(r, c, frame.data, frame.len);
		zelk_buf_free(&frame);
		refl_log(r, c, REFL_TX, REFL_TCP, type, 0, 0, size, "injected");
	}
	pthread_mutex_unlock(&r->lock);
	refl_wake(r);
	return c ? 0 : -1;
}

// Sends a talker message whose payload may stop early while the frame around it stays well formed:
// the frame is built from the shortened payload. -1 means that the payload could not be built or
// that no client was found.
int refl_inject_talker_cut(refl_server *r, const char *login, uint16_t type, uint32_t tg, const uint8_t *callsign,
		size_t size, size_t keep)
{
	zelk_buf payload = {};
	if (refl_build_talker(&payload, tg, callsign, size) < 0)
		return -1;
	// Only the length shrinks; the buffer itself is still freed whole below.
	if (keep < payload.len)
		payload.len = keep;
	pthread_mutex_lock(&r->lock);
	refl_conn *c = refl_find(r, login);
	if (c) {
		zelk_buf frame = {};
		zelk_serialize_tcp(&frame, type, payload.data, payload.len);
		refl_queue_raw(r, c, frame.data, frame.len);
		zelk_buf_free(&frame);
		/* The log keeps the callsign up to its first NUL, as it keeps a
		 * received one; a cut message is named as such. */
		std::string text = keep < 6 + size ? "cut to " + std::to_string(payload.len) + " bytes"
				: size             ? std::string((const char *)callsign, size)
						   : std::string();
		// With size 5 and keep 8, 8 is less than 6 + 5, so the log says "cut to 8 bytes" in place
		// of the callsign.
		refl_log(r, c, REFL_TX, REFL_TCP, type, tg, 0, payload.len, text.c_str());
	}
	pthread_mutex_unlock(&r->lock);
	zelk_buf_free(&payload);
	refl_wake(r);
	return c ? 0 : -1;
}

int refl_inject_talker(
		refl_server *r, const char *login, uint16_t type, uint32_t tg, const uint8_t *callsign, size_t size)
{
	// The largest size_t is never below the payload length, so nothing is cut.
	return refl_inject_talker_cut(r, login, type, tg, callsign, size, (size_t)-1);
}

int refl_inject_frame(refl_server *r, const char *login, uint32_t length_field, uint16_t type, size_t body_size)
{
	std::vector<uint8_t> bytes(4 + body_size, 0);
	bytes[0] = (uint8_t)(length_field >> 24);
	bytes[1] = (uint8_t)(length_field >> 16);
	bytes[2] = (uint8_t)(length_field >> 8);
	bytes[3] = (uint8_t)length_field;
	// A body of 0 or 1 bytes has no room for the type, which is then left out; the rest of a
	// longer body stays zero.
	if (body_size >= 2) {
		bytes[4] = (uint8_t)(type >> 8);
		bytes[5] = (uint8_t)type;
	}
	return refl_inject_raw(r, login, bytes.data(), bytes.size());
}
