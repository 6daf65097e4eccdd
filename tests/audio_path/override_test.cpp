/* The live audio override as the audio path applies it: every channel of the
 * section switches at its next frame, other sections are left alone, and the
 * override ends by clear or by lapsing 30 s after its last set. Levels are
 * measured on a steady tone that a third section sends through the talk
 * group. */
#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "live_fixture.h"
#include "speech_signal.h"

namespace {

const int frame = 160;

class Override : public LiveDriver {
      protected:
	pbxhost_chan *src = NULL;
	std::vector<pbxhost_chan *> rx; /* receivers, written in this order */
	std::vector<int16_t> tone;
	long tick_no = 0, tick_base = 0;
	std::vector<double> heard; /* per receiver, the level of its last frame */
	struct timespec start = {};

	void SetUp() override
	{
		LiveDriver::SetUp();
		/* hub is configured 6 dB up, so an override that leaves the gain
		 * unset shows as 6 dB down. other runs an AGC, whose gain a
		 * re-initialisation would throw back to 1. */
		/* A fixed playout delay: what is measured here is the chains, and
		 * a delay that adapted to the test's own pace would now and then
		 * put a concealed frame where a decoded one is measured. */
		ASSERT_EQ(live_write_conf(&env,
					  /* No hold: an unkey ends the talk at once. */
					  live_section(&env, "src", "nodea", 91, "tx_hold=0") +
							  live_section(&env, "hub", "nodeb", 91,
									  "rx_gain=6\njitter=60\njitter_max=60") +
							  live_section(&env, "other", "nodec", 91,
									  "rx_agc=yes\njitter=60\njitter_max=60") +
							  /* A link section no channel is open on. */
							  live_section(&env, "nochannel", "noded", 91)),
				0);
		src = open("src", "NODEA", 91);
		ASSERT_TRUE(src);
		for (const char *sec : { "hub", "hub", "other" }) {
			pbxhost_chan *c = open(sec, sec[0] == 'h' ? "NODEB" : "NODEC", 91);
			ASSERT_TRUE(c) << sec << " connects";
			rx.push_back(c);
		}
		tone.resize(frame);
		for (int i = 0; i < frame; i++)
			tone[i] = (int16_t)lrint(1000.0 * sin(2 * M_PI * 1000.0 * i / 8000.0));
		pbxhost_indicate(src, AST_CONTROL_RADIO_KEY);
		ticks(40); /* playout running, the AGC well away from 1 */
	}

	/* One 20 ms round: the source sends a frame, each receiver's timer
	 * plays what fell due once the packet has reached it. Level of the last
	 * frame each played, in dBFS (NAN when it played nothing). */
	std::vector<double> tick()
	{
		std::vector<double> levels;
		/* The source keeps the receivers' real time, a frame every 20 ms
		 * from the first tick on, so that their playout never runs dry
		 * while the test waits on them. */
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		if (tick_no == 0 ||
				(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >
						20L * (tick_no - tick_base) + 40) {
			/* After a pause of the test the source starts afresh rather
			 * than send what it missed in a burst. */
			start = now;
			tick_base = tick_no;
		}
		/* A relative sleep: the kernel's absolute one would not see the
		 * test's advances of the monotonic clock and wait them out. */
		clock_gettime(CLOCK_MONOTONIC, &now);
		long due_us = 20000L * (tick_no - tick_base) -
				((now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000);
		if (due_us > 0)
			usleep((useconds_t)due_us);
		pbxhost_write_voice(src, tone.data(), frame);
		for (pbxhost_chan *c : rx) {
			EXPECT_EQ(live_wait_queued(c, 1), 0)
					<< "tick " << tick_no << ": packet relayed to receiver " << levels.size();
			/* A frame time whose timer read played nothing (the clocks
			 * of source and receiver are a moment apart) keeps the
			 * level of the frame before. */
			size_t k = levels.size();
			if (heard.size() <= k)
				heard.push_back(NAN);
			for (const seen_frame &f : serve_frame_time(c, 100))
				if (f.type == AST_FRAME_VOICE)
					heard[k] = level_dbfs(f.pcm.data(), f.pcm.size());
			double level = heard[k];
			levels.push_back(level);
		}
		tick_no++;
		return levels;
	}

	std::vector<double> ticks(int n)
	{
		std::vector<double> last;
		for (int i = 0; i < n; i++)
			last = tick();
		return last;
	}

	/* Moves the monotonic clock between talks: a jump in the middle of
	 * one would end it by silence and throw the playout off. The source
	 * unkeys, the clock moves, and a fresh talk plays in again; the level
	 * of the last frame each receiver played. */
	std::vector<double> later_talk(int64_t ms)
	{
		pbxhost_indicate(src, AST_CONTROL_RADIO_UNKEY);
		pbxhost_clock_advance_monotonic_ms(ms);
		pbxhost_indicate(src, AST_CONTROL_RADIO_KEY);
		return ticks(40);
	}

	std::string eq(const std::string &args)
	{
		return live_cmd("zelk eq " + args);
	}
};

TEST_F(Override, SectionSwitchesAtItsNextFrameAndReturnsOnClearOrLapse)
{
	std::vector<double> before = ticks(1);
	const double hub = before[0];
	ASSERT_NEAR(before[1], hub, 1.0) << "both hub channels play alike";

	/* Named in another case than zelk.conf writes it: the same section. */
	ASSERT_EQ(eq("HUB set rx_gain=-20"), "zelk eq: applied live override for [HUB]\n");
	std::vector<double> after = tick();
	EXPECT_NEAR(after[0], hub - 26, 2.0) << "first hub channel: -20 dB instead of its own +6 dB";
	EXPECT_NEAR(after[1], hub - 26, 2.0) << "second hub channel switches at the same frame";
	EXPECT_NEAR(after[2], before[2], 1.0) << "other section keeps its AGC gain: not re-initialised";
	const double raw = hub - 6; /* the tone as the codec delivers it */
	EXPECT_GT(after[2], raw + 6) << "other's AGC had lifted it well above unity";

	/* A refresh 20 s later keeps it in force until 30 s after the refresh. */
	EXPECT_NEAR(later_talk(20000)[0], hub - 26, 2.0) << "in force 20 s after the set";
	ASSERT_EQ(eq("hub set rx_gain=-20"), "zelk eq: applied live override for [hub]\n");
	EXPECT_NEAR(later_talk(20000)[0], hub - 26, 2.0) << "40 s after the first set, 20 s after the refresh";
	EXPECT_NEAR(later_talk(10500)[0], hub, 2.0) << "lapsed 30 s after the refresh";

	ASSERT_EQ(eq("hub set rx_gain=-20"), "zelk eq: applied live override for [hub]\n");
	EXPECT_NEAR(tick()[1], hub - 26, 2.0);
	ASSERT_EQ(eq("hub clear"), "zelk eq: cleared live override for [hub]\n");
	std::vector<double> cleared = tick();
	EXPECT_NEAR(cleared[0], hub, 2.0) << "clear returns to the configured +6 dB";
	EXPECT_NEAR(cleared[1], hub, 2.0);

	/* A clear frees the entry; a set between two frames claims one again,
	 * and the channels still see that it changed. */
	ASSERT_EQ(eq("hub set rx_gain=-20"), "zelk eq: applied live override for [hub]\n");
	EXPECT_NEAR(tick()[0], hub - 26, 2.0);
	ASSERT_EQ(eq("hub clear"), "zelk eq: cleared live override for [hub]\n");
	ASSERT_EQ(eq("hub set rx_gain=-10"), "zelk eq: applied live override for [hub]\n");
	EXPECT_NEAR(tick()[0], hub - 16, 2.0) << "the second set, not the first";
}

TEST_F(Override, OverrideStartsFromZeroNotFromTheConfiguredSettings)
{
	const double hub = ticks(1)[0];
	/* Capital keys and tokens without '=' are ignored, each named; when
	 * nothing is taken, nothing changes. */
	EXPECT_EQ(eq("hub SET RX_GAIN=-20 rx_gain =3"),
			"zelk eq: ignored 'RX_GAIN=-20' (not a known key=value)\n"
			"zelk eq: ignored 'rx_gain' (not a known key=value)\n"
			"zelk eq: ignored '=3' (not a known key=value)\n"
			"zelk eq: [hub] unchanged: no setting was taken\n"
			"Command 'zelk eq hub SET RX_GAIN=-20 rx_gain =3' failed.\n");
	EXPECT_NEAR(tick()[0], hub, 1.5) << "the configured +6 dB still";
	/* With one setting taken, what the words leave out is all-zero: 0 dB
	 * instead of the configured +6 dB. */
	ASSERT_EQ(eq("hub SET RX_GAIN=-20 rx_gain =3 tx_eq_on=0"),
			"zelk eq: ignored 'RX_GAIN=-20' (not a known key=value)\n"
			"zelk eq: ignored 'rx_gain' (not a known key=value)\n"
			"zelk eq: ignored '=3' (not a known key=value)\n"
			"zelk eq: applied live override for [hub]\n");
	EXPECT_NEAR(tick()[0], hub - 6, 1.5);
}

TEST_F(Override, ChannelOpenedDuringAnOverrideTakesItUp)
{
	ticks(1);
	ASSERT_EQ(eq("hub set rx_gain=-24"), "zelk eq: applied live override for [hub]\n");
	pbxhost_chan *late = open("hub", "NODEB", 91);
	ASSERT_TRUE(late);
	rx.push_back(late);
	/* The receivers' clocks ran on while the channel linked: their
	 * playout starts afresh, after its delay, and the decoders settle. */
	ticks(15);
	/* Compared with the first hub channel, which carries the override too:
	 * a decoder that joins a running stream is a few dB off for a while,
	 * but without the override the new channel would be 30 dB louder. */
	int played = 0;
	for (int i = 0; i < 20 && played < 3; i++) {
		std::vector<double> levels = tick();
		if (isnan(levels[3]) || isnan(levels[0]))
			continue;
		EXPECT_NEAR(levels[3], levels[0], 6.0) << "played frame " << played << " carries the override";
		played++;
	}
	EXPECT_EQ(played, 3) << "the new channel plays";
}

TEST_F(Override, TransmitOverrideShapesWhatTheTalkGroupHears)
{
	const double hub = ticks(1)[0];
	ASSERT_EQ(eq("src set tx_gain=-10"), "zelk eq: applied live override for [src]\n");
	/* The frames already on their way, through the reflector and the
	 * receiver's playout delay, still carry the old level. The median of
	 * five frames, so that one concealed on a starved machine does not
	 * count. */
	ticks(10);
	std::vector<double> five;
	for (int i = 0; i < 5; i++)
		five.push_back(tick()[0]);
	std::sort(five.begin(), five.end());
	EXPECT_NEAR(five[2], hub - 10, 2.0);
}

/* A chain that does not load changes nothing, on open channels or none,
 * and the command says which direction and chain. */
TEST_F(Override, ChainThatDoesNotLoadLeavesTheSettingsInPlace)
{
	setenv("LADSPA_PATH", ZT_DIR_A, 1);
	const double hub = ticks(1)[0];
	ASSERT_EQ(eq("hub set rx_gain=-20"), "zelk eq: applied live override for [hub]\n");
	EXPECT_NEAR(tick()[0], hub - 26, 2.0);
	for (const char *section : { "hub", "nochannel" }) {
		std::string command =
				std::string("zelk eq ") + section + " set rx_gain=-3 tx_ladspa=zt_gain:1|zt_nosuch";
		EXPECT_EQ(live_cmd(command),
				std::string("zelk eq: [") + section +
						"] unchanged: the tx processor could not be built (a plug-in of "
						"'zt_gain:1 | zt_nosuch' did not load)\nCommand '" +
						command + "' failed.\n");
	}
	/* The refused commands took their time while the receivers' clocks
	 * ran on: playout starts afresh, and the decoders settle. */
	EXPECT_NEAR(ticks(15)[0], hub - 26, 2.0) << "the override before the refused set stays";
	ASSERT_EQ(eq("hub clear"), "zelk eq: cleared live override for [hub]\n");
	EXPECT_NEAR(tick()[0], hub, 2.0);
	unsetenv("LADSPA_PATH");
}

/* The writes only swap ready processors: no plug-in is made, switched on or
 * off or freed on the thread that writes audio, whether an override is
 * set, cleared or lapses. The worker frees what the writes left. */
TEST_F(Override, WritesNeitherBuildNorFreePlugins)
{
	setenv("LADSPA_PATH", ZT_DIR_A, 1);
	void *lib = dlopen(ZT_DIR_A "/zt_plugins.so", RTLD_NOW);
	ASSERT_NE(lib, nullptr) << dlerror();
	pthread_t *watch_thread = (pthread_t *)dlsym(lib, "zt_watch_thread");
	int *watch_on = (int *)dlsym(lib, "zt_watch_on");
	int *watch_calls = (int *)dlsym(lib, "zt_watch_calls");
	int *alive = (int *)dlsym(lib, "zt_alive");
	ASSERT_TRUE(watch_thread && watch_on && watch_calls && alive);
	*watch_thread = pthread_self();
	auto watched_tick = [&] {
		__atomic_store_n(watch_on, 1, __ATOMIC_SEQ_CST);
		std::vector<double> levels = tick();
		__atomic_store_n(watch_on, 0, __ATOMIC_SEQ_CST);
		return levels;
	};

	const double hub = ticks(1)[0];
	const std::string chain = "zt_gain:0.1|zt_gain:1|zt_gain:1";
	ASSERT_EQ(eq("hub set rx_ladspa=" + chain + " tx_ladspa=" + chain),
			"zelk eq: applied live override for [hub]\n");
	EXPECT_NEAR(watched_tick()[0], hub - 26, 2.0) << "the chain's -20 dB, not the configured +6 dB";
	ASSERT_EQ(eq("hub clear"), "zelk eq: cleared live override for [hub]\n");
	EXPECT_NEAR(watched_tick()[1], hub, 2.0);
	ASSERT_EQ(eq("hub set rx_ladspa=" + chain), "zelk eq: applied live override for [hub]\n");
	EXPECT_NEAR(watched_tick()[0], hub - 26, 2.0);
	pbxhost_indicate(src, AST_CONTROL_RADIO_UNKEY);
	pbxhost_clock_advance_monotonic_ms(30001);
	pbxhost_indicate(src, AST_CONTROL_RADIO_KEY);
	std::vector<double> lapsed;
	for (int i = 0; i < 40; i++)
		lapsed = watched_tick();
	EXPECT_NEAR(lapsed[0], hub, 2.0) << "lapsed 30 s after the set, in the writes of the next talk";
	EXPECT_EQ(*watch_calls, 0) << "plug-in calls made by a write";

	for (int i = 0; i < 100 && __atomic_load_n(alive, __ATOMIC_SEQ_CST) > 0; i++)
		usleep(20000);
	EXPECT_EQ(__atomic_load_n(alive, __ATOMIC_SEQ_CST), 0) << "the worker frees the chains the writes left";
	dlclose(lib);
	unsetenv("LADSPA_PATH");
}

/* An operator thread sets and clears the override while the channels
 * write: every frame is played wholly by one settings record or the other,
 * never by a processor caught half-way, and both kinds are heard. */
TEST_F(Override, OperatorThreadChangesWhileChannelsWrite)
{
	const double hub = ticks(1)[0];
	std::atomic<bool> done(false);
	std::thread operator_thread([&] {
		for (int k = 0; k < 30; k++) {
			std::string reply =
					eq(k % 2 ? "hub clear" : "hub set rx_gain=-20 tx_eq_on=1 tx_eq=3,0,0,0,0,0,-3");
			EXPECT_NE(reply.find(k % 2 ? "cleared" : "applied"), std::string::npos) << reply;
			usleep(15000);
		}
		done = true;
	});
	int configured = 0, overridden = 0;
	while (!done) {
		std::vector<double> levels = tick();
		for (int i = 0; i < 2; i++) {
			if (fabs(levels[i] - hub) < 2.0)
				configured++;
			else if (fabs(levels[i] - (hub - 26)) < 2.0)
				overridden++;
			else
				ADD_FAILURE() << "hub channel " << i << " played " << levels[i] << " dBFS, neither "
					      << hub << " nor " << hub - 26;
		}
	}
	operator_thread.join();
	EXPECT_GT(configured, 0);
	EXPECT_GT(overridden, 0);
}

} // namespace
