/* Payloads of the control messages that this node sends. */
#include <stdlib.h>
#include <string.h>

#include "protocol.h"
#include "wire.h"

// Each builder empties the caller's buffer, keeping its allocation for reuse, and appends its
// fields in wire order, high byte first. The builders return nothing: when an append fails, the
// length goes back to 0, so no partial payload remains. A successful payload is at least two bytes
// long, so length 0 means failure.
void zelk_build_proto_ver(zelk_buf *b, uint16_t major, uint16_t minor)
{
	b->len = 0;
	if (zelk_buf_put_u16(b, major) || zelk_buf_put_u16(b, minor))
		b->len = 0;
}

void zelk_build_auth_response(zelk_buf *b, const char *login, const uint8_t *digest, size_t digest_size)
{
	b->len = 0;
	if (zelk_buf_put_string(b, login, strlen(login)) || zelk_buf_put_string(b, digest, digest_size))
		b->len = 0;
}

void zelk_build_node_info(zelk_buf *b, const char *json)
{
	b->len = 0;
	if (zelk_buf_put_string(b, json, strlen(json)))
		b->len = 0;
}

void zelk_build_select_tg(zelk_buf *b, uint32_t tg)
{
	b->len = 0;
	if (zelk_buf_put_u32(b, tg))
		b->len = 0;
}

/* Talk groups are unsigned, so compare rather than subtract: a difference
 * of values above 2^31 would overflow an int. */
static int zelk_tg_compare(const void *a, const void *b)
{
	uint32_t x = *(const uint32_t *)a;
	uint32_t y = *(const uint32_t *)b;
	return (x > y) - (x < y);
}

void zelk_build_tg_monitor(zelk_buf *b, const uint32_t *tgs, size_t count)
{
	b->len = 0;
	// An empty list still yields a two-byte count of 0, distinct from failure; the code below
	// needs at least one entry.
	if (count == 0) {
		if (zelk_buf_put_u16(b, 0))
			b->len = 0;
		return;
	}
	if (count > SIZE_MAX / sizeof *tgs)
		return;
	uint32_t *sorted = (uint32_t *)malloc(count * sizeof *sorted);
	if (!sorted)
		return;
	memcpy(sorted, tgs, count * sizeof *sorted);
	qsort(sorted, count, sizeof *sorted, zelk_tg_compare);

	// Sorting puts equal groups side by side, so comparing with the last one kept is enough: 5, 3,
	// 5 sorts to 3, 5, 5 and leaves 3, 5 with kept at 2.
	size_t kept = 1;
	for (size_t i = 1; i < count; i++) {
		if (sorted[i] != sorted[kept - 1])
			sorted[kept++] = sorted[i];
	}

	// The limit applies to distinct groups, so a longer list with repeats can still fit.
	int failed = kept > ZELK_WIRE_MAX_U16 || zelk_buf_put_u16(b, (unsigned)kept);
	for (size_t i = 0; i < kept && !failed; i++)
		failed = zelk_buf_put_u32(b, sorted[i]);
	if (failed)
		b->len = 0;
	free(sorted);
}

/* TalkerStart and TalkerStop share one layout; the frame type tells them apart. */
static void zelk_build_talker(zelk_buf *b, uint32_t tg, const char *callsign)
{
	b->len = 0;
	if (zelk_buf_put_u32(b, tg) || zelk_buf_put_string(b, callsign, strlen(callsign)))
		b->len = 0;
}

void zelk_build_talker_start(zelk_buf *b, uint32_t tg, const char *callsign)
{
	zelk_build_talker(b, tg, callsign);
}

void zelk_build_talker_stop(zelk_buf *b, uint32_t tg, const char *callsign)
{
	zelk_build_talker(b, tg, callsign);
}
