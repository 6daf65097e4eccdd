// JSON text written into a growable buffer, kept NUL-terminated so that
// the catalogue is handed over as a C string.
#include "audio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The catalogue runs to kilobytes: starting there spares the small steps. */
#define JSON_TEXT_FIRST 4096

/* Makes room for extra more bytes and a NUL; 0 on success, -1 leaves the
 * buffer as it was. */
static int json_reserve(zelk_buf *b, size_t extra)
{
	if (extra == SIZE_MAX)
		return -1;
	size_t count = extra + 1;
	if (!b->cap && count < JSON_TEXT_FIRST)
		count = JSON_TEXT_FIRST;
	return zelk_buf_reserve(b, count);
}

void zelk_json_append(zelk_buf *b, const char *text)
{
	if (!b || !text)
		return;
	size_t len = strlen(text);
	if (json_reserve(b, len) != 0)
		return;
	memcpy(b->data + b->len, text, len + 1);
	b->len += len;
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

void zelk_json_append_string(zelk_buf *b, const char *text)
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
	if (json_reserve(b, size) != 0)
		return;
	char *out = (char *)b->data + b->len;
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
	b->len = (size_t)((uint8_t *)out - b->data);
}
