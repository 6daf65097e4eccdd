/* The wire's fields written into the message buffer: big-endian numbers
 * and length-prefixed strings. */
#include "protocol.h"
#include "wire.h"

int zelk_buf_put_u8(zelk_buf *b, unsigned value)
{
	if (zelk_buf_reserve(b, 1))
		return -1;
	b->data[b->len++] = (uint8_t)value;
	return 0;
}

int zelk_buf_put_u16(zelk_buf *b, unsigned value)
{
	/* Reserve both bytes first so a failure never leaves half a field. */
	if (zelk_buf_reserve(b, 2))
		return -1;
	zelk_buf_put_u8(b, value >> 8);
	zelk_buf_put_u8(b, value);
	return 0;
}

int zelk_buf_put_u32(zelk_buf *b, uint32_t value)
{
	if (zelk_buf_reserve(b, 4))
		return -1;
	zelk_buf_put_u8(b, value >> 24);
	zelk_buf_put_u8(b, value >> 16);
	zelk_buf_put_u8(b, value >> 8);
	zelk_buf_put_u8(b, value);
	return 0;
}

int zelk_buf_put_string(zelk_buf *b, const void *bytes, size_t count)
{
	if (count > ZELK_WIRE_MAX_U16)
		return -1;
	if (zelk_buf_reserve(b, 2 + count))
		return -1;
	zelk_buf_put_u16(b, (unsigned)count);
	zelk_buf_append(b, bytes, count);
	return 0;
}
