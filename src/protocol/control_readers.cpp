/* Payloads of the control messages that the reflector sends. Every field is
 * checked against the payload size before it is read. */
#include <string.h>

#include "protocol.h"
#include "wire.h"

/* The string field at offset: its announced length and where its bytes
 * start; 0 when the payload ends before the length. */
static int peek_string(const uint8_t *payload, size_t size, size_t offset, size_t *announced, const uint8_t **bytes)
{
	if (size < offset + 2)
		return 0;
	*announced = zelk_get_u16(payload + offset);
	*bytes = payload + offset + 2;
	return 1;
}

/* Whether all the bytes the field at bytes announced arrived. */
static int string_whole(const uint8_t *payload, size_t size, size_t announced, const uint8_t *bytes)
{
	return announced <= size - (size_t)(bytes - payload);
}

int zelk_peek_auth_challenge(const uint8_t *payload, size_t size, size_t *announced)
{
	const uint8_t *bytes;
	return peek_string(payload, size, 0, announced, &bytes);
}

int zelk_parse_auth_challenge(const uint8_t *payload, size_t size, uint8_t *out, size_t capacity, size_t *out_size)
{
	size_t n;
	const uint8_t *bytes;
	if (!peek_string(payload, size, 0, &n, &bytes) || !string_whole(payload, size, n, bytes) || n > capacity)
		return 0;
	if (n)
		memcpy(out, bytes, n);
	*out_size = n;
	return 1;
}

int zelk_parse_server_info(const uint8_t *payload, size_t size, uint16_t *client_id)
{
	if (size < 4)
		return 0;
	*client_id = zelk_get_u16(payload + 2);
	return 1;
}

/* Copies a length-prefixed string at offset into text, cut to capacity - 1;
 * a string that claims more than the payload holds leaves the text empty.
 * capacity must be at least 1. */
static void zelk_read_text(const uint8_t *payload, size_t size, size_t offset, char *text, size_t capacity)
{
	size_t n;
	const uint8_t *bytes;
	text[0] = '\0';
	if (!peek_string(payload, size, offset, &n, &bytes) || !string_whole(payload, size, n, bytes))
		return;
	if (n > capacity - 1)
		n = capacity - 1;
	memcpy(text, bytes, n);
	text[n] = '\0';
}

/* A talker message's callsign follows its 32-bit talk group. */
#define TALKER_CALLSIGN_AT 4u

int zelk_peek_talker_callsign(const uint8_t *payload, size_t size, size_t *announced, const uint8_t **bytes)
{
	return peek_string(payload, size, TALKER_CALLSIGN_AT, announced, bytes);
}

int zelk_parse_talker_msg(const uint8_t *payload, size_t size, uint32_t *tg, char *callsign, size_t capacity)
{
	if (size < 4)
		return 0;
	*tg = zelk_get_u32(payload);
	if (capacity)
		zelk_read_text(payload, size, TALKER_CALLSIGN_AT, callsign, capacity);
	return 1;
}

void zelk_parse_error(const uint8_t *payload, size_t size, char *text, size_t capacity)
{
	if (capacity)
		zelk_read_text(payload, size, 0, text, capacity);
}
