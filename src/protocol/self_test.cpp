/* Protocol self-test, run at module load: fixed expected bytes for the
 * digest, the framing, the control messages and the datagrams. Every check
 * runs whatever the earlier ones gave. */
#include <string.h>

#include "protocol.h"

// Builds known messages and compares them with constant arrays, or feeds them to the parsers and
// checks what comes back. The two buffers in the entry point are reused from step to step, and a
// builder resets its target, so each check has to run before the next build into the same buffer.
// Helpers return nonzero for a pass, and the entry point adds up their negations.
static int zelk_bytes_equal(const zelk_buf *b, const uint8_t *expected, size_t size)
{
	return b->len == size && memcmp(b->data, expected, size) == 0;
}

/* First HMAC-SHA1 case of RFC 2202: twenty 0x0b bytes, "Hi There". */
static int zelk_check_hmac(void)
{
	// The key goes in as a C string measured with strlen, which works here because none of its
	// twenty bytes is zero.
	static const char key[] = "\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b";
	static const uint8_t expected[20] = { 0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b, 0xc0, 0xb6,
		0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00 };
	uint8_t digest[20];
	return zelk_hmac_sha1(key, (const uint8_t *)"Hi There", 8, digest) &&
			memcmp(digest, expected, sizeof digest) == 0;
}

static int zelk_check_tcp_parse(const zelk_buf *frame)
{
	uint16_t type = 0;
	const uint8_t *payload = NULL;
	size_t size = 0;
	// Ten bytes are 4 of length, 2 of type and 4 of payload; the length field holds 6, and the
	// parser takes 2 off for the type.
	return frame->len == 10 && zelk_parse_tcp(frame->data, frame->len, &type, &payload, &size) == 10 &&
			type == ZELK_MSG_PROTO_VER && size == 4;
}

static int zelk_check_short_frame(const zelk_buf *frame)
{
	uint16_t type;
	const uint8_t *payload;
	size_t size;
	// One byte is held back: the length field says 2, so the parser needs 6 bytes, sees 5 and
	// returns 0. The outputs stay unset and must not be read.
	return frame->len == 6 && zelk_parse_tcp(frame->data, frame->len - 1, &type, &payload, &size) == 0;
}

static int zelk_check_talker(const zelk_buf *payload)
{
	uint32_t tg = 0;
	char callsign[32];
	return zelk_parse_talker_msg(payload->data, payload->len, &tg, callsign, sizeof callsign) && tg == 1 &&
			strcmp(callsign, "XA9TST") == 0;
}

static int zelk_check_udp_audio(const zelk_buf *datagram, const uint8_t *sent, size_t sent_size)
{
	const uint8_t *packet = NULL;
	size_t size = 0;
	// The size comparison comes first so that memcmp never reads past the end of sent.
	return zelk_parse_udp_audio(datagram->data, datagram->len, &packet, &size) && size == sent_size &&
			memcmp(packet, sent, size) == 0;
}

static int zelk_check_udp_heartbeat(const zelk_buf *datagram)
{
	const uint8_t *packet;
	size_t size;
	// The length check proves that a whole header was built, so the refusal comes from its type
	// and not from an empty buffer.
	return datagram->len == 6 && !zelk_parse_udp_audio(datagram->data, datagram->len, &packet, &size);
}

static int zelk_check_auth_challenge(void)
{
	// The first two bytes are the big-endian count 4, followed by the four challenge bytes.
	static const uint8_t challenge[] = { 0x00, 0x04, 0x01, 0x02, 0x03, 0x04 };
	uint8_t out[64];
	size_t size = 0;
	return zelk_parse_auth_challenge(challenge, sizeof challenge, out, sizeof out, &size) && size == 4 &&
			out[0] == 0x01 && out[3] == 0x04;
}

int zelk_proto_self_test(void)
{
	static const uint8_t proto_ver_frame[] = { 0x00, 0x00, 0x00, 0x06, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00 };
	static const uint8_t select_tg[] = { 0x00, 0x00, 0x5d, 0xd0 };
	static const uint8_t audio_packet[] = { 0xde, 0xad, 0xbe };
	// Count 2, then 9 and 24016 (0x5dd0): the three inputs are expected back in ascending order
	// with the repeated 24016 sent once.
	static const uint8_t tg_monitor[] = { 0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x5d, 0xd0 };
	static const uint32_t monitored[] = { 24016, 9, 24016 };
	zelk_buf payload = {};
	zelk_buf frame = {};
	int failed = 0;

	failed += !zelk_check_hmac();

	zelk_build_proto_ver(&payload, 2, 0);
	zelk_serialize_tcp(&frame, ZELK_MSG_PROTO_VER, payload.data, payload.len);
	failed += !zelk_bytes_equal(&frame, proto_ver_frame, sizeof proto_ver_frame);
	failed += !zelk_check_tcp_parse(&frame);

	zelk_serialize_tcp(&frame, ZELK_MSG_HEARTBEAT, NULL, 0);
	failed += !zelk_check_short_frame(&frame);

	zelk_build_select_tg(&payload, 24016);
	failed += !zelk_bytes_equal(&payload, select_tg, sizeof select_tg);

	zelk_build_talker_start(&payload, 1, "XA9TST");
	failed += !zelk_check_talker(&payload);

	zelk_build_udp_audio(&frame, 42, 7, audio_packet, sizeof audio_packet);
	failed += !zelk_check_udp_audio(&frame, audio_packet, sizeof audio_packet);

	zelk_build_udp_heartbeat(&frame, 42, 7);
	failed += !zelk_check_udp_heartbeat(&frame);

	failed += !zelk_check_auth_challenge();

	zelk_build_tg_monitor(&payload, monitored, sizeof monitored / sizeof *monitored);
	failed += !zelk_bytes_equal(&payload, tg_monitor, sizeof tg_monitor);

	zelk_buf_free(&payload);
	zelk_buf_free(&frame);
	return failed;
}
