// Every control payload reader on one untrusted payload.
// Input: [capacity byte][payload]. Output storage is sized exactly to the
// capacity so that a write past it is caught.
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
	if (size < 1)
		return 0;
	size_t capacity = data[0];
	const uint8_t *payload = data + 1;
	size_t payload_size = size - 1;
	// One spare byte beyond the capacity holds a guard that must survive.
	uint8_t *out = (uint8_t *)malloc(capacity + 1);
	char *text = (char *)out;

	memset(out, 0xa5, capacity + 1);
	size_t challenge_size = 0;
	if (zelk_parse_auth_challenge(payload, payload_size, out, capacity, &challenge_size)) {
		check(challenge_size <= capacity && challenge_size + 2 <= payload_size);
		check(challenge_size == 0 || memcmp(out, payload + 2, challenge_size) == 0);
	}
	check(out[capacity] == 0xa5);

	uint16_t client_id;
	check(zelk_parse_server_info(payload, payload_size, &client_id) == (payload_size >= 4));

	memset(out, 0xa5, capacity + 1);
	uint32_t tg;
	int talker = zelk_parse_talker_msg(payload, payload_size, &tg, text, capacity);
	check(talker == (payload_size >= 4));
	if (talker && capacity)
		check(strlen(text) < capacity);
	check(out[capacity] == 0xa5);

	memset(out, 0xa5, capacity + 1);
	zelk_parse_error(payload, payload_size, text, capacity);
	if (capacity)
		check(strlen(text) < capacity);
	check(out[capacity] == 0xa5);

	free(out);
	return 0;
}
