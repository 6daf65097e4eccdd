// Byte-vector helpers shared by the protocol tests.
#ifndef ZELK_TEST_PROTOCOL_BYTES_H
#define ZELK_TEST_PROTOCOL_BYTES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "protocol.h"

typedef std::vector<uint8_t> Bytes;

// The message a builder left in b.
static inline Bytes buf_bytes(const zelk_buf *b)
{
	return b->len ? Bytes(b->data, b->data + b->len) : Bytes();
}

static inline Bytes concat(Bytes a, const std::string &s)
{
	a.insert(a.end(), s.begin(), s.end());
	return a;
}

#endif
