/*
 * Builds and reads message payloads, with 16-bit fields sent high byte first. Each builder empties
 * the buffer before appending, so one buffer can serve many messages but holds only the latest.
 * Each reader compares the payload size with the lengths it states before storing anything, and
 * ignores extra bytes at the end. No state is kept between calls.
 */
#include "refl_wire.h"

#include <string.h>

static void put_u16(zelk_buf *b, unsigned value)
{
	zelk_buf_put_u8(b, (value >> 8) & 0xff);
	zelk_buf_put_u8(b, value & 0xff);
}

uint16_t refl_get_u16(const uint8_t *p)
{
	return (uint16_t)((p[0] << 8) | p[1]);
}

uint32_t refl_get_u32(const uint8_t *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void refl_build_auth_challenge(zelk_buf *b, const uint8_t *challenge, size_t size)
{
	b->len = 0;
	put_u16(b, (unsigned)size);
	zelk_buf_append(b, challenge, size);
}

void refl_build_error(zelk_buf *b, const char *reason)
{
	size_t n = strlen(reason);
	b->len = 0;
	put_u16(b, (unsigned)n);
	zelk_buf_append(b, reason, n);
}

int refl_build_talker(zelk_buf *b, uint32_t tg, const uint8_t *callsign, size_t size)
{
	b->len = 0;
	if (size > 0xffff)
		return -1;
	zelk_buf_put_u32(b, tg);
	put_u16(b, (unsigned)size);
	// With size 0 callsign is not touched, and the payload ends after the zero length.
	if (size)
		zelk_buf_append(b, callsign, size);
	return 0;
}

void refl_build_server_info(zelk_buf *b, uint16_t client_id, int short_form)
{
	b->len = 0;
	put_u16(b, 0);
	put_u16(b, client_id);
	// Cuts between the two bytes of client_id, leaving the reserved bytes and its high byte.
	if (short_form)
		b->len = 3;
}

int refl_parse_proto_ver(const uint8_t *p, size_t size, uint16_t *major, uint16_t *minor)
{
	if (size < 4)
		return 0;
	*major = refl_get_u16(p);
	*minor = refl_get_u16(p + 2);
	return 1;
}

int refl_parse_auth_response(const uint8_t *p, size_t size, std::string *login, std::vector<uint8_t> *digest)
{
	if (size < 2)
		return 0;
	size_t m = refl_get_u16(p);
	// Makes sure the second length field is inside the payload before it is read. With a 3-byte
	// login and a 20-byte digest, 7 bytes are needed here and 27 below.
	if (size < 2 + m + 2)
		return 0;
	size_t n = refl_get_u16(p + 2 + m);
	if (size < 4 + m + n)
		return 0;
	login->assign((const char *)p + 2, m);
	digest->assign(p + 4 + m, p + 4 + m + n);
	return 1;
}

int refl_parse_select_tg(const uint8_t *p, size_t size, uint32_t *tg)
{
	if (size < 4)
		return 0;
	*tg = refl_get_u32(p);
	return 1;
}

int refl_parse_tg_monitor(const uint8_t *p, size_t size, std::vector<uint32_t> *tgs)
{
	if (size < 2)
		return 0;
	size_t count = refl_get_u16(p);
	// count is at most 65535, so the product cannot overflow; two groups need 10 bytes.
	if (size < 2 + 4 * count)
		return 0;
	tgs->clear();
	for (size_t i = 0; i < count; i++)
		tgs->push_back(refl_get_u32(p + 2 + 4 * i));
	return 1;
}

int refl_parse_string(const uint8_t *p, size_t size, std::string *text)
{
	if (size < 2)
		return 0;
	size_t n = refl_get_u16(p);
	if (size < 2 + n)
		return 0;
	// Copied by length, so NUL bytes inside the text survive.
	text->assign((const char *)p + 2, n);
	return 1;
}
