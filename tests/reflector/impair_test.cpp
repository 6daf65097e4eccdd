/* The reflector's impaired network, seen from a node that receives the
 * audio it plays: loss at random and in bursts, delay jitter uniform and
 * heavy-tailed, reordering, and a sender clock that runs fast or slow; and
 * the program's text form of an impairment. */
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "codec.h"
#include "protocol.h"
#include "reflector.h"
#include "test_client.h"

namespace {

const refl_user USERS[] = { { "alpha", "secret-a" } };

struct arrival {
	uint16_t seq;
	double at_ms; /* since the first datagram */
};

int64_t now_us()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* Plays frames of tone into alpha's talk group through the impairment and
 * records what alpha receives, as it comes. */
std::vector<arrival> receive_played(const refl_impairment &imp, int frames)
{
	std::vector<arrival> out;
	refl_settings s;
	memset(&s, 0, sizeof s);
	s.users = USERS;
	s.user_count = 1;
	refl_server *r = refl_start(&s);
	EXPECT_NE(r, nullptr);
	if (!r)
		return out;
	test_client a{ -1, -1, 0, 0, {} };
	std::string tone = write_tone_wav(frames);
	/* The join sends its talk-group choice after the UDP greeting, so the
	 * address alone does not say that the first frame will reach alpha. */
	if (client_join(&a, refl_port(r), "alpha", "secret-a", 7) &&
			refl_wait_client(r, "alpha", REFL_WAIT_UDP, 0, 5000) == 0 &&
			refl_wait_client(r, "alpha", REFL_WAIT_TG, 7, 5000) == 0 && !tone.empty()) {
		refl_set_impairment(r, &imp);
		int played = 0;
		std::thread player([&] { played = refl_play_wav(r, 7, tone.c_str()); });
		std::vector<uint8_t> d;
		int64_t first = 0;
		while (client_recv_datagram(&a, &d, 1500)) {
			int64_t t = now_us();
			const uint8_t *packet;
			size_t size;
			if (!zelk_parse_udp_audio(d.data(), d.size(), &packet, &size))
				continue;
			if (out.empty())
				first = t;
			out.push_back({ (uint16_t)(d[4] << 8 | d[5]), (t - first) / 1000.0 });
		}
		player.join();
		EXPECT_EQ(played, frames);
	}
	client_close(&a);
	refl_stop(r);
	unlink(tone.c_str());
	return out;
}

double median(std::vector<double> v)
{
	if (v.empty())
		return 0;
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

/* Sequence numbers count from the first one played. */
std::vector<int> offsets(const std::vector<arrival> &got)
{
	uint16_t base = got.empty() ? 0 : got[0].seq;
	for (const arrival &a : got)
		if ((int16_t)(a.seq - base) < 0)
			base = a.seq;
	std::vector<int> out;
	for (const arrival &a : got)
		out.push_back((uint16_t)(a.seq - base));
	return out;
}

TEST(Impairment, RandomAndBurstyLoss)
{
	const int frames = 200;
	refl_impairment random = {};
	random.loss = 0.2;
	random.seed = 3;
	size_t kept = receive_played(random, frames).size();
	EXPECT_GE(kept, 130u);
	EXPECT_LE(kept, 185u);

	refl_impairment bursty = {};
	bursty.burst_enter = 0.05;
	bursty.burst_leave = 0.25;
	bursty.seed = 3;
	std::vector<int> seq = offsets(receive_played(bursty, frames));
	std::sort(seq.begin(), seq.end());
	int runs = 0, lost = 0;
	for (size_t i = 1; i < seq.size(); i++) {
		int gap = seq[i] - seq[i - 1] - 1;
		lost += gap;
		runs += gap >= 2;
	}
	printf("bursty loss: %d of %d lost, %d runs of two or more\n", lost, frames, runs);
	EXPECT_GE(runs, 2) << "losses come in runs";
	EXPECT_GE(lost, 10);
	EXPECT_LE(lost, 80);
}

TEST(Impairment, DelayJitterReordersAndTheTailReachesFar)
{
	const int frames = 150;
	struct jitter_case {
		const char *name;
		refl_impairment imp;
		double min_spread_ms;
	} cases[] = {
		{ "uniform 0-120 ms", { 0, 0, 0, 0, 10, 120, 0, 0, 0, 0, 5 }, 70 },
		{ "heavy tail of 20 ms", { 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 5 }, 80 },
		{ "reordering", { 0, 0, 0, 0, 0, 0, 0, 0.2, 0, 0, 5 }, 25 },
	};
	for (const jitter_case &c : cases) {
		std::vector<arrival> got = receive_played(c.imp, frames);
		ASSERT_EQ(got.size(), (size_t)frames) << c.name << ": nothing lost";
		std::vector<int> seq = offsets(got);
		int inversions = 0;
		double lo = 1e9, hi = -1e9;
		for (size_t i = 0; i < got.size(); i++) {
			inversions += i > 0 && seq[i] < seq[i - 1];
			/* How far each came from the sender's schedule, sender time
			 * being counted from the first arrival. */
			double off = got[i].at_ms - 20.0 * seq[i];
			lo = std::min(lo, off);
			hi = std::max(hi, off);
		}
		printf("%s: %d out of order, arrivals spread over %.0f ms\n", c.name, inversions, hi - lo);
		EXPECT_GT(inversions, 0) << c.name;
		EXPECT_GE(hi - lo, c.min_spread_ms) << c.name;
	}
}

TEST(Impairment, SenderClockRunsFastOrSlow)
{
	const int frames = 100;
	for (int ppm : { 50000, -50000 }) {
		refl_impairment imp = {};
		imp.clock_ppm = ppm;
		std::vector<arrival> got = receive_played(imp, frames);
		ASSERT_EQ(got.size(), (size_t)frames);
		std::vector<double> gaps;
		for (size_t i = 1; i < got.size(); i++)
			gaps.push_back(got[i].at_ms - got[i - 1].at_ms);
		double want = 20.0 / (1.0 + ppm * 1e-6);
		printf("sender clock %+d ppm: median period %.2f ms\n", ppm, median(gaps));
		/* Paced against absolute deadlines, most periods are the
		 * sender's own even on a loaded machine. */
		EXPECT_NEAR(median(gaps), want, 0.4) << ppm << " ppm";
	}
}

TEST(Impairment, TextForm)
{
	refl_impairment imp;
	char err[512];
	ASSERT_EQ(refl_impairment_parse("loss=0.1,jitter-ms=100,ppm=-3000,burst-enter=0.01,burst-leave=0.3,tail-ms=15,"
					"reorder=0.05,delay-ms=20,bitrate=24000,seed=9,burst-loss=0.5",
				  &imp, err, sizeof err),
			0)
			<< err;
	EXPECT_EQ(imp.loss, 0.1);
	EXPECT_EQ(imp.jitter_ms, 100);
	EXPECT_EQ(imp.clock_ppm, -3000);
	EXPECT_EQ(imp.burst_enter, 0.01);
	EXPECT_EQ(imp.burst_leave, 0.3);
	EXPECT_EQ(imp.burst_loss, 0.5);
	EXPECT_EQ(imp.jitter_tail_ms, 15);
	EXPECT_EQ(imp.reorder, 0.05);
	EXPECT_EQ(imp.delay_ms, 20);
	EXPECT_EQ(imp.bitrate, 24000);
	EXPECT_EQ(imp.seed, 9u);

	for (const char *bad : { "", "loss", "loss=", "loss=1.5", "loss=-0.1", "jitter-ms=abc", "jitter-ms=-1",
			     "ppm=200000", "bitrate=100", "shaking=1", "loss=0.1,", "loss=0.1,,jitter-ms=5" }) {
		imp.loss = 0.25;
		EXPECT_EQ(refl_impairment_parse(bad, &imp, err, sizeof err), -1) << bad;
		EXPECT_EQ(imp.loss, 0.25) << bad << ": left untouched";
		EXPECT_NE(strstr(err, "bad impairment"), nullptr) << bad;
	}
}

} // namespace
