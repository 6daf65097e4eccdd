// The jitter buffer on simulated networks: a minute and more of real Opus
// speech from a sender whose clock may run fast or slow, through random
// loss and delay jitter, played on a 20 ms clock of its own; what is heard
// is compared with what was sent. Time is simulated, so a minute of
// traffic costs well under a second of CPU.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../live/speech_signal.h"
#include "codec.h"
#include "jitter.h"
#include "listen.h"
#include "talk_network.h"

namespace {

const int frame = ZELK_FRAME_SAMPLES;

struct network {
	const char *name;
	double clock_ppm;  // the sender's clock: positive runs fast
	double loss;       // random loss, 0..1
	int jitter_max_ms; // extra delay, uniform 0..this
};

struct outcome {
	std::vector<int16_t> heard;  // one frame per step, silence for none
	std::vector<double> send_ms; // per packet, on the receiver's clock
	zelk_jitter_counts counts;
	uint64_t late_after_first_second;
	int seconds;
};

// Real packets of a speech-like voice, with in-band FEC at a rate where
// libopus carries it.
const std::vector<std::vector<uint8_t>> &packets(const std::vector<int16_t> &sent)
{
	static std::vector<std::vector<uint8_t>> out;
	if (out.empty())
		out = talk_encode(sent, 24000);
	return out;
}

outcome run(const network &net, const std::vector<int16_t> &sent, unsigned seed)
{
	const std::vector<std::vector<uint8_t>> &pk = packets(sent);
	std::mt19937 rng(seed);
	std::uniform_real_distribution<double> u(0.0, 1.0);
	struct arrival {
		int64_t at_us;
		int k;
	};
	std::vector<arrival> arrivals;
	outcome o = {};
	double period_us = 20000.0 / (1.0 + net.clock_ppm * 1e-6);
	for (int k = 0; k < (int)pk.size(); k++) {
		double send_us = 3000.0 + k * period_us;
		o.send_ms.push_back(send_us / 1000.0);
		if (u(rng) < net.loss)
			continue;
		arrivals.push_back({ (int64_t)(send_us + 5000.0 + u(rng) * net.jitter_max_ms * 1000.0), k });
	}
	std::sort(arrivals.begin(), arrivals.end(),
			[](const arrival &a, const arrival &b) { return a.at_us < b.at_us; });

	zelk_jitter *jb = zelk_jitter_new(40, 200);
	zelk_decoder *dec = zelk_decoder_new();
	size_t next = 0;
	int64_t end_us = arrivals.back().at_us + 1000000;
	uint64_t late_at_one_second = 0;
	for (int64_t t = 0; t < end_us; t += 20000) {
		for (; next < arrivals.size() && arrivals[next].at_us <= t; next++) {
			const std::vector<uint8_t> &p = pk[(size_t)arrivals[next].k];
			zelk_jitter_push(jb, (uint16_t)(40000 + arrivals[next].k), p.data(), (int)p.size(),
					arrivals[next].at_us);
		}
		int16_t out[frame] = {};
		zelk_jitter_play(jb, dec, out, t);
		o.heard.insert(o.heard.end(), out, out + frame);
		if (t == 1000000) {
			zelk_jitter_counts c;
			zelk_jitter_counts_get(jb, &c);
			late_at_one_second = c.late;
		}
	}
	zelk_jitter_counts_get(jb, &o.counts);
	o.late_after_first_second = o.counts.late - late_at_one_second;
	o.seconds = (int)(sent.size() / 8000);
	zelk_decoder_free(dec);
	zelk_jitter_free(jb);
	return o;
}

// Per second of what was sent: where it is heard (the best lag in heard
// samples, searched near the last one; a sender whose clock runs fast gets
// ahead of the receiver's timeline, so lags may turn negative) and how
// well.
struct second {
	int lag;
	double corr;
};

std::vector<second> align(const std::vector<int16_t> &sent, const std::vector<int16_t> &heard, int seconds)
{
	std::vector<second> out;
	int lag = 0;
	for (int s = 1; s + 1 < seconds; s++) {
		size_t at = (size_t)s * 8000;
		int from = s == 1 ? 0 : lag - 200, to = s == 1 ? 4000 : lag + 200;
		second best = { 0, -2.0 };
		for (int l = std::max(from, -(int)at); l <= to; l++) {
			if (at + l + 8000 > heard.size())
				break;
			double c = listen_correlation(&sent[at], &heard[at + l], 8000);
			if (c > best.corr)
				best = { l, c };
		}
		lag = best.lag;
		out.push_back(best);
	}
	return out;
}

double mean_corr(const std::vector<second> &s)
{
	double sum = 0;
	for (const second &x : s)
		sum += x.corr;
	return s.empty() ? 0 : sum / s.size();
}

// The delay of second s in ms: when its audio plays, less when it was sent.
double delay_ms(const outcome &o, const second &x, int s)
{
	size_t k = (size_t)s * 50;
	double played_ms = (double)(s * 8000 + x.lag) / 8.0;
	return played_ms - o.send_ms[k];
}

// The mean delay over five seconds from second `from` on.
double delay_over(const outcome &o, const std::vector<second> &al, int from)
{
	double sum = 0;
	for (int s = from; s < from + 5; s++)
		sum += delay_ms(o, al[(size_t)s - 1], s);
	return sum / 5;
}

class JitterNetwork : public ::testing::Test {
      protected:
	static std::vector<int16_t> sent;
	static void SetUpTestSuite()
	{
		sent.resize((size_t)65 * 8000);
		speech_signal(sent.data(), sent.size(), 10000.0);
	}
};
std::vector<int16_t> JitterNetwork::sent;

// The delay holds for a transmission of any length: over 65 s the mean
// delay of the last five seconds lies within a frame of the first five's,
// for a sender whose clock runs 0.3 % slow or fast and under 10 % loss.
TEST_F(JitterNetwork, DelayHoldsOverAMinute)
{
	const network nets[] = {
		{ "clean", 0, 0, 0 },
		{ "sender 0.3% slow", -3000, 0, 0 },
		{ "sender 0.3% fast", 3000, 0, 0 },
		{ "10% random loss", 0, 0.10, 0 },
	};
	for (const network &net : nets) {
		outcome o = run(net, sent, 7);
		std::vector<second> al = align(sent, o.heard, o.seconds);
		ASSERT_GT(al.size(), 20u);
		double first = delay_over(o, al, 1), last = delay_over(o, al, (int)al.size() - 5);
		printf("%-18s delay %.1f ms then %.1f ms (drift %+.1f ms, %.2f frame), stretched %lu skipped %lu, "
		       "corr %.3f\n",
				net.name, first, last, last - first, (last - first) / 20.0,
				(unsigned long)o.counts.stretched, (unsigned long)o.counts.skipped, mean_corr(al));
		EXPECT_LE(fabs(last - first), 20.0) << net.name;
		EXPECT_GE(mean_corr(al), 0.6) << net.name;
		listen_report r = listen_compare(sent.data(), sent.size(), o.heard.data(), o.heard.size(), 25 * frame);
		EXPECT_EQ(listen_faults(r, (long)o.counts.total.concealed), "") << net.name << ": " << listen_text(r);
	}
}

// With FEC data in the stream, 10 % random loss keeps at least 0.95 of the
// per-second correlation of the same run without loss.
TEST_F(JitterNetwork, TenPercentLossWithFecKeepsTheSpeech)
{
	outcome clean = run({ "clean", 0, 0, 0 }, sent, 11);
	outcome lossy = run({ "10% loss", 0, 0.10, 0 }, sent, 11);
	double c0 = mean_corr(align(sent, clean.heard, clean.seconds));
	double c1 = mean_corr(align(sent, lossy.heard, lossy.seconds));
	printf("per-second correlation clean %.3f, 10%% loss %.3f: ratio %.3f; fec %lu concealed %lu of %lu lost\n", c0,
			c1, c1 / c0, (unsigned long)lossy.counts.total.fec, (unsigned long)lossy.counts.total.concealed,
			(unsigned long)lossy.counts.total.lost);
	EXPECT_GT(lossy.counts.total.fec, lossy.counts.total.lost / 2) << "most losses are rebuilt from FEC";
	EXPECT_GE(c1 / c0, 0.95);
	listen_report r = listen_compare(sent.data(), sent.size(), lossy.heard.data(), lossy.heard.size(), 25 * frame);
	EXPECT_EQ(listen_faults(r, (long)lossy.counts.total.concealed), "") << listen_text(r);
}

// Uniform 0..150 ms delay jitter with the defaults: once the first second
// has shown the buffer the network, at most 1 % of the packets come late.
TEST_F(JitterNetwork, UniformJitterAfterTheFirstSecondIsAlmostNeverLate)
{
	outcome o = run({ "0-150 ms", 0, 0, 150 }, sent, 5);
	uint64_t packets = o.counts.total.received;
	double late = (double)o.late_after_first_second / (double)packets;
	std::vector<second> al = align(sent, o.heard, o.seconds);
	printf("0-150 ms jitter: late after 1 s %.2f%% (%lu of %lu), jitter %d ms, delay %d ms, target %d ms: "
	       "%.2f frame beyond the jitter; corr %.3f\n",
			100.0 * late, (unsigned long)o.late_after_first_second, (unsigned long)packets,
			o.counts.spurt.jitter_ms, o.counts.total.delay_ms, o.counts.target_ms,
			(o.counts.total.delay_ms - o.counts.spurt.jitter_ms) / 20.0, mean_corr(al));
	EXPECT_LE(late, 0.01);
	EXPECT_LE(o.counts.target_ms, 200);
	listen_report r = listen_compare(sent.data(), sent.size(), o.heard.data(), o.heard.size(), 25 * frame);
	EXPECT_EQ(listen_faults(r, (long)o.counts.total.concealed), "") << listen_text(r);
}

} // namespace

// Over minutes of talk spurts through each impairment, nothing is heard
// that was not said: no blast, click or surge, and no dropout but where the
// network lost the audio. A minute each here; bench/listen runs longer.
TEST(TalkSpurts, EveryImpairmentIsHeardWithoutNoise)
{
	for (const talk_network &net : talk_networks) {
		talk_outcome o = talk(net, 1.0, 3);
		const zelk_rx_quality &q = o.counts.total;
		long forced = (long)q.concealed + o.lost_in_reconnect;
		printf("%-20s %d spurts, %s; skipped %lu stretched %lu, concealed %.1f%% fec %.1f%% of %lu played\n",
				net.name, o.spurts, listen_text(o.heard).c_str(), (unsigned long)o.counts.skipped,
				(unsigned long)o.counts.stretched, 100.0 * q.concealed / q.played,
				100.0 * q.fec / q.played, (unsigned long)q.played);
		EXPECT_EQ(listen_faults(o.heard, forced), "") << net.name << ": " << listen_text(o.heard);
		EXPECT_GE(o.heard.correlation, 0.7) << net.name;
	}
}
