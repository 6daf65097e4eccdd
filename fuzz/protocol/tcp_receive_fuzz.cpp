// The link's receive loop: bytes arrive in chunks, complete frames are
// split off the front, handed to the reader for their type and consumed.
// Input: repeated [chunk length byte][chunk bytes].
#include <stdlib.h>
#include <string.h>

#include "protocol.h"

// The link's receive buffer; a frame that cannot complete in it ends the
// connection, which here means starting over with an empty buffer.
#define RX_CAPACITY 65536u

static void check(bool ok)
{
	if (!ok)
		abort();
}

static void handle(uint16_t type, const uint8_t *payload, size_t size)
{
	char text[256];
	uint8_t challenge[64];
	size_t challenge_size;
	uint16_t client_id;
	uint32_t tg;
	switch (type) {
	case ZELK_MSG_AUTH_CHALLENGE:
		if (zelk_parse_auth_challenge(payload, size, challenge, sizeof challenge, &challenge_size))
			check(challenge_size <= sizeof challenge);
		break;
	case ZELK_MSG_ERROR:
		zelk_parse_error(payload, size, text, sizeof text);
		check(strlen(text) < sizeof text);
		break;
	case ZELK_MSG_SERVER_INFO:
		zelk_parse_server_info(payload, size, &client_id);
		break;
	case ZELK_MSG_TALKER_START:
	case ZELK_MSG_TALKER_STOP:
		if (zelk_parse_talker_msg(payload, size, &tg, text, sizeof text))
			check(strlen(text) < sizeof text);
		break;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	zelk_buf rx = {};
	zelk_buf reframed = {};
	size_t at = 0;
	while (at < size) {
		size_t chunk = data[at++];
		if (chunk > size - at)
			chunk = size - at;
		if (rx.len + chunk > RX_CAPACITY)
			rx.len = 0;
		check(zelk_buf_append(&rx, data + at, chunk) == 0);
		at += chunk;

		uint16_t type;
		const uint8_t *payload;
		size_t payload_size;
		size_t used;
		while ((used = zelk_parse_tcp(rx.data, rx.len, &type, &payload, &payload_size)) != 0) {
			check(used >= 6 && used <= rx.len);
			check(payload == rx.data + 6 && payload_size == used - 6);
			// A frame that was accepted is exactly what the sender would build.
			zelk_serialize_tcp(&reframed, type, payload, payload_size);
			check(reframed.len == used && memcmp(reframed.data, rx.data, used) == 0);
			handle(type, payload, payload_size);
			memmove(rx.data, rx.data + used, rx.len - used);
			rx.len -= used;
		}
	}
	zelk_buf_free(&rx);
	zelk_buf_free(&reframed);
	return 0;
}
