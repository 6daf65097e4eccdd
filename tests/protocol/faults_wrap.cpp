// The --wrap side of the injected faults (see faults.h).
#include <stdlib.h>

#include <openssl/hmac.h>

#include "faults.h"
#include "protocol.h"

// Stands in for functions the protocol code calls, so that a test can make them fail or misbehave
// by setting bits in g_faults. With --wrap, the linker sends calls of a wrapped name to its
// __wrap_ form and binds the __real_ form to the original. Each wrapper reads g_faults on every
// call; the variable starts at 0, so nothing is altered until a test sets a bit.
unsigned g_faults;

extern "C" {

// The linker matches these names as plain symbols, so the block needs C linkage: C++ mangling
// would change them.
void *__real_realloc(void *ptr, size_t size);
void *__real_malloc(size_t size);
unsigned char *__real_HMAC(const EVP_MD *md, const void *key, int key_len, const unsigned char *data, size_t size,
		unsigned char *out, unsigned int *out_len);
void __real_zelk_build_proto_ver(zelk_buf *b, uint16_t major, uint16_t minor);
void __real_zelk_serialize_tcp(zelk_buf *b, uint16_t type, const uint8_t *payload, size_t size);
size_t __real_zelk_parse_tcp(
		const uint8_t *bytes, size_t avail, uint16_t *type, const uint8_t **payload, size_t *payload_size);
void __real_zelk_build_select_tg(zelk_buf *b, uint32_t tg);
int __real_zelk_parse_talker_msg(const uint8_t *payload, size_t size, uint32_t *tg, char *callsign, size_t capacity);
int __real_zelk_parse_udp_audio(const uint8_t *datagram, size_t size, const uint8_t **packet, size_t *packet_size);
int __real_zelk_parse_auth_challenge(
		const uint8_t *payload, size_t size, uint8_t *out, size_t capacity, size_t *out_size);
void __real_zelk_build_tg_monitor(zelk_buf *b, const uint32_t *tgs, size_t count);

void *__wrap_realloc(void *ptr, size_t size)
{
	// A NULL from realloc leaves the old block valid and still owned by the caller, so a buffer
	// can keep what it had.
	return (g_faults & FAULT_REALLOC) ? NULL : __real_realloc(ptr, size);
}

void *__wrap_malloc(size_t size)
{
	return (g_faults & FAULT_MALLOC) ? NULL : __real_malloc(size);
}

unsigned char *__wrap_HMAC(const EVP_MD *md, const void *key, int key_len, const unsigned char *data, size_t size,
		unsigned char *out, unsigned int *out_len)
{
	if (g_faults & FAULT_HMAC)
		return NULL;
	return __real_HMAC(md, key, key_len, data, size, out, out_len);
}

void __wrap_zelk_build_proto_ver(zelk_buf *b, uint16_t major, uint16_t minor)
{
	__real_zelk_build_proto_ver(b, major, (g_faults & FAULT_PROTO_VER) ? minor + 1 : minor);
}

void __wrap_zelk_serialize_tcp(zelk_buf *b, uint16_t type, const uint8_t *payload, size_t size)
{
	// The frame is built first and then hidden: len 0 looks like a dropped message, while data and
	// cap stay as the real call left them.
	__real_zelk_serialize_tcp(b, type, payload, size);
	if (g_faults & FAULT_SERIALIZE)
		b->len = 0;
}

size_t __wrap_zelk_parse_tcp(
		const uint8_t *bytes, size_t avail, uint16_t *type, const uint8_t **payload, size_t *payload_size)
{
	if (g_faults & FAULT_PARSE_TCP)
		return 0;
	return __real_zelk_parse_tcp(bytes, avail, type, payload, payload_size);
}

void __wrap_zelk_build_select_tg(zelk_buf *b, uint32_t tg)
{
	__real_zelk_build_select_tg(b, (g_faults & FAULT_SELECT_TG) ? tg + 1 : tg);
}

int __wrap_zelk_parse_talker_msg(const uint8_t *payload, size_t size, uint32_t *tg, char *callsign, size_t capacity)
{
	if (g_faults & FAULT_TALKER)
		return 0;
	return __real_zelk_parse_talker_msg(payload, size, tg, callsign, capacity);
}

int __wrap_zelk_parse_udp_audio(const uint8_t *datagram, size_t size, const uint8_t **packet, size_t *packet_size)
{
	// Rejection is tested first, so it wins if both audio faults are set.
	if (g_faults & FAULT_UDP_REJECT)
		return 0;
	if (__real_zelk_parse_udp_audio(datagram, size, packet, packet_size))
		return 1;
	// The accept fault changes the outcome just for datagrams the real reader refuses. Those yield
	// an empty packet, with both outputs set so the caller can read them.
	if (!(g_faults & FAULT_UDP_ACCEPT))
		return 0;
	*packet = datagram;
	*packet_size = 0;
	return 1;
}

int __wrap_zelk_parse_auth_challenge(
		const uint8_t *payload, size_t size, uint8_t *out, size_t capacity, size_t *out_size)
{
	if (g_faults & FAULT_CHALLENGE)
		return 0;
	return __real_zelk_parse_auth_challenge(payload, size, out, capacity, out_size);
}

void __wrap_zelk_build_tg_monitor(zelk_buf *b, const uint32_t *tgs, size_t count)
{
	__real_zelk_build_tg_monitor(b, tgs, count);
	// Six bytes are the two-byte count and one entry, the least that has something to repeat.
	// Entries 9 and 24016 become 9, 24016, 24016, and the low count byte goes from 2 to 3.
	if ((g_faults & FAULT_TG_MONITOR_DUPS) && b->len >= 6) {
		zelk_buf_append(b, b->data + b->len - 4, 4);
		b->data[1]++;
	}
}

} // extern "C"
