// Growable text buffer in which the plug-in catalogue is written.
#include "audio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define JSON_BUF_FIRST 4096
#define JSON_BUF_LARGE_FIRST 8192

/* Makes room for extra more bytes and a NUL; 0 on success, -1 leaves the
 * buffer as it was. */
static int json_buf_reserve(json_buf *b, size_t extra)
{
	if (extra > (size_t)-1 - 1 - b->length)
		return -1;
	size_t need = b->length + extra + 1;
	if (need <= b->capacity)
		return 0;
	size_t cap = b->capacity;
	if (cap == 0)
		cap = need <= JSON_BUF_FIRST ? JSON_BUF_FIRST : JSON_BUF_LARGE_FIRST;
	while (cap < need) {
		if (cap > (size_t)-1 / 2)
			return -1;
		cap *= 2;
	}
	char *data = (char *)realloc(b->data, cap);
	if (!data)
		return -1;
	b->data = data;
	b->capacity = cap;
	return 0;
}

void json_buf_append(json_buf *b, const char *text)
{
	if (!b || !text)
		return;
	size_t len = strlen(text);
	if (json_buf_reserve(b, len) != 0)
		return;
	memcpy(b->data + b->length, text, len + 1);
	b->length += len;
}

/* Bytes one input byte takes inside a JSON string literal. */
static size_t escaped_size(unsigned char c)
{
	if (c == '"' || c == '\\' || c == '\n' || c == '\t')
		return 2;
	if (c >= 0x01 && c <= 0x1f)
		return 6;
	return 1;
}

void json_buf_append_string(json_buf *b, const char *text)
{
	if (!b)
		return;
	if (!text)
		text = "";
	size_t size = 2;
	for (const unsigned char *s = (const unsigned char *)text; *s; s++)
		size += escaped_size(*s);
	/* Reserving the whole literal first keeps a failed append from
	 * leaving half a string behind. */
	if (json_buf_reserve(b, size) != 0)
		return;
	char *out = b->data + b->length;
	*out++ = '"';
	for (const unsigned char *s = (const unsigned char *)text; *s; s++) {
		unsigned char c = *s;
		if (c == '"' || c == '\\') {
			*out++ = '\\';
			*out++ = (char)c;
		} else if (c == '\n') {
			*out++ = '\\';
			*out++ = 'n';
		} else if (c == '\t') {
			*out++ = '\\';
			*out++ = 't';
		} else if (c <= 0x1f) {
			snprintf(out, 7, "\\u%04x", c);
			out += 6;
		} else {
			*out++ = (char)c;
		}
	}
	*out++ = '"';
	*out = '\0';
	b->length = (size_t)(out - b->data);
}
