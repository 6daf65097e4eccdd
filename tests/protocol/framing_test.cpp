// TCP framing: building frames and splitting them off a receive buffer.
#include <string.h>

#include <gtest/gtest.h>

#include "protocol.h"
#include "protocol_bytes.h"

// Checks that zelk_serialize_tcp and zelk_parse_tcp agree on one frame layout: a four-byte length,
// a two-byte type, then the payload, with numbers high byte first. The length counts type and
// payload but not itself, so an empty frame has length 2 and takes 6 bytes. The parser returns the
// bytes a frame occupies, or 0 if no acceptable complete frame is at the front.
TEST(Framing, SerializeWritesLengthTypeAndPayload)
{
	const struct {
		uint16_t type;
		Bytes payload;
		Bytes frame;
	} cases[] = {
		{ ZELK_MSG_HEARTBEAT, {}, { 0x00, 0x00, 0x00, 0x02, 0x00, 0x01 } },
		{ ZELK_MSG_PROTO_VER, { 0x00, 0x02, 0x00, 0x00 },
				{ 0x00, 0x00, 0x00, 0x06, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00 } },
		{ 0xfffe, { 0xaa }, { 0x00, 0x00, 0x00, 0x03, 0xff, 0xfe, 0xaa } },
	};
	zelk_buf b = {};
	for (const auto &c : cases) {
		zelk_serialize_tcp(&b, c.type, c.payload.empty() ? NULL : c.payload.data(), c.payload.size());
		EXPECT_EQ(c.frame, buf_bytes(&b)) << "type " << c.type;
	}
	zelk_buf_free(&b);
}

// A length field followed by a type and zero-filled payload bytes.
static Bytes frame_with_length(uint32_t length, size_t present)
{
	Bytes bytes(present, 0);
	const uint8_t head[6] = { (uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8),
		(uint8_t)length, 0x00, 0x6b };
	// Copies no more of the header than the vector holds when present is below 6.
	memcpy(bytes.data(), head, present < 6 ? present : 6);
	return bytes;
}

// A length must be at least 2, to cover the type, and at most ZELK_TCP_MAX_LEN. The value one
// above the bound is tried with its whole frame present, so the refusal comes from the bound and
// not from missing bytes.
TEST(Framing, ParseAcceptsOnlyCompleteFramesWithinBounds)
{
	const struct {
		const char *what;
		Bytes bytes;
		size_t result;
	} cases[] = {
		{ "no bytes", {}, 0 },
		{ "1 byte", { 0x00 }, 0 },
		{ "2 bytes", { 0x00, 0x00 }, 0 },
		{ "3 bytes", { 0x00, 0x00, 0x00 }, 0 },
		{ "empty frame", { 0x00, 0x00, 0x00, 0x02, 0x00, 0x01 }, 6 },
		{ "empty frame short by one", { 0x00, 0x00, 0x00, 0x02, 0x00 }, 0 },
		{ "length 0", frame_with_length(0, 64), 0 },
		{ "length 1", frame_with_length(1, 64), 0 },
		{ "largest length, complete", frame_with_length(ZELK_TCP_MAX_LEN, ZELK_TCP_MAX_LEN + 4),
				ZELK_TCP_MAX_LEN + 4 },
		{ "largest length, short by one", frame_with_length(ZELK_TCP_MAX_LEN, ZELK_TCP_MAX_LEN + 3), 0 },
		{ "length over the bound", frame_with_length(ZELK_TCP_MAX_LEN + 1, ZELK_TCP_MAX_LEN + 5), 0 },
		{ "length field all ones", frame_with_length(0xffffffffu, 64), 0 },
	};
	for (const auto &c : cases) {
		uint16_t type = 0x5a5a;
		// Pointing payload at a known text lets the refused cases show that the pointer was left
		// alone.
		const uint8_t *payload = (const uint8_t *)"untouched";
		size_t size = 12345;
		EXPECT_EQ(c.result, zelk_parse_tcp(c.bytes.data(), c.bytes.size(), &type, &payload, &size)) << c.what;
		if (c.result) {
			EXPECT_EQ(c.bytes.data() + 6, payload) << c.what << ": payload points into the input";
			// The largest frame returns ZELK_TCP_MAX_LEN + 4 and so carries ZELK_TCP_MAX_LEN - 2
			// payload bytes.
			EXPECT_EQ(c.result - 6, size) << c.what;
		} else {
			EXPECT_EQ(0x5a5a, type) << c.what << ": outputs must stay untouched";
			EXPECT_STREQ("untouched", (const char *)payload) << c.what;
			EXPECT_EQ(12345u, size) << c.what;
		}
	}
}

TEST(Framing, ParseReadsTypeAndPayloadOfProtoVer)
{
	const Bytes frame = { 0x00, 0x00, 0x00, 0x06, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00 };
	uint16_t type = 0;
	const uint8_t *payload = NULL;
	size_t size = 0;
	// Length 6 plus its own four bytes gives 10; taking the type off the 6 leaves 4 payload bytes.
	ASSERT_EQ(10u, zelk_parse_tcp(frame.data(), frame.size(), &type, &payload, &size));
	EXPECT_EQ(ZELK_MSG_PROTO_VER, type);
	EXPECT_EQ(4u, size);
	EXPECT_EQ(frame.data() + 6, payload);
}

// The receive loop as the link runs it: parse, handle, move the rest to the front.
TEST(Framing, BackToBackFramesComeOffOneAtATime)
{
	Bytes rx = { 0x00, 0x00, 0x00, 0x04, 0x00, 0x64, 0x12, 0x34, // ServerInfo, 2-byte payload
		0x00, 0x00, 0x00, 0x02, 0x00, 0x01,                  // Heartbeat
		0x00, 0x00, 0x00 };                                  // start of a third frame
	uint16_t type;
	const uint8_t *payload;
	size_t size;

	size_t used = zelk_parse_tcp(rx.data(), rx.size(), &type, &payload, &size);
	ASSERT_EQ(8u, used) << "only the first frame is taken";
	EXPECT_EQ(ZELK_MSG_SERVER_INFO, type);
	// payload points into rx, so it must be read before the erase below moves the bytes.
	EXPECT_EQ((Bytes{ 0x12, 0x34 }), Bytes(payload, payload + size));
	rx.erase(rx.begin(), rx.begin() + used);

	used = zelk_parse_tcp(rx.data(), rx.size(), &type, &payload, &size);
	ASSERT_EQ(6u, used);
	EXPECT_EQ(ZELK_MSG_HEARTBEAT, type);
	EXPECT_EQ(0u, size);
	rx.erase(rx.begin(), rx.begin() + used);

	// Of the 17 bytes, 8 and 6 are consumed; the 3 left cannot even state a length.
	EXPECT_EQ(0u, zelk_parse_tcp(rx.data(), rx.size(), &type, &payload, &size)) << "partial frame waits for more";
}
