/* Cutting and cleaning outside text. The UTF-8 rules are the standard
 * ones: no overlong forms, no surrogates, nothing above U+10FFFF. */
#include <string.h>

#include "core/text.h"

#define SHOWN_MAX 40

size_t zelk_utf8_fit(const char *text, size_t len, size_t max)
{
	if (len <= max)
		return len;
	/* A continuation byte at the cut may belong to a character that began
	 * at most three bytes before it: cut before that character's first
	 * byte. Continuation bytes with no such start are no character, and a
	 * run of them must not cut the text away. */
	size_t n = max;
	while (n > 0 && max - n < 3 && ((unsigned char)text[n] & 0xC0) == 0x80)
		n--;
	unsigned char lead = (unsigned char)text[n];
	size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
	return n < max && n + size > max ? n : max;
}

/* Bytes of the well-formed character at s (avail bytes), or 0. */
static size_t char_size(const unsigned char *s, size_t avail)
{
	unsigned char c = s[0];
	size_t n;
	unsigned char lo = 0x80, hi = 0xBF;

	if (c < 0x80)
		return 1;
	if (c >= 0xC2 && c <= 0xDF)
		n = 2;
	else if (c >= 0xE0 && c <= 0xEF)
		n = 3;
	else if (c >= 0xF0 && c <= 0xF4)
		n = 4;
	else
		return 0;
	if (c == 0xE0)
		lo = 0xA0;
	else if (c == 0xED)
		hi = 0x9F;
	else if (c == 0xF0)
		lo = 0x90;
	else if (c == 0xF4)
		hi = 0x8F;
	if (avail < n || s[1] < lo || s[1] > hi)
		return 0;
	for (size_t i = 2; i < n; i++)
		if ((s[i] & 0xC0) != 0x80)
			return 0;
	return n;
}

static int is_control(const unsigned char *s, size_t n)
{
	if (n == 1)
		return s[0] < 0x20 || s[0] == 0x7F;
	/* U+0080..U+009F */
	return n == 2 && s[0] == 0xC2 && s[1] < 0xA0;
}

void zelk_text_clean(const char *text, size_t len, char *out, size_t size, int printable)
{
	const unsigned char *s = (const unsigned char *)text;
	size_t o = 0;

	for (size_t i = 0; i < len;) {
		size_t n = printable == ZELK_TEXT_ASCII ? 1 : char_size(s + i, len - i);
		const unsigned char *from = s + i;
		size_t take = n;
		if (n == 0 || (printable && is_control(from, n)) || (printable == ZELK_TEXT_ASCII && *from > 0x7F)) {
			from = (const unsigned char *)"?";
			take = 1;
		}
		if (o + take > size - 1)
			break;
		memcpy(out + o, from, take);
		o += take;
		i += n ? n : 1;
	}
	out[o] = '\0';
}

void zelk_text_ascii(char *out, size_t size, const char *text)
{
	zelk_text_clean(text, strlen(text), out, size, ZELK_TEXT_ASCII);
}

void zelk_shown_name(const char *name, char *out)
{
	size_t len = strlen(name);
	size_t keep = zelk_utf8_fit(name, len, SHOWN_MAX);

	zelk_text_clean(name, keep, out, ZELK_SHOWN_NAME - 3, ZELK_TEXT_PRINTABLE);
	if (keep < len)
		strcat(out, "...");
}
