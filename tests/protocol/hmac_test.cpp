// The login digest against published HMAC-SHA1 vectors.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "protocol.h"

// Checks zelk_hmac_sha1 by turning its 20-byte digest into lower-case hex and comparing it with
// known strings. digest_of joins the two steps and gives "failed" when the call does not return
// the digest pointer, so an error shows up as a mismatch against a vector. The last test runs
// zelk_proto_self_test, which must report 0.
static std::string hex(const uint8_t *bytes, size_t size)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < size; i++) {
		s += digits[bytes[i] >> 4];
		s += digits[bytes[i] & 15];
	}
	return s;
}

static std::string digest_of(const char *password, const std::string &data)
{
	uint8_t digest[20];
	if (zelk_hmac_sha1(password, (const uint8_t *)data.data(), data.size(), digest) != digest)
		return "failed";
	return hex(digest, sizeof digest);
}

// RFC 2202's keys contain no zero byte, so each travels as a text.
TEST(Hmac, Rfc2202TestCases)
{
	std::string key4;
	// The key is the bytes 1 to 25; starting at 1 keeps out a zero byte, which would end the text
	// early.
	for (char c = 1; c <= 25; c++)
		key4 += c;
	const struct {
		std::string key;
		std::string data;
		const char *digest;
	} cases[] = {
		{ std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
		{ "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
		{ std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
		{ key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
		{ std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
		{ std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
				"aa4ae5e15272d00e95705637ce8a3b55ed402112" },
		{ std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
				"e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
	};
	int number = 1;
	for (const auto &c : cases)
		EXPECT_EQ(c.digest, digest_of(c.key.c_str(), c.data)) << "test case " << number++;
}

TEST(Hmac, EmptyKeyAndEmptyMessage)
{
	const char *empty = "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d";
	EXPECT_EQ(empty, digest_of("", ""));
	uint8_t digest[20];
	// digest_of takes its pointer from a std::string, so a null message of size 0 needs this
	// direct call.
	ASSERT_EQ(digest, zelk_hmac_sha1("", NULL, 0, digest)) << "a null empty challenge is still a message";
	EXPECT_EQ(empty, hex(digest, sizeof digest));
}

TEST(Hmac, KeyEndsAtTheTerminator)
{
	// The arrays differ only after the embedded zero. Equal digests show that the key is read as a
	// C string, and the last check shows that one more letter before the zero does count.
	const char a[] = "s3cret\0AAAAAAAA";
	const char b[] = "s3cret\0BBBBBBBB";
	const std::string challenge = "\x01\x02\x03\x04";
	EXPECT_EQ(digest_of(a, challenge), digest_of(b, challenge));
	EXPECT_EQ(digest_of("s3cret", challenge), digest_of(a, challenge));
	EXPECT_NE(digest_of("s3cretA", challenge), digest_of(a, challenge));
}

TEST(ProtoSelfTest, PassesOnACorrectBuild)
{
	EXPECT_EQ(0, zelk_proto_self_test());
}
