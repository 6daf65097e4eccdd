/* The levels a channel reports against the audio it really delivers: a
 * tone written into one link goes through its transmit chain, the
 * reflector and the receive chain of another, and `zelk levels` of both
 * is read while it plays, then as the meters fall on a held clock. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "live_fixture.h"

namespace {

/* `zelk levels <section>`'s figures of its first channel, by name. */
std::map<std::string, double> levels(const char *section)
{
	std::string out = live_cmd(std::string("zelk levels ") + section);
	std::map<std::string, double> m;
	size_t eol = out.find('\n');
	std::string line = out.substr(0, eol);
	size_t pos = line.find(' ');
	while (pos != std::string::npos) {
		size_t start = pos + 1;
		pos = line.find(' ', start);
		std::string word = line.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
		size_t eq = word.find('=');
		if (eq != std::string::npos)
			m[word.substr(0, eq)] = atof(word.c_str() + eq + 1);
	}
	return m;
}

double db(double amplitude)
{
	return 20.0 * log10(amplitude / 32767.0);
}

double frame_peak(const std::vector<int16_t> &pcm)
{
	int peak = 0;
	for (int16_t s : pcm)
		peak = std::max(peak, abs((int)s));
	return peak;
}

double mean_square(const std::vector<int16_t> &pcm)
{
	double sum = 0;
	for (int16_t s : pcm)
		sum += (double)s * s;
	return sum / (double)pcm.size();
}

class Levels : public LiveTest {};

TEST_F(Levels, FollowTheAudioTheChainsDeliverAndFallAfterIt)
{
	start();
	ASSERT_EQ(live_write_conf(&env,
				  live_section(&env, "a", "NODEA", 91, "tx_gain = -4\n") +
						  live_section(&env, "b", "NODEB", 91, "rx_gain = 3\n")),
			0);
	pbxhost_chan *a = open("a", "NODEA", 91);
	pbxhost_chan *b = open("b", "NODEB", 91);
	ASSERT_TRUE(a && b);

	for (const char *s : { "a", "b" })
		for (const char *k : { "rx_in_rms", "rx_in_peak", "rx_rms", "rx_peak", "tx_rms", "tx_peak" })
			EXPECT_EQ(levels(s)[k], -96.0) << k << " of " << s << ": silence before any audio";

	/* 1 kHz at -6 dBFS: eight samples a period, so the crest is a sample. */
	const double amplitude = 32767.0 * pow(10.0, -6.0 / 20.0);
	std::vector<int16_t> tone(160);
	for (int i = 0; i < 160; i++)
		tone[(size_t)i] = (int16_t)lround(amplitude * sin(2 * M_PI * i / 8.0));
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);

	std::vector<std::vector<int16_t>> heard;
	std::map<std::string, double> tx_seen, rx_seen;
	std::vector<std::vector<int16_t>> heard_when_read;
	double read_took_ms = 0;
	struct timespec start_at;
	clock_gettime(CLOCK_MONOTONIC, &start_at);
	for (int i = 0; i < 200; i++) {
		sleep_until_ms(start_at, 20L * i);
		ASSERT_EQ(pbxhost_write_voice(a, tone.data(), 160), 0);
		if (i == 100)
			tx_seen = levels("a");
		live_read_slot(b, 0);
		struct pollfd pfd = { ast_channel_fd(pbxhost_chan_ast(b), 1), POLLIN, 0 };
		if (poll(&pfd, 1, 0) == 1)
			live_read_slot(b, 1);
		size_t before = heard.size();
		for (const seen_frame &f : take_frames(b))
			if (f.type == AST_FRAME_VOICE)
				heard.push_back(f.pcm);
		/* Read right after a frame was delivered, well into the tone. */
		if (rx_seen.empty() && heard.size() > before && heard.size() >= 120) {
			struct timespec asked, answered;
			clock_gettime(CLOCK_MONOTONIC, &asked);
			rx_seen = levels("b");
			clock_gettime(CLOCK_MONOTONIC, &answered);
			read_took_ms = (answered.tv_sec - asked.tv_sec) * 1e3 +
					(answered.tv_nsec - asked.tv_nsec) / 1e6;
			heard_when_read = heard;
		}
	}

	/* The transmit chain's output is what the meter measured exactly:
	 * -6 dBFS less 4 dB, a sine's RMS 3 dB below its crest. */
	EXPECT_NEAR(tx_seen["tx_peak"], -10.0, 0.1);
	EXPECT_NEAR(tx_seen["tx_rms"], -13.0, 0.1);

	ASSERT_FALSE(rx_seen.empty()) << "b heard the tone (" << heard.size() << " frames)";
	/* Before the chain, what the decoder made of the tone; after it, 3 dB
	 * more of the same frames. */
	EXPECT_NEAR(rx_seen["rx_peak"] - rx_seen["rx_in_peak"], 3.0, 0.1);
	EXPECT_NEAR(rx_seen["rx_rms"] - rx_seen["rx_in_rms"], 3.0, 0.1);
	/* The held peak is the highest frame of the last 1.5 s, the RMS that of
	 * the last few hundred ms: both as delivered to the PBX. */
	double top_all = 0, top_recent = 0, recent_ms = 0;
	size_t n = heard_when_read.size();
	for (size_t i = 0; i < n; i++) {
		top_all = std::max(top_all, frame_peak(heard_when_read[i]));
		if (i + 50 >= n)
			top_recent = std::max(top_recent, frame_peak(heard_when_read[i]));
		/* The meter's own average: each frame takes its 20 ms share of the
		 * 300 ms time constant, so a frame the playout concealed while the
		 * sender stalled weighs as it does in the meter. */
		recent_ms += (mean_square(heard_when_read[i]) - recent_ms) * (1.0 - exp(-20.0 / 300.0));
	}
	EXPECT_LE(rx_seen["rx_peak"], db(top_all) + 0.05);
	EXPECT_GE(rx_seen["rx_peak"], db(top_recent) - 0.05);
	/* A reader decays the average by the time since the last frame, which
	 * is the frame's own 20 ms plus however long the command took to ask:
	 * on a loaded machine that is tens of milliseconds, a dB or so. */
	double delivered_rms = 10.0 * log10(recent_ms / (32767.0 * 32767.0));
	double decayed_db = 10.0 * log10(exp(1.0)) * (20.0 + read_took_ms) / 300.0;
	EXPECT_LE(rx_seen["rx_rms"], delivered_rms + 0.5);
	EXPECT_GE(rx_seen["rx_rms"], delivered_rms - decayed_db - 0.5) << "the command took " << read_took_ms << " ms";
	EXPECT_NEAR(rx_seen["rx_peak"], -7.0, 1.5) << "the tone, through the codec";

	/* The fall, on a held clock: the RMS falls by e^(-t/300 ms) at once,
	 * the peak holds 1.5 s, then falls 20 dB a second; silence at last. */
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	pbxhost_clock_hold();
	std::map<std::string, double> held = levels("a");
	pbxhost_clock_advance_monotonic_ms(1000);
	std::map<std::string, double> later = levels("a");
	EXPECT_EQ(later["tx_peak"], held["tx_peak"]) << "held";
	/* Less the frame's own 20 ms, up to a frame before the hold. */
	EXPECT_NEAR(later["tx_rms"], held["tx_rms"] - 10.0 * log10(exp(980.0 / 300.0)), 0.35);
	pbxhost_clock_advance_monotonic_ms(1500);
	later = levels("a");
	/* Reached at most a few frames before the hold of the clock. */
	EXPECT_LE(later["tx_peak"], held["tx_peak"] - 18.0);
	EXPECT_GE(later["tx_peak"], held["tx_peak"] - 20.1);
	pbxhost_clock_advance_monotonic_ms(10000);
	for (const char *s : { "a", "b" })
		for (const char *k : { "rx_in_rms", "rx_in_peak", "rx_rms", "rx_peak", "tx_rms", "tx_peak" })
			EXPECT_EQ(levels(s)[k], -96.0) << k << " of " << s << ": fallen to silence";

	std::string show = live_cmd("zelk show");
	EXPECT_NE(show.find("    levels (dBFS): rx_in_rms=-96.0 rx_in_peak=-96.0 rx_rms=-96.0"), std::string::npos)
			<< show;
}

TEST_F(Levels, TheCommandNamesWhatItCannotShow)
{
	start();
	ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "NODEA", 91)), 0);
	ASSERT_TRUE(open("a", "NODEA", 91));
	std::string out = live_cmd("zelk levels a");
	EXPECT_EQ(out.compare(0, 8, "ZELK/a-0"), 0) << out;
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line for one channel: " << out;
	EXPECT_EQ(live_cmd("zelk levels nosuch").compare(0, 29, "No such ZELK section: nosuch\n"), 0);
	EXPECT_NE(live_cmd("zelk levels").find("Usage: zelk levels <section>"), std::string::npos);
}

/* `zelk response <section>`'s lines: frequency, receive and transmit dB. */
struct response_line {
	double hz, rx, tx;
};

std::vector<response_line> response(const char *section, std::string *header)
{
	std::string out = live_cmd(std::string("zelk response ") + section);
	std::vector<response_line> lines;
	size_t eol = out.find('\n');
	*header = out.substr(0, eol);
	for (size_t at = eol + 1; at < out.size();) {
		size_t end = out.find('\n', at);
		response_line l;
		if (sscanf(out.c_str() + at, "%lf %lf %lf", &l.hz, &l.rx, &l.tx) == 3)
			lines.push_back(l);
		at = end == std::string::npos ? out.size() : end + 1;
	}
	return lines;
}

TEST_F(Levels, TheResponseIsWhatIsInForce)
{
	start();
	ASSERT_EQ(live_write_conf(&env,
				  live_section(&env, "a", "NODEA", 91,
						  "rx_gain = 6\ntx_eq_on = yes\ntx_eq = 0,0,12,0,0,0,0\n")),
			0);
	ASSERT_TRUE(open("a", "NODEA", 91));
	std::string header;
	std::vector<response_line> r = response("a", &header);
	EXPECT_EQ(header, "response of [a] (configured): Hz rx_dB tx_dB");
	ASSERT_EQ(r.size(), 48u);
	EXPECT_EQ(r.front().hz, 100);
	EXPECT_EQ(r.back().hz, 3800);
	const response_line *near900 = &r[0];
	for (const response_line &l : r) {
		EXPECT_NEAR(l.rx, 6.0, 0.01) << "the gain alone at " << l.hz << " Hz";
		if (fabs(l.hz - 900) < fabs(near900->hz - 900))
			near900 = &l;
	}
	EXPECT_NEAR(near900->tx, 12.0, 0.5) << "the band at " << near900->hz << " Hz";
	EXPECT_NEAR(r.front().tx, 0.0, 0.3) << "far below the band";

	live_cmd("zelk eq a set rx_gain=-3");
	r = response("a", &header);
	EXPECT_EQ(header, "response of [a] (live override): Hz rx_dB tx_dB");
	ASSERT_EQ(r.size(), 48u);
	EXPECT_NEAR(r[10].rx, -3.0, 0.01);
	EXPECT_NEAR(r[10].tx, 0.0, 0.01) << "the override leaves the transmit equaliser off";
	EXPECT_EQ(live_cmd("zelk response nosuch").compare(0, 29, "No such ZELK section: nosuch\n"), 0);
}

} // namespace
