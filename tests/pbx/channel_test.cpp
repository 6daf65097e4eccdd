/* A channel's life through the host: request and call, answer, audio from
 * a source written every 20 ms, frames the driver queues delivered to the
 * sink, indications and hangup; with the test module as the technology,
 * which echoes what it is written. */
#include <unistd.h>
#include "host_fixture.h"

#include <algorithm>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/channelstate.h"
#include "asterisk/frame.h"
}

class Channel : public HostTest {
      protected:
	void SetUp() override
	{
		HostTest::SetUp();
		pbxhost_set_verbose(3);
		ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	}

	/* Frames taken until count voice frames have arrived (or 10 s). */
	std::vector<pbxhost_frame *> collect(struct pbxhost_chan *c, int voice_wanted, struct pbxhost_frame **all)
	{
		std::vector<pbxhost_frame *> voice;
		struct pbxhost_frame **tail = all;
		*all = NULL;
		for (int waited = 0; (int)voice.size() < voice_wanted && waited < 10000; waited += 20) {
			pbxhost_wait_frames(c, 1, 20);
			*tail = pbxhost_take_frames(c);
			for (; *tail; tail = &(*tail)->next)
				if ((*tail)->frametype == AST_FRAME_VOICE)
					voice.push_back(*tail);
		}
		return voice;
	}
};

TEST_F(Channel, AutomaticCallPlaysSourceAndRecordsSink)
{
	std::vector<int16_t> ramp(800);
	for (size_t i = 0; i < ramp.size(); i++)
		ramp[i] = (int16_t)(i + 1);
	std::string wav = dir.path + "/rec.wav";
	struct pbxhost_chan *c = pbxhost_call("TEST/life", PBXHOST_AUTO);
	ASSERT_NE(c, nullptr);
	ASSERT_EQ(pbxhost_sink_wav(c, wav.c_str()), 0);
	ASSERT_EQ(pbxhost_source_samples(c, ramp.data(), ramp.size()), 0);
	EXPECT_EQ(pbxhost_chan_state(c), AST_STATE_UP);
	EXPECT_EQ(std::string(pbxhost_chan_name(c)), "TEST/life");

	struct pbxhost_frame *all;
	std::vector<pbxhost_frame *> voice = collect(c, 12, &all);
	ASSERT_GE(voice.size(), 12u);
	EXPECT_EQ(all->frametype, AST_FRAME_CONTROL);
	EXPECT_EQ(all->subclass, AST_CONTROL_ANSWER) << "the answer comes first";
	EXPECT_TRUE(pbxhost_chan_answered(c));

	/* Silence may come first, until the source was set. */
	std::vector<int16_t> heard;
	for (pbxhost_frame *f : voice) {
		ASSERT_EQ(f->datalen, 320);
		EXPECT_EQ(f->samples, 160);
		EXPECT_EQ(f->subclass, 8000);
		const int16_t *s = (const int16_t *)f->data;
		heard.insert(heard.end(), s, s + 160);
	}
	size_t start = 0;
	while (start < heard.size() && heard[start] == 0)
		start++;
	ASSERT_LE(start + ramp.size(), heard.size());
	EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), heard.begin() + (long)start)) << "the echo is the source";
	EXPECT_EQ(heard[start + ramp.size()], 0) << "silence follows the end of the source";
	pbxhost_frames_free(all);

	EXPECT_EQ(pbxhost_indicate(c, AST_CONTROL_RADIO_KEY), 0);
	EXPECT_EQ(pbxhost_indicate(c, AST_CONTROL_HANGUP), -1);
	bool keyed = false;
	for (int i = 0; i < 100 && !keyed; i++) {
		pbxhost_wait_frames(c, 1, 20);
		struct pbxhost_frame *got = pbxhost_take_frames(c);
		for (pbxhost_frame *f = got; f; f = f->next)
			keyed |= f->frametype == AST_FRAME_CONTROL && f->subclass == AST_CONTROL_RADIO_KEY;
		pbxhost_frames_free(got);
	}
	EXPECT_TRUE(keyed);

	EXPECT_NE(run("core show channels").find("TEST/life            s@default:1          Up"), std::string::npos);
	pbxhost_hangup(c);
	EXPECT_TRUE(pbxhost_log_wait("TEST/life: hung up after", 1000));
	EXPECT_EQ(run("core show channels"),
			"Channel              Location             State   Application(Data)             \n"
			"0 active channels\n0 active calls\n");
	EXPECT_NE(run("module show like test").find(" 0          Running"), std::string::npos) << "use released";

	FILE *f = fopen(wav.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	std::vector<char> bytes(1 << 20);
	size_t n = fread(bytes.data(), 1, bytes.size(), f);
	fclose(f);
	/* How many frames the sink wrote before the hangup depends on the
	 * machine's load; the header must match whatever it holds. */
	ASSERT_GE(n, 44u + 320);
	uint32_t data_len;
	memcpy(&data_len, bytes.data() + 40, 4);
	EXPECT_EQ(data_len, n - 44) << "the header states the recorded length";
	EXPECT_EQ(memcmp(bytes.data(), "RIFF", 4), 0);
}

TEST_F(Channel, StateUpWithoutAnswerFrameIsNotAnswered)
{
	struct pbxhost_chan *c = pbxhost_call("TEST/noanswer", PBXHOST_AUTO);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(pbxhost_chan_state(c), AST_STATE_UP);
	EXPECT_FALSE(pbxhost_chan_answered(c));
	EXPECT_EQ(pbxhost_wait_frames(c, 1, 300), 0) << "no audio is written to an unanswered channel";
	pbxhost_hangup(c);
}

TEST_F(Channel, ManualDrivingWritesReadsAndTakes)
{
	struct pbxhost_chan *c = pbxhost_call("TEST/manual", PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);
	int16_t samples[160];
	for (int i = 0; i < 160; i++)
		samples[i] = (int16_t)(i * 100 - 8000);
	EXPECT_EQ(pbxhost_write_voice(c, samples, 160), 0);
	EXPECT_EQ(pbxhost_read(c), 0) << "the test technology reads the null frame";
	struct pbxhost_frame *got = pbxhost_take_frames(c);
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(got->subclass, AST_CONTROL_ANSWER);
	ASSERT_NE(got->next, nullptr);
	EXPECT_EQ(got->next->frametype, AST_FRAME_VOICE);
	ASSERT_EQ(got->next->datalen, 320);
	EXPECT_EQ(memcmp(got->next->data, samples, 320), 0);
	EXPECT_EQ(got->next->next, nullptr);
	pbxhost_frames_free(got);
	EXPECT_EQ(pbxhost_take_frames(c), nullptr) << "taken frames are gone";
	pbxhost_hangup(c);
}

TEST_F(Channel, HangupRequestEndsAutomaticCall)
{
	struct pbxhost_chan *c = pbxhost_call("TEST/doomed", PBXHOST_AUTO);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(run("channel request hangup TEST/doomed"), "Requested Hangup on channel 'TEST/doomed'\n");
	/* The host logs this once the technology's hangup has returned. */
	EXPECT_TRUE(pbxhost_log_wait("Hungup 'TEST/doomed'", 2000)) << log_text();
	EXPECT_TRUE(pbxhost_chan_gone(c));
	/* The hangup runs on the call's media thread; give its teardown a moment
	 * on a loaded machine before judging the use count. */
	int unloaded = -1;
	for (int waited = 0; unloaded != 0 && waited < 2000; waited += 50) {
		unloaded = pbxhost_unload_module("chan_test.so", 0);
		if (unloaded != 0)
			usleep(50000);
	}
	EXPECT_EQ(unloaded, 0) << "the hangup released the module\n" << log_text();
	pbxhost_hangup(c);
}

/* A side that only listens writes nothing (the echoing test channel would
 * show any write) and still gets what the driver queues and what a read
 * woken by any of the channel's descriptors returns. */
TEST_F(Channel, ListeningSideReadsEveryDescriptorAndNeverWrites)
{
	struct pbxhost_chan *c = pbxhost_call("TEST/listen", PBXHOST_LISTEN);
	ASSERT_NE(c, nullptr);
	ASSERT_EQ(pbxhost_wait_frames(c, 1, 2000), 1);
	usleep(200000);
	EXPECT_EQ(run("testmod queue TEST/listen voice 5"), "");
	EXPECT_EQ(run("testmod poke TEST/listen 3"), "");
	EXPECT_EQ(run("testmod poke TEST/listen 0"), "");

	std::vector<int> voice;
	for (int waited = 0; voice.size() < 3 && waited < 2000; waited += 20) {
		pbxhost_wait_frames(c, 1, 20);
		struct pbxhost_frame *got = pbxhost_take_frames(c);
		for (pbxhost_frame *f = got; f; f = f->next)
			if (f->frametype == AST_FRAME_VOICE && f->datalen == 320)
				voice.push_back(*(const int16_t *)f->data);
		pbxhost_frames_free(got);
	}
	std::sort(voice.begin(), voice.end());
	EXPECT_EQ(voice, std::vector<int>({ 5, 100, 103 })) << "queued, then read on slots 0 and 3";
	EXPECT_NE(run("core show channels").find("(pbxhost listen)"), std::string::npos);
	pbxhost_hangup(c);
	EXPECT_TRUE(pbxhost_log_wait("TEST/listen: hung up after 0 echoes", 1000)) << "nothing was written";
}

TEST_F(Channel, BadDialStringsAreRefused)
{
	for (const char *dial : { "TEST", "/x", "TEST/", "NOSUCH/x", "TEST/fail" })
		EXPECT_EQ(pbxhost_call(dial, PBXHOST_MANUAL), nullptr) << dial;
	EXPECT_EQ(run("channel originate NOSUCH/x"),
			"No channel type registered for 'NOSUCH'\nCommand 'channel originate NOSUCH/x' failed.\n");
	EXPECT_EQ(run("host indicate TEST/none key"),
			"TEST/none is not a known channel\nCommand 'host indicate TEST/none key' failed.\n");
}
