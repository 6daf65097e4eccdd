/* The host's frame smoother: re-framing of every common packet time, the
 * frame handed back without a copy, refusals, timing and swapping. */
#include "host_fixture.h"

extern "C" {
#include "asterisk.h"
#include "asterisk/format_cache.h"
#include "asterisk/frame.h"
#include "asterisk/smoother.h"
}

#include <vector>

namespace {

/* A voice frame over caller storage with AST_FRIENDLY_OFFSET bytes of room
 * before the samples, as channel drivers build them. */
struct voice_frame {
	std::vector<int16_t> buf;
	struct ast_frame f;

	voice_frame(const int16_t *samples, int count, struct ast_format *format = ast_format_slin)
	    : buf((size_t)(AST_FRIENDLY_OFFSET / 2 + count))
	{
		memcpy(buf.data() + AST_FRIENDLY_OFFSET / 2, samples, (size_t)count * 2);
		memset(&f, 0, sizeof(f));
		f.frametype = AST_FRAME_VOICE;
		f.subclass.format = format;
		f.datalen = count * 2;
		f.samples = count;
		f.offset = AST_FRIENDLY_OFFSET;
		f.data.ptr = buf.data() + AST_FRIENDLY_OFFSET / 2;
	}
};

std::vector<int16_t> ramp(int count)
{
	std::vector<int16_t> r((size_t)count);
	for (int i = 0; i < count; i++)
		r[(size_t)i] = (int16_t)(i + 1);
	return r;
}

class Smoother : public HostTest {};

/* Whatever the caller's packet time, the stream comes out as whole 20 ms
 * frames in the same order; the remainder waits for more. */
TEST_F(Smoother, ReframesEveryPacketTimeInto20ms)
{
	static const int packet_ms[] = { 10, 20, 30, 40, 60 };
	for (int ms : packet_ms) {
		int per = ms * 8, packets = 7;
		std::vector<int16_t> in = ramp(per * packets), out;
		struct ast_smoother *s = ast_smoother_new(320);
		ASSERT_NE(s, nullptr);
		for (int p = 0; p < packets; p++) {
			voice_frame v(&in[(size_t)(p * per)], per);
			ASSERT_EQ(ast_smoother_feed(s, &v.f), 0) << ms << " ms";
			/* Read before the fed frame goes: it may be the one handed back. */
			while (struct ast_frame *f = ast_smoother_read(s)) {
				ASSERT_EQ(f->datalen, 320) << ms << " ms";
				EXPECT_EQ(f->samples, 160) << ms << " ms";
				EXPECT_EQ(f->frametype, AST_FRAME_VOICE);
				EXPECT_EQ(f->subclass.format, ast_format_slin);
				EXPECT_GE(f->offset, AST_FRIENDLY_OFFSET);
				const int16_t *d = (const int16_t *)f->data.ptr;
				out.insert(out.end(), d, d + 160);
			}
		}
		size_t whole = in.size() / 160 * 160;
		ASSERT_EQ(out.size(), whole) << ms << " ms: every whole frame, no more";
		EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << ms << " ms: the stream is unchanged";
		ast_smoother_free(s);
	}
}

/* A frame of exactly the size into an empty smoother comes back as itself;
 * one without room before its data, or behind buffered bytes, is copied. */
TEST_F(Smoother, ExactFrameIsHandedBackUnlessItMustBeCopied)
{
	std::vector<int16_t> in = ramp(240);
	struct ast_smoother *s = ast_smoother_new(320);
	ASSERT_NE(s, nullptr);

	voice_frame exact(in.data(), 160);
	ASSERT_EQ(ast_smoother_feed(s, &exact.f), 0);
	EXPECT_EQ(ast_smoother_read(s), &exact.f);
	EXPECT_EQ(ast_smoother_read(s), nullptr);

	voice_frame tight(in.data(), 160);
	tight.f.offset = 0;
	ASSERT_EQ(ast_smoother_feed(s, &tight.f), 0);
	struct ast_frame *f = ast_smoother_read(s);
	ASSERT_NE(f, nullptr);
	EXPECT_NE(f, &tight.f);
	EXPECT_EQ(memcmp(f->data.ptr, in.data(), 320), 0);

	voice_frame part(in.data(), 80), behind(in.data() + 80, 160);
	ASSERT_EQ(ast_smoother_feed(s, &part.f), 0);
	ASSERT_EQ(ast_smoother_feed(s, &behind.f), 0);
	f = ast_smoother_read(s);
	ASSERT_NE(f, nullptr);
	EXPECT_NE(f, &behind.f);
	EXPECT_EQ(memcmp(f->data.ptr, in.data(), 320), 0);
	ast_smoother_free(s);
}

/* Refused frames leave what is buffered as it was, and each refusal is
 * logged once. */
TEST_F(Smoother, RefusesOtherFramesAndOverflowWithAWarning)
{
	std::vector<int16_t> in = ramp(4000);
	struct ast_smoother *s = ast_smoother_new(320);
	ASSERT_NE(s, nullptr);
	voice_frame first(in.data(), 100);
	ASSERT_EQ(ast_smoother_feed(s, &first.f), 0);

	voice_frame ulaw(in.data(), 100, ast_format_ulaw);
	EXPECT_EQ(ast_smoother_feed(s, &ulaw.f), -1);
	EXPECT_NE(log_text().find("Smoother was working on slin format frames, now trying to feed ulaw?"),
			std::string::npos);

	voice_frame control(in.data(), 100);
	control.f.frametype = AST_FRAME_CONTROL;
	EXPECT_EQ(ast_smoother_feed(s, &control.f), -1);
	EXPECT_NE(log_text().find("Can't smooth a non-voice frame"), std::string::npos);

	voice_frame empty(in.data(), 0);
	EXPECT_EQ(ast_smoother_feed(s, &empty.f), -1);

	/* 200 bytes are held; 7800 more fill the buffer, 2 more do not fit. */
	voice_frame fill(in.data() + 100, 3900), extra(in.data(), 1);
	EXPECT_EQ(ast_smoother_feed(s, &fill.f), 0);
	EXPECT_EQ(ast_smoother_feed(s, &extra.f), -1);
	EXPECT_NE(log_text().find("Out of smoother space"), std::string::npos);

	int frames = 0;
	bool intact = true;
	while (struct ast_frame *f = ast_smoother_read(s)) {
		intact = intact && !memcmp(f->data.ptr, in.data() + frames * 160, 320);
		frames++;
	}
	EXPECT_EQ(frames, 25) << "8000 bytes are 25 frames";
	EXPECT_TRUE(intact) << "refused frames left no bytes behind";
	EXPECT_EQ(ast_smoother_new(0), nullptr);
	ast_smoother_free(s);
}

/* Frames read out carry the delivery time of the audio they hold. */
TEST_F(Smoother, DeliveryTimeFollowsTheSamples)
{
	std::vector<int16_t> in = ramp(480);
	struct ast_smoother *s = ast_smoother_new(320);
	ASSERT_NE(s, nullptr);
	voice_frame v(in.data(), 480);
	v.f.delivery = ast_tv(100, 990000);
	ASSERT_EQ(ast_smoother_feed(s, &v.f), 0);
	struct ast_frame *f = ast_smoother_read(s);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ast_tvcmp(f->delivery, ast_tv(100, 990000)), 0);
	f = ast_smoother_read(s);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ast_tvcmp(f->delivery, ast_tv(101, 10000)), 0) << "20 ms later, across the second";
	f = ast_smoother_read(s);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ast_tvcmp(f->delivery, ast_tv(101, 30000)), 0);
	ast_smoother_free(s);
}

/* Reset empties the smoother and forgets format and flags; reconfigure
 * keeps what is buffered, a held exact frame included. */
TEST_F(Smoother, ResetAndReconfigure)
{
	std::vector<int16_t> in = ramp(320);
	struct ast_smoother *s = ast_smoother_new(320);
	ASSERT_NE(s, nullptr);
	ast_smoother_set_flags(s, AST_SMOOTHER_FLAG_BE);
	EXPECT_EQ(ast_smoother_get_flags(s), AST_SMOOTHER_FLAG_BE);
	EXPECT_TRUE(ast_smoother_test_flag(s, AST_SMOOTHER_FLAG_BE));
	EXPECT_FALSE(ast_smoother_test_flag(s, AST_SMOOTHER_FLAG_G729));

	voice_frame part(in.data(), 100);
	ASSERT_EQ(ast_smoother_feed(s, &part.f), 0);
	ast_smoother_reset(s, 320);
	EXPECT_EQ(ast_smoother_get_flags(s), 0);
	voice_frame ulaw(in.data(), 160, ast_format_ulaw);
	ASSERT_EQ(ast_smoother_feed(s, &ulaw.f), 0) << "a reset smoother takes any format";
	struct ast_frame *f = ast_smoother_read(s);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(memcmp(f->data.ptr, in.data(), 320), 0) << "nothing fed before the reset comes out";

	ast_smoother_reset(s, 320);
	voice_frame exact(in.data(), 160);
	ASSERT_EQ(ast_smoother_feed(s, &exact.f), 0);
	ast_smoother_reconfigure(s, 160);
	for (int i = 0; i < 2; i++) {
		f = ast_smoother_read(s);
		ASSERT_NE(f, nullptr);
		EXPECT_NE(f, &exact.f);
		EXPECT_EQ(f->datalen, 160);
		EXPECT_EQ(f->samples, 80);
		EXPECT_EQ(memcmp(f->data.ptr, in.data() + i * 80, 160), 0);
	}
	EXPECT_EQ(ast_smoother_read(s), nullptr);
	ast_smoother_free(s);
}

/* The byte-order feeds swap 16-bit samples when the order differs from the
 * machine's, in the buffer or, for a frame handed back, in place; a frame
 * whose sample count claims more than its bytes has only its bytes
 * touched. */
TEST_F(Smoother, ForeignByteOrderIsSwapped)
{
	const int16_t in[4] = { 0x0102, 0x0304, 0x0506, 0x0708 };
	struct ast_smoother *s = ast_smoother_new(8);
	ASSERT_NE(s, nullptr);
	voice_frame v(in, 2), w(in + 2, 2);
	ASSERT_EQ(__ast_smoother_feed(s, &v.f, 1), 0);
	ASSERT_EQ(__ast_smoother_feed(s, &w.f, 1), 0);
	struct ast_frame *f = ast_smoother_read(s);
	ASSERT_NE(f, nullptr);
	const int16_t *d = (const int16_t *)f->data.ptr;
	EXPECT_EQ(d[0], 0x0201);
	EXPECT_EQ(d[1], 0x0403);
	EXPECT_EQ(d[2], 0x0605);
	EXPECT_EQ(d[3], 0x0807);

	voice_frame exact(in, 4);
	exact.f.datalen = 4;
	ast_smoother_reconfigure(s, 4);
	ASSERT_EQ(__ast_smoother_feed(s, &exact.f, 1), 0);
	ASSERT_EQ(ast_smoother_read(s), &exact.f);
	d = (const int16_t *)exact.f.data.ptr;
	EXPECT_EQ(d[0], 0x0201);
	EXPECT_EQ(d[1], 0x0403);
	EXPECT_EQ(d[2], 0x0506) << "bytes beyond the frame's length stay as they were";
	EXPECT_EQ(d[3], 0x0708);
	ast_smoother_free(s);
}

/* With the G.729 flag a short silence descriptor is passed on at once,
 * and further frames behind it are dropped until it is read. */
TEST_F(Smoother, G729SilenceDescriptorsGoOutAtOnce)
{
	uint8_t bytes[32];
	for (int i = 0; i < 32; i++)
		bytes[i] = (uint8_t)i;
	struct ast_smoother *s = ast_smoother_new(20);
	ASSERT_NE(s, nullptr);
	ast_smoother_set_flags(s, AST_SMOOTHER_FLAG_G729);
	voice_frame ten((const int16_t *)bytes, 5), sid((const int16_t *)(bytes + 10), 1),
			late((const int16_t *)bytes, 5);
	ASSERT_EQ(ast_smoother_feed(s, &ten.f), 0);
	ASSERT_EQ(ast_smoother_feed(s, &sid.f), 0);
	ASSERT_EQ(ast_smoother_feed(s, &late.f), 0);
	struct ast_frame *f = ast_smoother_read(s);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->datalen, 12) << "ten bytes of speech and the descriptor";
	EXPECT_EQ(memcmp(f->data.ptr, bytes, 12), 0);
	EXPECT_EQ(ast_smoother_read(s), nullptr) << "the frame behind the descriptor was dropped";
	ast_smoother_free(s);
}

} // namespace
