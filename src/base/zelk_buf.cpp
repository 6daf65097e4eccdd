/* The growable byte buffer: doubling from a small first size, so that a
 * message of a few bytes and a text of kilobytes each grow in few steps. */
#include "zelk_buf.h"

#include <stdlib.h>
#include <string.h>

#define ZELK_BUF_FIRST_CAP 64u

int zelk_buf_reserve(zelk_buf *b, size_t count)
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
	if (zelk_buf_reserve(b, count))
		return -1;
	if (count)
		memcpy(b->data + b->len, bytes, count);
	b->len += count;
	return 0;
}

void zelk_buf_free(zelk_buf *b)
{
	free(b->data);
	b->data = NULL;
	b->len = 0;
	b->cap = 0;
}
