// When storage cannot grow, nothing is written past it, the buffer stays
// valid and the message is dropped whole (len 0) rather than cut short.
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "faults.h"
#include "protocol.h"
#include "protocol_bytes.h"

// Makes realloc or malloc fail through g_faults while messages are being built, then checks what
// is left in the zelk_buf. The shared table pairs names with builder calls that need more than 64
// bytes; two tests run through it, one starting with 64 bytes of storage and one with none. kLong
// supplies 100 characters of text for the table.
static const std::string kLong(100, 'x');
// Twenty distinct values make 2 + 4 * 20 = 82 bytes, and their descending order gives the builder
// something to sort.
static const uint32_t kTgs[20] = { 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 };

// Builders asked for more than 64 bytes, so each must grow a 64-byte buffer.
static const struct {
	const char *what;
	std::function<void(zelk_buf *)> build;
} kLargeBuilds[] = {
	{ "NodeInfo", [](zelk_buf *b) { zelk_build_node_info(b, kLong.c_str()); } },
	{ "AuthResponse", [](zelk_buf *b) { zelk_build_auth_response(b, kLong.c_str(), NULL, 0); } },
	{ "TalkerStart", [](zelk_buf *b) { zelk_build_talker_start(b, 1, kLong.c_str()); } },
	{ "TalkerStop", [](zelk_buf *b) { zelk_build_talker_stop(b, 1, kLong.c_str()); } },
	{ "TgMonitor", [](zelk_buf *b) { zelk_build_tg_monitor(b, kTgs, 20); } },
	{ "TCP frame", [](zelk_buf *b) { zelk_serialize_tcp(b, 111, (const uint8_t *)kLong.data(), kLong.size()); } },
	{ "UdpAudio", [](zelk_buf *b) { zelk_build_udp_audio(b, 1, 2, (const uint8_t *)kLong.data(), kLong.size()); } },
};

// Clears the faults after each test, even one that a fatal assertion ended early, so a fault
// cannot leak into the next.
class StorageExhaustion : public ::testing::Test {
      protected:
	void TearDown() override
	{
		g_faults = 0;
	}
};

TEST_F(StorageExhaustion, BuilderDropsTheMessageAndKeepsTheStorage)
{
	for (const auto &c : kLargeBuilds) {
		zelk_buf b = {};
		// A small message first gets the buffer its 64 bytes, so the failure below hits growth and
		// not the first allocation.
		zelk_build_select_tg(&b, 0x01020304);
		ASSERT_EQ(64u, b.cap);
		uint8_t *storage = b.data;

		g_faults = FAULT_REALLOC;
		c.build(&b);
		g_faults = 0;
		EXPECT_EQ(0u, b.len) << c.what << ": an incomplete message must not be left behind";
		EXPECT_EQ(storage, b.data) << c.what;
		EXPECT_EQ(64u, b.cap) << c.what;

		c.build(&b);
		EXPECT_GT(b.len, 64u) << c.what << ": the buffer stays usable once storage is available";
		zelk_buf_free(&b);
	}
}

TEST_F(StorageExhaustion, EmptyBufferStaysEmpty)
{
	for (const auto &c : kLargeBuilds) {
		zelk_buf b = {};
		// Here the very first allocation fails, so all three fields must stay zero and there is
		// nothing to free.
		g_faults = FAULT_REALLOC;
		c.build(&b);
		g_faults = 0;
		EXPECT_EQ(nullptr, b.data) << c.what;
		EXPECT_EQ(0u, b.len) << c.what;
		EXPECT_EQ(0u, b.cap) << c.what;
	}
}

TEST_F(StorageExhaustion, MessagesThatFitNeedNoGrowth)
{
	zelk_buf b = {};
	zelk_build_node_info(&b, "{}");
	g_faults = FAULT_REALLOC;
	zelk_build_talker_start(&b, 1, "XA9TST");
	// The 12-byte TalkerStart and this 6-byte heartbeat both fit the storage that NodeInfo
	// obtained before the fault.
	zelk_build_udp_heartbeat(&b, 42, 7);
	g_faults = 0;
	EXPECT_EQ((Bytes{ 0x00, 0x01, 0x00, 0x2a, 0x00, 0x07 }), buf_bytes(&b));
	zelk_buf_free(&b);
}

TEST_F(StorageExhaustion, HelpersWriteNothingWhenTheyCannotGrow)
{
	zelk_buf b = {};
	uint8_t fill[64];
	memset(fill, 0x5a, sizeof fill);
	ASSERT_EQ(0, zelk_buf_append(&b, fill, 62));
	g_faults = FAULT_REALLOC;
	// 62 + 4 exceeds 64. Two of the four bytes would fit, but writing them would leave a torn
	// field.
	EXPECT_EQ(-1, zelk_buf_put_u32(&b, 0xffffffffu)) << "no half-written field";
	EXPECT_EQ(62u, b.len);
	EXPECT_EQ(-1, zelk_buf_append(&b, fill, 3));
	EXPECT_EQ(62u, b.len);
	EXPECT_EQ(0, zelk_buf_put_u8(&b, 1)) << "room for one more byte";
	EXPECT_EQ(0, zelk_buf_put_u8(&b, 2));
	EXPECT_EQ(-1, zelk_buf_put_u8(&b, 3));
	g_faults = 0;
	EXPECT_EQ(64u, b.len);
	EXPECT_EQ(2, b.data[63]);
	zelk_buf_free(&b);
}

TEST_F(StorageExhaustion, TgMonitorWithoutTemporaryStorage)
{
	zelk_buf b = {};
	zelk_build_select_tg(&b, 1);
	// TgMonitor takes temporary storage from malloc, so it fails although the buffer has room, and
	// the earlier SelectTG message must go too. Once malloc works again, 20 and 19 come out sorted
	// as 0x13 and 0x14.
	g_faults = FAULT_MALLOC;
	zelk_build_tg_monitor(&b, kTgs, 2);
	g_faults = 0;
	EXPECT_EQ(0u, b.len);
	zelk_build_tg_monitor(&b, kTgs, 2);
	EXPECT_EQ((Bytes{ 0x00, 0x02, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x14 }), buf_bytes(&b));
	zelk_buf_free(&b);
}
