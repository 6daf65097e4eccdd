// The message buffer: growth, big-endian helpers, reuse and release.
#include <gtest/gtest.h>

#include "protocol.h"
#include "protocol_bytes.h"

// Feeds zelk_buf through its append, put and builder calls and checks length, capacity and bytes
// after each stage. Every test starts from a zeroed buffer and hands its storage back through
// zelk_buf_free. The growth rows give the sizes of two successive appends and the capacity they
// must end at.
struct GrowthCase {
	size_t first;  // bytes appended to an empty buffer
	size_t second; // bytes appended after that
	size_t cap;    // expected capacity afterwards
};

TEST(Buf, GrowsFrom64ByDoubling)
{
	// In the row { 64, 200, 512 } the second append needs 264 bytes, so capacity doubles from 64
	// to 128, 256 and 512 within one call. The all-zero row checks that empty appends leave
	// capacity at 0.
	const GrowthCase cases[] = {
		{ 1, 0, 64 },
		{ 64, 0, 64 },
		{ 100, 0, 128 },
		{ 64, 1, 128 },
		{ 64, 200, 512 },
		{ 129, 0, 256 },
		{ 0, 0, 0 },
	};
	for (const GrowthCase &c : cases) {
		zelk_buf b = {};
		Bytes expected;
		for (size_t i = 0; i < c.first + c.second; i++)
			expected.push_back((uint8_t)(i * 7));
		ASSERT_EQ(0, zelk_buf_append(&b, expected.data(), c.first));
		ASSERT_EQ(0, zelk_buf_append(&b, expected.data() + c.first, c.second));
		EXPECT_EQ(c.cap, b.cap) << "after appending " << c.first << " then " << c.second;
		EXPECT_EQ(expected, buf_bytes(&b)) << "growth must keep the earlier bytes";
		zelk_buf_free(&b);
	}
}

TEST(Buf, PutU8DoublesAFullBuffer)
{
	zelk_buf b = {};
	for (unsigned i = 0; i < 64; i++)
		zelk_buf_put_u8(&b, i);
	EXPECT_EQ(64u, b.cap);
	// The 65th byte forces the growth.
	zelk_buf_put_u8(&b, 0x1ff);
	EXPECT_EQ(128u, b.cap);
	ASSERT_EQ(65u, b.len);
	EXPECT_EQ(0xff, b.data[64]) << "only the low 8 bits are written";
	EXPECT_EQ(63, b.data[63]);
	zelk_buf_free(&b);
}

TEST(Buf, PutU32IsBigEndian)
{
	zelk_buf b = {};
	zelk_buf_put_u32(&b, 0x8badf00du);
	zelk_buf_put_u32(&b, 1);
	EXPECT_EQ((Bytes{ 0x8b, 0xad, 0xf0, 0x0d, 0x00, 0x00, 0x00, 0x01 }), buf_bytes(&b));
	zelk_buf_free(&b);
}

TEST(Buf, FreeIsHarmlessOnUnusedBufferAndBufferIsReusable)
{
	zelk_buf b = {};
	zelk_buf_free(&b);
	EXPECT_EQ(nullptr, b.data);
	zelk_buf_put_u8(&b, 5);
	zelk_buf_free(&b);
	EXPECT_EQ(nullptr, b.data);
	EXPECT_EQ(0u, b.len);
	EXPECT_EQ(0u, b.cap);
	zelk_build_select_tg(&b, 7);
	EXPECT_EQ((Bytes{ 0, 0, 0, 7 }), buf_bytes(&b));
	zelk_buf_free(&b);
}

TEST(Buf, BuildersResetLengthAndKeepStorage)
{
	zelk_buf b = {};
	const std::string long_json(300, 'x');
	zelk_build_node_info(&b, long_json.c_str());
	// Two length bytes plus 300 characters.
	ASSERT_EQ(302u, b.len);
	uint8_t *storage = b.data;
	size_t cap = b.cap;

	zelk_build_select_tg(&b, 24016);
	EXPECT_EQ((Bytes{ 0x00, 0x00, 0x5d, 0xd0 }), buf_bytes(&b));
	// Each builder starts the message over, so the length goes 302, 4, 6, 6 while the first
	// storage stays large enough.
	zelk_serialize_tcp(&b, ZELK_MSG_HEARTBEAT, NULL, 0);
	EXPECT_EQ((Bytes{ 0, 0, 0, 2, 0, 1 }), buf_bytes(&b));
	zelk_build_udp_flush(&b, 1, 2);
	EXPECT_EQ(6u, b.len);
	EXPECT_EQ(storage, b.data) << "a shorter message must not reallocate";
	EXPECT_EQ(cap, b.cap);
	zelk_buf_free(&b);
}
