/* Payloads of the control messages that the reflector sends. Every field is
 * checked against the payload size before it is read. */
#include <string.h>

#include "protocol.h"
#include "wire.h"

int zelk_parse_auth_challenge(const uint8_t *payload, size_t size, uint8_t *out, size_t capacity, size_t *out_size)
{
	if (size < 2)
		return 0;
	size_t n = zelk_get_u16(payload);
	if (size - 2 < n || n > capacity)
		return 0;
	if (n)
		memcpy(out, payload + 2, n);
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
	text[0] = '\0';
	if (size < offset + 2)
		return;
	size_t n = zelk_get_u16(payload + offset);
	if (size - offset - 2 < n)
		return;
	if (n > capacity - 1)
		n = capacity - 1;
	memcpy(text, payload + offset + 2, n);
	text[n] = '\0';
}

int zelk_parse_talker_msg(const uint8_t *payload, size_t size, uint32_t *tg, char *callsign, size_t capacity)
{
	if (size < 4)
		return 0;
	*tg = zelk_get_u32(payload);
	if (capacity)
		zelk_read_text(payload, size, 4, callsign, capacity);
	return 1;
}

void zelk_parse_error(const uint8_t *payload, size_t size, char *text, size_t capacity)
{
	if (capacity)
		zelk_read_text(payload, size, 0, text, capacity);
}
