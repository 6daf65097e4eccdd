/* Wire helpers shared by the protocol sources: big-endian fields and
 * length-prefixed strings. Not exported. */
#ifndef ZELK_WIRE_H
#define ZELK_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include "protocol.h"

/* Largest value a 16-bit length or count field can carry. */
#define ZELK_WIRE_MAX_U16 65535u

/* Appends the low 16 bits of value, high byte first; 0 or -1. */
int zelk_buf_put_u16(zelk_buf *b, unsigned value);

/* Appends a 16-bit length and the bytes; -1 when count does not fit the
 * length field or storage cannot grow. */
int zelk_buf_put_string(zelk_buf *b, const void *bytes, size_t count);

static inline uint16_t zelk_get_u16(const uint8_t *p)
{
	return (uint16_t)((p[0] << 8) | p[1]);
}

static inline uint32_t zelk_get_u32(const uint8_t *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

#endif
