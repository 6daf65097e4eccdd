/* The growable message buffer that every frame, payload and datagram is
 * built in. */
#include <stdlib.h>
#include <string.h>

#include "protocol.h"
#include "wire.h"

#define ZELK_BUF_FIRST_CAP 64u

/* Makes room for count more bytes; on failure the buffer is unchanged. */
static int zelk_buf_grow(zelk_buf *b, size_t count)
{
	if (count > SIZE_MAX - b->len)
		return -1;
	size_t needed = b->len + count;
	if (b->cap >= needed)
		return 0;

	size_t cap = ZELK_BUF_FIRST_CAP;
	if (b->cap) {
		if (b->cap > SIZE_MAX / 2)
			return -1;
		cap = b->cap * 2;
	}
	while (cap < needed) {
		if (cap > SIZE_MAX / 2)
			return -1;
		cap *= 2;
	}

	uint8_t *data = (uint8_t *)realloc(b->data, cap);
	if (!data)
		return -1;
	b->data = data;
	b->cap = cap;
	return 0;
}

int zelk_buf_append(zelk_buf *b, const void *bytes, size_t count)
{
	if (zelk_buf_grow(b, count))
		return -1;
	if (count)
		memcpy(b->data + b->len, bytes, count);
	b->len += count;
	return 0;
}

int zelk_buf_put_u8(zelk_buf *b, unsigned value)
{
	if (zelk_buf_grow(b, 1))
		return -1;
	b->data[b->len++] = (uint8_t)value;
	return 0;
}

int zelk_buf_put_u16(zelk_buf *b, unsigned value)
{
	/* Reserve both bytes first so a failure never leaves half a field. */
	if (zelk_buf_grow(b, 2))
		return -1;
	zelk_buf_put_u8(b, value >> 8);
	zelk_buf_put_u8(b, value);
	return 0;
}

int zelk_buf_put_u32(zelk_buf *b, uint32_t value)
{
	if (zelk_buf_grow(b, 4))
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
	if (zelk_buf_grow(b, 2 + count))
		return -1;
	zelk_buf_put_u16(b, (unsigned)count);
	zelk_buf_append(b, bytes, count);
	return 0;
}

void zelk_buf_free(zelk_buf *b)
{
	free(b->data);
	b->data = NULL;
	b->len = 0;
	b->cap = 0;
}
