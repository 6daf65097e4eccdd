// The audio datagram reader on untrusted datagrams, checked against a
// rebuild of what it accepted.
#include <stdlib.h>
#include <string.h>

#include "protocol.h"

static void check(bool ok)
{
	if (!ok)
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t *packet = NULL;
	size_t packet_size = 0;
	int audio = zelk_parse_udp_audio(data, size, &packet, &packet_size);
	// Acceptance is checked both ways: seven bytes must be refused, while eight with the right
	// first two give a packet of at most zero bytes.
	check(audio == (size >= 8 && data[0] == 0 && data[1] == ZELK_UDP_AUDIO));
	if (!audio)
		return 0;
	check(packet == data + 8 && packet_size <= size - 8);

	zelk_buf rebuilt = {};
	// Both fields are big-endian: bytes 0x12 0x34 give 0x1234.
	uint16_t client_id = (uint16_t)(data[2] << 8 | data[3]);
	uint16_t seq = (uint16_t)(data[4] << 8 | data[5]);
	zelk_build_udp_audio(&rebuilt, client_id, seq, packet, packet_size);
	check(rebuilt.len == 8 + packet_size);
	// Bytes 6 and 7 are left out of the comparison.
	check(memcmp(rebuilt.data, data, 6) == 0 && memcmp(rebuilt.data + 8, packet, packet_size) == 0);
	zelk_buf_free(&rebuilt);
	return 0;
}
