/* GoogleTest fixtures over the live-test environment: one environment per
 * test, stopped by the fixture whatever the test's outcome, channels the
 * test drives frame by frame, and the frames each write made the driver
 * queue. */
#ifndef ZELK_LIVE_FIXTURE_H
#define ZELK_LIVE_FIXTURE_H

#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <time.h>

#include <vector>

extern "C" {
#include "asterisk/channel.h"
#include "asterisk/frame.h"
}
#include "live.h"

/* One frame that the driver queued to the PBX. */
struct seen_frame {
	int type;
	int subclass;
	std::vector<int16_t> pcm;
};

static inline std::vector<seen_frame> take_frames(pbxhost_chan *c)
{
	std::vector<seen_frame> out;
	pbxhost_frame *list = pbxhost_take_frames(c);
	for (pbxhost_frame *f = list; f; f = f->next) {
		seen_frame s;
		s.type = f->frametype;
		s.subclass = f->subclass;
		if (f->frametype == AST_FRAME_VOICE && f->data)
			s.pcm.assign((const int16_t *)f->data, (const int16_t *)f->data + f->datalen / 2);
		out.push_back(s);
	}
	pbxhost_frames_free(list);
	return out;
}

static inline int count_type(const std::vector<seen_frame> &frames, int type, int subclass = -1)
{
	int n = 0;
	for (const seen_frame &f : frames)
		n += f.type == type && (subclass < 0 || f.subclass == subclass);
	return n;
}

/* Serves a channel that the test drives itself as the PBX's poll does for
 * one frame time: the worker's wake, which sets the playout timer going
 * while packets wait, then the timer once it fires (waiting up to wait_ms).
 * The frames the reads queued. */
static inline std::vector<seen_frame> serve_frame_time(pbxhost_chan *c, int wait_ms = 1000)
{
	live_read_slot(c, 0);
	struct pollfd pfd = { ast_channel_fd(pbxhost_chan_ast(c), 1), POLLIN, 0 };
	if (poll(&pfd, 1, wait_ms) == 1)
		live_read_slot(c, 1);
	return take_frames(c);
}

/* Serves the channel frame time after frame time until the receive key is
 * released or timeout_ms pass; every frame queued meanwhile. */
static inline std::vector<seen_frame> play_out(pbxhost_chan *c, int timeout_ms = 5000)
{
	std::vector<seen_frame> all;
	struct timespec start, now;
	clock_gettime(CLOCK_MONOTONIC, &start);
	do {
		std::vector<seen_frame> got = serve_frame_time(c, 100);
		all.insert(all.end(), got.begin(), got.end());
		if (count_type(all, AST_FRAME_CONTROL, AST_CONTROL_RADIO_UNKEY))
			break;
		clock_gettime(CLOCK_MONOTONIC, &now);
	} while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < timeout_ms);
	return all;
}

/* Sleeps until the absolute monotonic time start + ms. */
static inline void sleep_until_ms(const struct timespec &start, long ms)
{
	struct timespec t = start;
	t.tv_sec += ms / 1000;
	t.tv_nsec += (ms % 1000) * 1000000L;
	if (t.tv_nsec >= 1000000000L) {
		t.tv_sec++;
		t.tv_nsec -= 1000000000L;
	}
	clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL);
}

/* A test that starts the environment itself, when it has chosen the
 * reflector's settings. */
class LiveTest : public ::testing::Test {
      protected:
	live_env env = {};
	/* Channels opened through open(); hung up by hangup() or at the end. */
	std::vector<pbxhost_chan *> chans;

	void start(const refl_settings *settings = NULL, unsigned flags = 0)
	{
		ASSERT_EQ(live_start(&env, settings, flags), 0) << "reflector, host and module start";
	}

	void TearDown() override
	{
		for (pbxhost_chan *c : chans)
			pbxhost_hangup(c);
		chans.clear();
		live_stop(&env);
	}

	/* Calls the section and waits for its link. */
	pbxhost_chan *open(const char *section, const char *login, uint32_t tg)
	{
		pbxhost_chan *c = live_call_linked(&env, (std::string("ZELK/") + section).c_str(), login, tg);
		if (c)
			chans.push_back(c);
		return c;
	}

	void hangup(pbxhost_chan *c)
	{
		for (size_t i = 0; i < chans.size(); i++)
			if (chans[i] == c)
				chans.erase(chans.begin() + (long)i);
		pbxhost_hangup(c);
	}

	size_t count_events(const char *login, int dir, int transport, uint16_t type, uint64_t from)
	{
		refl_match m = live_match(login, dir, transport, type);
		return refl_count(env.refl, &m, from);
	}
};

/* A test on the environment with the reflector's default settings. */
class LiveDriver : public LiveTest {
      protected:
	void SetUp() override
	{
		start();
	}
};

#endif
