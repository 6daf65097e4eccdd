// UDP datagrams: builders byte for byte and the audio reader.
#include <gtest/gtest.h>

#include "protocol.h"
#include "protocol_bytes.h"

// Type, client id and sequence take two big-endian bytes each. Audio adds a two-byte packet length
// and the packet; heartbeat and flush end after the six header bytes.
TEST(Udp, BuildersWriteExactDatagrams)
{
	const uint8_t packet[] = { 0xde, 0xad, 0xbe };
	zelk_buf b = {};

	zelk_build_udp_audio(&b, 42, 7, packet, sizeof packet);
	EXPECT_EQ((Bytes{ 0x00, 0x65, 0x00, 0x2a, 0x00, 0x07, 0x00, 0x03, 0xde, 0xad, 0xbe }), buf_bytes(&b));
	// An empty packet may come with a NULL pointer and still makes a full 8-byte datagram with
	// length 0.
	zelk_build_udp_audio(&b, 0xffff, 0xfffe, NULL, 0);
	EXPECT_EQ((Bytes{ 0x00, 0x65, 0xff, 0xff, 0xff, 0xfe, 0x00, 0x00 }), buf_bytes(&b));
	zelk_build_udp_heartbeat(&b, 42, 7);
	EXPECT_EQ((Bytes{ 0x00, 0x01, 0x00, 0x2a, 0x00, 0x07 }), buf_bytes(&b));
	zelk_build_udp_flush(&b, 42, 7);
	EXPECT_EQ((Bytes{ 0x00, 0x66, 0x00, 0x2a, 0x00, 0x07 }), buf_bytes(&b));
	zelk_buf_free(&b);
}

// An overlong length field is cut to what arrived, unlike the control readers, which refuse or
// empty such a field. The row with type 0x0165 shares its low byte with audio, so both type bytes
// have to be compared.
TEST(Udp, AudioReaderAcceptsOnlyAudioAndCutsOverlongLengths)
{
	Bytes twenty = { 0x00, 0x65, 0x00, 0x2a, 0x00, 0x07, 0x03, 0xe8 }; // length field 1,000
	// 20 bytes less the 8 before the packet leave 12, the size expected in place of the announced
	// 1,000.
	twenty.resize(20, 0x11);
	const struct {
		const char *what;
		Bytes datagram;
		int result;
		size_t packet_size;
	} cases[] = {
		{ "audio", { 0x00, 0x65, 0x00, 0x2a, 0x00, 0x07, 0x00, 0x03, 0xde, 0xad, 0xbe }, 1, 3 },
		{ "length over what arrived", twenty, 1, 12 },
		{ "bytes beyond the length ignored", { 0x00, 0x65, 0x00, 0x2a, 0x00, 0x07, 0x00, 0x01, 0xde, 0xad }, 1,
				1 },
		{ "empty packet", { 0x00, 0x65, 0x00, 0x2a, 0x00, 0x07, 0x00, 0x00 }, 1, 0 },
		{ "7-byte audio", { 0x00, 0x65, 0x00, 0x2a, 0x00, 0x07, 0x00 }, 0, 0 },
		{ "6-byte audio", { 0x00, 0x65, 0x00, 0x2a, 0x00, 0x07 }, 0, 0 },
		{ "heartbeat", { 0x00, 0x01, 0x00, 0x2a, 0x00, 0x07 }, 0, 0 },
		{ "flush", { 0x00, 0x66, 0x00, 0x2a, 0x00, 0x07 }, 0, 0 },
		{ "other type with audio layout", { 0x01, 0x65, 0x00, 0x2a, 0x00, 0x07, 0x00, 0x01, 0xde }, 0, 0 },
		{ "5 bytes", { 0x00, 0x65, 0x00, 0x2a, 0x00 }, 0, 0 },
		{ "nothing", {}, 0, 0 },
	};
	for (const auto &c : cases) {
		Bytes datagram = c.datagram;
		// A readable marker string lets the failing rows check that the pointer was left alone.
		const uint8_t *packet = (const uint8_t *)"untouched";
		size_t size = 999;
		EXPECT_EQ(c.result, zelk_parse_udp_audio(datagram.data(), datagram.size(), &packet, &size)) << c.what;
		if (c.result) {
			// The packet is a view into the datagram, not a copy.
			EXPECT_EQ(datagram.data() + 8, packet) << c.what;
			EXPECT_EQ(c.packet_size, size) << c.what;
		} else {
			EXPECT_STREQ("untouched", (const char *)packet) << c.what << ": nothing stored";
			EXPECT_EQ(999u, size) << c.what << ": nothing stored";
		}
	}
}

TEST(Udp, AudioRoundTrip)
{
	// 512 is 0x0200, so the size needs the high byte of the length field. Multiplying by 31 steps
	// through all 256 byte values before repeating, which exposes shifted or lost bytes.
	Bytes packet(512);
	for (size_t i = 0; i < packet.size(); i++)
		packet[i] = (uint8_t)(i * 31);
	zelk_buf b = {};
	zelk_build_udp_audio(&b, 3, 65535, packet.data(), packet.size());
	const uint8_t *out;
	size_t size;
	ASSERT_EQ(1, zelk_parse_udp_audio(b.data, b.len, &out, &size));
	// out points into b's storage, so the comparison has to come before the buffer is freed.
	EXPECT_EQ(packet, Bytes(out, out + size));
	zelk_buf_free(&b);
}

// The type needs two bytes and reads as 0 when they are not there. The full header needs six, so a
// 5-byte datagram has a type but no header.
TEST(Udp, HeaderReadersTakeOnlyWhatArrived)
{
	const struct {
		const char *what;
		Bytes datagram;
		unsigned type;
		int whole;
	} cases[] = {
		{ "audio", { 0x00, 0x65, 0x12, 0x34, 0xab, 0xcd, 0x00, 0x01, 0xde }, ZELK_UDP_AUDIO, 1 },
		{ "heartbeat, header only", { 0x00, 0x01, 0x12, 0x34, 0xab, 0xcd }, ZELK_UDP_HEARTBEAT, 1 },
		{ "header cut after the type", { 0x00, 0x65, 0x12, 0x34, 0xab }, ZELK_UDP_AUDIO, 0 },
		{ "type alone", { 0x00, 0x66 }, ZELK_UDP_FLUSH, 0 },
		{ "half a type", { 0x00 }, 0, 0 },
		{ "nothing", {}, 0, 0 },
	};
	for (const auto &c : cases) {
		Bytes datagram = c.datagram; // exact-size heap copy so overreads show under ASan
		EXPECT_EQ(c.type, zelk_udp_type(datagram.data(), datagram.size())) << c.what;
		// No row expects a 7 in any field, so a partly filled header shows.
		zelk_udp_header h = { 7, 7, 7 };
		ASSERT_EQ(c.whole, zelk_read_udp_header(datagram.data(), datagram.size(), &h)) << c.what;
		if (c.whole) {
			EXPECT_EQ(c.type, h.type) << c.what;
			EXPECT_EQ(0x1234, h.client_id) << c.what;
			EXPECT_EQ(0xabcd, h.seq) << c.what << ": the sequence is big-endian";
		} else {
			EXPECT_TRUE(h.type == 7 && h.client_id == 7 && h.seq == 7) << c.what << ": nothing stored";
		}
	}
}
