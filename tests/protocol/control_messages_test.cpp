// Control message payloads: builders byte for byte, readers on good,
// cut and truncated payloads.
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "protocol.h"
#include "protocol_bytes.h"

// The last byte is zero, so a builder that copied the digest as a C string would lose it and fail
// the byte comparison.
static const uint8_t kDigest[20] = { 0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b, 0xc0, 0xb6, 0xfb, 0x37,
	0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00 };

// Each row names a builder call and the whole payload it must leave. The bytes are written out by
// hand, so byte order and length fields are checked against literals, not against the library's
// own readers.
TEST(ControlBuilders, WriteExactPayloads)
{
	const struct {
		const char *what;
		std::function<void(zelk_buf *)> build;
		Bytes payload;
	} cases[] = {
		{ "ProtoVer 2.0", [](zelk_buf *b) { zelk_build_proto_ver(b, 2, 0); }, { 0x00, 0x02, 0x00, 0x00 } },
		{ "ProtoVer 0x1234.0xabcd", [](zelk_buf *b) { zelk_build_proto_ver(b, 0x1234, 0xabcd); },
				{ 0x12, 0x34, 0xab, 0xcd } },
		{ "SelectTG 24016", [](zelk_buf *b) { zelk_build_select_tg(b, 24016); }, { 0x00, 0x00, 0x5d, 0xd0 } },
		{ "SelectTG top value", [](zelk_buf *b) { zelk_build_select_tg(b, 0xfffffffeu); },
				{ 0xff, 0xff, 0xff, 0xfe } },
		{ "TalkerStart", [](zelk_buf *b) { zelk_build_talker_start(b, 1, "XA9TST"); },
				concat({ 0x00, 0x00, 0x00, 0x01, 0x00, 0x06 }, "XA9TST") },
		{ "TalkerStop", [](zelk_buf *b) { zelk_build_talker_stop(b, 0x01020304, "XA9TST"); },
				concat({ 0x01, 0x02, 0x03, 0x04, 0x00, 0x06 }, "XA9TST") },
		{ "TalkerStop, empty callsign", [](zelk_buf *b) { zelk_build_talker_stop(b, 9, ""); },
				{ 0x00, 0x00, 0x00, 0x09, 0x00, 0x00 } },
		{ "AuthResponse", [](zelk_buf *b) { zelk_build_auth_response(b, "XA9TST", kDigest, sizeof kDigest); },
				[] {
					// A login length of 6, the login, a digest length of 0x0014 = 20, then the
					// digest: both fields carry their own two-byte length.
					Bytes p = concat({ 0x00, 0x06 }, "XA9TST");
					p.push_back(0x00);
					p.push_back(0x14);
					p.insert(p.end(), kDigest, kDigest + 20);
					return p;
				}() },
		{ "AuthResponse, empty login and digest", [](zelk_buf *b) { zelk_build_auth_response(b, "", NULL, 0); },
				{ 0x00, 0x00, 0x00, 0x00 } },
		{ "NodeInfo", [](zelk_buf *b) { zelk_build_node_info(b, "{\"a\":1}"); },
				concat({ 0x00, 0x07 }, "{\"a\":1}") },
		{ "NodeInfo, empty", [](zelk_buf *b) { zelk_build_node_info(b, ""); }, { 0x00, 0x00 } },
	};
	// One buffer serves every row, so each builder has to replace the message before it. One that
	// appended would fail from the second row on.
	zelk_buf b = {};
	for (const auto &c : cases) {
		c.build(&b);
		EXPECT_EQ(c.payload, buf_bytes(&b)) << c.what;
	}
	// 2 + 6 + 2 + 20 = 30 bytes. The lambda builds first and reads the length afterwards, within
	// the one expectation.
	EXPECT_EQ(30u, [&] {
		zelk_build_auth_response(&b, "XA9TST", kDigest, 20);
		return b.len;
	}());
	zelk_buf_free(&b);
}

// The payload is a two-byte count followed by four bytes per talk group. The count is taken after
// duplicates go: { 24016, 9, 24016 } gives count 2, then 9, then 24016 (0x5dd0).
TEST(ControlBuilders, TgMonitorSortsUnsignedAndDropsDuplicates)
{
	const struct {
		std::vector<uint32_t> tgs;
		Bytes payload;
	} cases[] = {
		{ {}, { 0x00, 0x00 } },
		{ { 24016, 9, 24016 }, { 0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x5d, 0xd0 } },
		{ { 7, 7, 7 }, { 0x00, 0x01, 0x00, 0x00, 0x00, 0x07 } },
		// Values above 2^31 sort after smaller ones; a signed comparison puts them first.
		{ { 0xffffffffu, 0x80000000u, 5, 0x7fffffffu, 0x80000000u, 0 },
				{ 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x7f, 0xff, 0xff, 0xff,
						0x80, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff } },
	};
	zelk_buf b = {};
	for (const auto &c : cases) {
		// The builder gets a copy, so the row keeps the original order to compare with. Sorting or
		// compacting in place would show up as a difference between the two.
		std::vector<uint32_t> tgs = c.tgs;
		// data() of an empty vector may or may not be null, so NULL is passed outright to make the
		// empty row the same everywhere.
		zelk_build_tg_monitor(&b, tgs.empty() ? NULL : tgs.data(), tgs.size());
		EXPECT_EQ(c.payload, buf_bytes(&b)) << "list of " << c.tgs.size();
		EXPECT_EQ(c.tgs, tgs) << "the caller's list must not change";
	}
	zelk_buf_free(&b);
}

// A length field cannot describe more than 65,535 bytes; a wrapped field
// would make the reflector misread the rest of the payload.
TEST(ControlBuilders, DropMessagesWhoseLengthFieldWouldWrap)
{
	zelk_buf b = {};
	// 65,535 is 0xffff, the largest value two bytes hold. The message is the two length bytes plus
	// the text, 65,537 bytes in all.
	const std::string longest(65535, 'j');
	zelk_build_node_info(&b, longest.c_str());
	EXPECT_EQ(65537u, b.len);
	EXPECT_EQ(0xff, b.data[0]);
	EXPECT_EQ(0xff, b.data[1]);

	const std::string too_long(65536, 'j');
	// The buffer still holds the 65,537-byte message at this point, so a length of 0 shows that
	// the builder emptied it and did not merely return early.
	zelk_build_node_info(&b, too_long.c_str());
	EXPECT_EQ(0u, b.len) << "a 65,536-byte text must not go out with length 0";
	zelk_build_talker_start(&b, 1, too_long.c_str());
	EXPECT_EQ(0u, b.len);
	// Here the login fits and only the second field is too long. The message has to be dropped
	// whole, with no login left behind in the buffer.
	zelk_build_auth_response(&b, "XA9TST", (const uint8_t *)too_long.data(), too_long.size());
	EXPECT_EQ(0u, b.len);

	// The values 0 to 65,535 are all distinct, so dropping duplicates removes none and the count
	// is one more than the field can hold.
	std::vector<uint32_t> tgs(65536);
	for (size_t i = 0; i < tgs.size(); i++)
		tgs[i] = (uint32_t)i;
	zelk_build_tg_monitor(&b, tgs.data(), tgs.size());
	EXPECT_EQ(0u, b.len) << "65,536 talk groups do not fit the count field";
	// Value 0 becomes a second 1. The list still has 65,536 entries but must now be accepted, so
	// the limit applies to the count after duplicates are dropped, not to the size of the caller's
	// list.
	tgs[0] = 1; // now 65,535 distinct values
	zelk_build_tg_monitor(&b, tgs.data(), tgs.size());
	EXPECT_EQ(2u + 4u * 65535u, b.len);
	zelk_buf_free(&b);
}

// A challenge is accepted only when its announced length fits both the bytes present and the
// caller's capacity; it is never cut to fit. A length of zero is a valid, empty challenge.
TEST(ControlReaders, AuthChallenge)
{
	const struct {
		const char *what;
		Bytes payload;
		size_t capacity;
		int result;
		Bytes challenge;
	} cases[] = {
		{ "four bytes", { 0x00, 0x04, 0x01, 0x02, 0x03, 0x04 }, 64, 1, { 0x01, 0x02, 0x03, 0x04 } },
		{ "exactly the capacity", { 0x00, 0x04, 0x01, 0x02, 0x03, 0x04 }, 4, 1, { 0x01, 0x02, 0x03, 0x04 } },
		{ "over the capacity", { 0x00, 0x04, 0x01, 0x02, 0x03, 0x04 }, 3, 0, {} },
		{ "trailing bytes ignored", { 0x00, 0x01, 0x09, 0xee, 0xee }, 64, 1, { 0x09 } },
		{ "empty challenge", { 0x00, 0x00 }, 64, 1, {} },
		{ "length claims more than present", { 0x00, 0x05, 0x01, 0x02, 0x03, 0x04 }, 64, 0, {} },
		{ "largest length, nothing present", { 0xff, 0xff }, 64, 0, {} },
		{ "one byte", { 0x00 }, 64, 0, {} },
		{ "empty", {}, 64, 0, {} },
	};
	for (const auto &c : cases) {
		Bytes payload = c.payload; // exact-size heap copy so overreads show under ASan
		uint8_t out[64];
		// The 0xee fill marks bytes nobody wrote. The longest accepted challenge here is 4 bytes,
		// so out[size] stays inside the array.
		memset(out, 0xee, sizeof out);
		size_t size = 999;
		// This has to be an ASSERT: if the reader wrongly refused a good row, size would still be
		// 999 and the comparison below would read far beyond out.
		ASSERT_EQ(c.result, zelk_parse_auth_challenge(payload.data(), payload.size(), out, c.capacity, &size))
				<< c.what;
		if (c.result) {
			EXPECT_EQ(c.challenge, Bytes(out, out + size)) << c.what;
			EXPECT_EQ(0xee, out[size]) << c.what << ": nothing written past the challenge";
		} else {
			EXPECT_EQ(999u, size) << c.what << ": nothing stored";
			EXPECT_EQ(0xee, out[0]) << c.what << ": nothing stored";
		}
	}
}

// The client id sits in bytes 2 and 3. The second row shows that the two bytes before it may hold
// other values and that bytes after it are ignored.
TEST(ControlReaders, ServerInfo)
{
	const struct {
		Bytes payload;
		int result;
		uint16_t client_id;
	} cases[] = {
		{ { 0x00, 0x01, 0x00, 0x2a }, 1, 42 },
		{ { 0xff, 0xff, 0xbe, 0xef, 0x01, 0x02 }, 1, 0xbeef },
		{ { 0x00, 0x01, 0x00 }, 0, 0x5a5a },
		{ {}, 0, 0x5a5a },
	};
	for (const auto &c : cases) {
		Bytes payload = c.payload;
		// Rows that must fail list this same 0x5a5a as their id, so one comparison covers both the
		// stored and the untouched case.
		uint16_t id = 0x5a5a;
		EXPECT_EQ(c.result, zelk_parse_server_info(payload.data(), payload.size(), &id))
				<< payload.size() << " bytes";
		EXPECT_EQ(c.client_id, id) << payload.size() << " bytes";
	}
}

// Talk group 1, callsign length 6, callsign: 12 bytes, the whole message that the tests below cut
// down.
static const Bytes kTalker = concat({ 0x00, 0x00, 0x00, 0x01, 0x00, 0x06 }, "XA9TST");

// These readers report the length a field announces, even when fewer bytes follow: the second row
// announces 7 and carries 3. A caller has to compare the announced length with what arrived before
// using the bytes.
TEST(ControlReaders, StringViewsTellCutFromMissing)
{
	const struct {
		const char *what;
		Bytes payload;
		int challenge_result;
		int callsign_result;
		size_t callsign_announced;
	} cases[] = {
		{ "whole talker message", kTalker, 1, 1, 6 },
		{ "callsign cut short", concat({ 0x00, 0x00, 0x00, 0x03, 0x00, 0x07 }, "XA9"), 1, 1, 7 },
		{ "talk group and half a length", { 0x00, 0x00, 0x00, 0x03, 0x00 }, 1, 0, 0 },
		{ "one byte", { 0x00 }, 0, 0, 0 },
		{ "empty", {}, 0, 0, 0 },
	};
	for (const auto &c : cases) {
		Bytes payload = c.payload;
		size_t announced = 999;
		ASSERT_EQ(c.challenge_result, zelk_peek_auth_challenge(payload.data(), payload.size(), &announced))
				<< c.what;
		// The challenge reader takes its length from the first two bytes, which in these rows are
		// the zero upper half of the talk group, so it announces 0.
		if (c.challenge_result)
			EXPECT_EQ((size_t)(payload[0] << 8 | payload[1]), announced) << c.what;
		else
			EXPECT_EQ(999u, announced) << c.what << ": nothing stored";

		const uint8_t *bytes = NULL;
		// Set back to the marker, since the challenge reader may have stored a length here.
		announced = 999;
		ASSERT_EQ(c.callsign_result,
				zelk_peek_talker_callsign(payload.data(), payload.size(), &announced, &bytes))
				<< c.what;
		if (c.callsign_result) {
			EXPECT_EQ(c.callsign_announced, announced) << c.what;
			// Four talk group bytes and two length bytes come first. The result points into the
			// payload itself, so it is usable only as long as the payload is.
			EXPECT_EQ(payload.data() + 6, bytes) << c.what << ": the callsign follows its length";
		} else {
			EXPECT_EQ(999u, announced) << c.what << ": nothing stored";
			EXPECT_EQ(nullptr, bytes) << c.what << ": nothing stored";
		}
	}
}

// Four bytes of talk group are enough for success; a missing or incomplete callsign becomes an
// empty string. Capacity counts the terminator: 7 holds all of XA9TST, while 4 leaves XA9.
TEST(ControlReaders, TalkerMessage)
{
	const struct {
		const char *what;
		Bytes payload;
		size_t capacity;
		int result;
		uint32_t tg;
		const char *callsign;
	} cases[] = {
		{ "whole message", kTalker, 32, 1, 1, "XA9TST" },
		{ "callsign exactly fits", kTalker, 7, 1, 1, "XA9TST" },
		{ "callsign cut to capacity - 1", kTalker, 4, 1, 1, "XA9" },
		{ "capacity 1", kTalker, 1, 1, 1, "" },
		{ "capacity 0 leaves the callsign alone", kTalker, 0, 1, 1, "old" },
		{ "tg only", { 0x80, 0x00, 0x00, 0x02 }, 32, 1, 0x80000002u, "" },
		{ "length field cut", { 0x00, 0x00, 0x00, 0x03, 0x00 }, 32, 1, 3, "" },
		{ "callsign claims more than present", concat({ 0x00, 0x00, 0x00, 0x03, 0x00, 0x07 }, "XA9TST"), 32, 1,
				3, "" },
		{ "trailing bytes ignored", concat({ 0x00, 0x00, 0x00, 0x03, 0x00, 0x02 }, "XA9TST"), 32, 1, 3, "XA" },
		{ "three bytes", { 0x00, 0x00, 0x01 }, 32, 0, 77, "old" },
	};
	for (const auto &c : cases) {
		Bytes payload = c.payload;
		uint32_t tg = 77;
		// The old text tells a callsign that was emptied from one that was never touched, as with
		// capacity 0 or a payload without a whole talk group.
		char callsign[32] = "old";
		EXPECT_EQ(c.result, zelk_parse_talker_msg(payload.data(), payload.size(), &tg, callsign, c.capacity))
				<< c.what;
		EXPECT_EQ(c.tg, tg) << c.what;
		EXPECT_STREQ(c.callsign, callsign) << c.what;
	}
}

// A text longer than the capacity is cut, but one whose length field exceeds the payload is
// dropped whole: 0x0c announces 12 bytes where 11 are present, and the result is empty.
TEST(ControlReaders, ErrorText)
{
	const Bytes reason = concat({ 0x00, 0x0b }, "bad passwd!");
	const struct {
		const char *what;
		Bytes payload;
		size_t capacity;
		const char *text;
	} cases[] = {
		{ "whole text", reason, 256, "bad passwd!" },
		{ "cut to capacity - 1", reason, 4, "bad" },
		{ "capacity 1", reason, 1, "" },
		{ "capacity 0 leaves the text alone", reason, 0, "old" },
		{ "length claims more than present", concat({ 0x00, 0x0c }, "bad passwd!"), 256, "" },
		{ "one byte", { 0x00 }, 256, "" },
		{ "empty", {}, 256, "" },
		{ "empty text", { 0x00, 0x00 }, 256, "" },
	};
	for (const auto &c : cases) {
		Bytes payload = c.payload;
		char text[256] = "old";
		zelk_parse_error(payload.data(), payload.size(), text, c.capacity);
		EXPECT_STREQ(c.text, text) << c.what;
	}
}

// Every prefix of a good payload, as a receive path that lost its tail
// would hand it over; each copy is exactly sized so a read past it trips ASan.
TEST(ControlReaders, TruncatedPayloadsOfEveryReader)
{
	const Bytes challenge = { 0x00, 0x04, 0x01, 0x02, 0x03, 0x04 };
	const Bytes server_info = { 0x00, 0x01, 0x00, 0x2a };
	const Bytes reason = concat({ 0x00, 0x03 }, "bad");
	// The loop stops one short of the full size, because the complete payload would be accepted.
	for (size_t n = 0; n < challenge.size(); n++) {
		Bytes p(challenge.begin(), challenge.begin() + n);
		uint8_t out[64];
		size_t size = 999;
		EXPECT_EQ(0, zelk_parse_auth_challenge(p.data(), n, out, sizeof out, &size)) << n << " bytes";
		EXPECT_EQ(999u, size);
	}
	for (size_t n = 0; n < server_info.size(); n++) {
		Bytes p(server_info.begin(), server_info.begin() + n);
		uint16_t id = 7;
		EXPECT_EQ(0, zelk_parse_server_info(p.data(), n, &id)) << n << " bytes";
		EXPECT_EQ(7, id);
	}
	// From 4 bytes on the talk group is complete and must be stored, but every prefix up to 11
	// bytes lacks part of the callsign or its length, so the callsign comes out empty.
	for (size_t n = 0; n < kTalker.size(); n++) {
		Bytes p(kTalker.begin(), kTalker.begin() + n);
		uint32_t tg = 77;
		char callsign[32] = "old";
		EXPECT_EQ(n >= 4, zelk_parse_talker_msg(p.data(), n, &tg, callsign, sizeof callsign)) << n << " bytes";
		EXPECT_EQ(n >= 4 ? 1u : 77u, tg) << n << " bytes";
		EXPECT_STREQ(n >= 4 ? "" : "old", callsign) << n << " bytes";
	}
	// With 0 or 1 byte the length field is incomplete, with 2 to 4 the text is. Both must clear
	// the old text.
	for (size_t n = 0; n < reason.size(); n++) {
		Bytes p(reason.begin(), reason.begin() + n);
		char text[16] = "old";
		zelk_parse_error(p.data(), n, text, sizeof text);
		EXPECT_STREQ("", text) << n << " bytes";
	}
}
