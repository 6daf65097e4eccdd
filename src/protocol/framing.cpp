/* TCP framing: a 32-bit length, a 16-bit type, then the payload. */
#include "protocol.h"
#include "wire.h"

/* The length field counts the type as well as the payload. */
#define ZELK_TCP_TYPE_SIZE 2u
#define ZELK_TCP_HEADER_SIZE 6u

void zelk_serialize_tcp(zelk_buf *b, uint16_t type, const uint8_t *payload, size_t size)
{
	b->len = 0;
	if (size > UINT32_MAX - ZELK_TCP_TYPE_SIZE || zelk_buf_put_u32(b, (uint32_t)(size + ZELK_TCP_TYPE_SIZE)) ||
			zelk_buf_put_u16(b, type) || zelk_buf_append(b, payload, size))
		b->len = 0;
}

int zelk_peek_tcp_length(const uint8_t *bytes, size_t avail, uint32_t *length)
{
	if (avail < 4)
		return 0;
	*length = zelk_get_u32(bytes);
	return 1;
}

size_t zelk_parse_tcp(const uint8_t *bytes, size_t avail, uint16_t *type, const uint8_t **payload, size_t *payload_size)
{
	uint32_t length;
	if (!zelk_peek_tcp_length(bytes, avail, &length))
		return 0;
	if (length < ZELK_TCP_TYPE_SIZE || length > ZELK_TCP_MAX_LEN)
		return 0;
	/* length is bounded above, so length + 4 cannot wrap. */
	size_t frame_size = (size_t)length + 4;
	if (avail < frame_size)
		return 0;
	*type = zelk_get_u16(bytes + 4);
	*payload = bytes + ZELK_TCP_HEADER_SIZE;
	*payload_size = length - ZELK_TCP_TYPE_SIZE;
	return frame_size;
}
