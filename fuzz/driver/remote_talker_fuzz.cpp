// A TalkerStart or TalkerStop payload from the reflector, read as the link
// reads other nodes' talker messages. Input: one byte choosing the callsign
// capacity (1 to 64), then the payload.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "link/remote_talker.h"

static void check(bool ok)
{
	if (!ok)
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t capacity = data[0] % 64 + 1;
	size_t payload_size = size - 1;
	// Exactly the payload and exactly the capacity, on the heap, so that a
	// read or write past either is caught.
	uint8_t *payload = (uint8_t *)malloc(payload_size ? payload_size : 1);
	memcpy(payload, data + 1, payload_size);
	char *callsign = (char *)malloc(capacity);
	memset(callsign, 'U', capacity);
	uint32_t tg = 0xdeadbeef;

	int ok = zelk_read_talker(payload, payload_size, &tg, callsign, capacity);
	size_t n = payload_size >= 6 ? (size_t)payload[4] << 8 | payload[5] : 0;
	check(ok == (payload_size >= 6 && n >= 1 && n <= payload_size - 6));
	if (ok) {
		check(tg ==
				((uint32_t)payload[0] << 24 | (uint32_t)payload[1] << 16 | (uint32_t)payload[2] << 8 |
						payload[3]));
		size_t len = strlen(callsign);
		check(len == (n < capacity - 1 ? n : capacity - 1));
		for (size_t i = 0; i < len; i++) {
			check(callsign[i] >= 0x20 && callsign[i] < 0x7f);
			check(callsign[i] == '?' || callsign[i] == (char)payload[6 + i]);
		}
	} else {
		check(tg == 0xdeadbeef && callsign[0] == 'U');
	}
	free(callsign);
	free(payload);
	return 0;
}
