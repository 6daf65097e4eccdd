/* Transmit keying: TalkerStart on key, the hold after un-key, exactly one
 * TalkerStop whoever notices the expiry, the refused frame sizes, and
 * transmissions that follow the link down and up again. */
#include <map>

extern "C" {
#include "asterisk/format_cache.h"
}
#include "live_fixture.h"
#include "protocol.h"

namespace {

// Samples in one voice frame: 20 ms at 8000 samples a second.
const int frame = 160;

// Fixture for one link, section a, logged in as NODEA on talk group 91. The tests key it with
// radio indications, then compare three views of the result: the events the reflector logged, the
// driver's counters and its log lines.
class Keying : public LiveDriver {
      protected:
	pbxhost_chan *a = NULL;
	// Position in the reflector's event log once the link is up. sent() counts from here, so the
	// login's own traffic stays out of the totals.
	uint64_t mark = 0;

	void open_a(const char *extra)
	{
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "a", "nodea", 91, extra)), 0);
		a = open("a", "NODEA", 91);
		ASSERT_TRUE(a) << "link connects";
		mark = refl_event_mark(env.refl);
	}

	size_t sent(int transport, uint16_t type)
	{
		return count_events("NODEA", REFL_RX, transport, type, mark);
	}

	// A wait of 0 ms finds only lines that are already logged, so a test that expects a line to be
	// absent must first give it time to appear.
	int log_has(const char *needle)
	{
		return pbxhost_log_wait(needle, 0);
	}

	/* A log line of channel a: its name, then text. */
	std::string line(const char *text)
	{
		return std::string(pbxhost_chan_name(a)) + ": " + text;
	}

	// Writes at the pace of real time, sleeping 20 ms after each frame, so 25 frames take at least
	// 500 ms and a hold can run out meanwhile. Silence will do because the radio key, not the
	// sound, keys the link.
	void write_silence(int frames)
	{
		std::vector<int16_t> s(frame, 0);
		for (int i = 0; i < frames; i++) {
			pbxhost_write_voice(a, s.data(), frame);
			usleep(20000);
		}
	}
};

TEST_F(Keying, KeyAgainWithinTheHoldKeepsOneTransmission)
{
	open_a("tx_hold=250");
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	write_silence(25); /* 500 ms, twice the hold */
	EXPECT_EQ(sent(REFL_TCP, ZELK_MSG_TALKER_START), 1u);
	// A hold still running from the un-key would have expired during these writes and shown here
	// as a stop, so the second key must have cancelled it.
	EXPECT_EQ(sent(REFL_TCP, ZELK_MSG_TALKER_STOP), 0u);
	EXPECT_EQ(live_counter("a", "starts"), 1);
	EXPECT_EQ(live_counter("a", "stops"), 0);
	EXPECT_GE(live_counter("a", "txframes"), 25) << "audio flows again after the second key";
}

TEST_F(Keying, WritePathEndsAnExpiredHoldWithAnyFrame)
{
	open_a("tx_hold=250");
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	// 300 ms is past the 250 ms hold, so the hold has expired without a real wait. The write has
	// to follow at once: if the worker checked first, it would end the hold and log its own
	// wording.
	pbxhost_clock_advance_monotonic_ms(300);
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_CONTROL;
	f.subclass.integer = AST_CONTROL_RADIO_KEY;
	pbxhost_write_frame(a, &f); /* not voice: still ends the hold */

	refl_match flush = live_match("NODEA", REFL_RX, REFL_UDP, ZELK_UDP_FLUSH);
	ASSERT_EQ(refl_wait_event(env.refl, &flush, mark, 5000, NULL), 0) << "UdpFlush arrives";
	usleep(500000); /* let the worker pass its own check more than once */
	EXPECT_EQ(sent(REFL_TCP, ZELK_MSG_TALKER_STOP), 1u);
	EXPECT_EQ(sent(REFL_UDP, ZELK_UDP_FLUSH), 1u);
	EXPECT_EQ(live_counter("a", "stops"), 1);
	EXPECT_TRUE(log_has(line("TX TalkerStop (hold expired) tg=91 (stop#1)").c_str()));
	EXPECT_FALSE(log_has("worker, hold expired")) << "the worker found nothing left to stop";
}

TEST_F(Keying, WorkerEndsTheHoldWhenThePbxStopsWriting)
{
	open_a("tx_hold=250");
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	// Nothing is written until this line appears, so only the worker can end the hold. The word
	// "worker" in the text tells its stop from one made by the write path.
	ASSERT_TRUE(pbxhost_log_wait(line("TX TalkerStop (worker, hold expired) tg=91 (stop#1)").c_str(), 5000));
	write_silence(5); /* a late write finds nothing to stop */
	EXPECT_EQ(sent(REFL_TCP, ZELK_MSG_TALKER_STOP), 1u);
	EXPECT_EQ(sent(REFL_UDP, ZELK_UDP_FLUSH), 1u);
	EXPECT_EQ(live_counter("a", "stops"), 1);
	EXPECT_FALSE(log_has("TX TalkerStop (hold expired)"));
}

TEST_F(Keying, NoHoldStopsAtOnce)
{
	open_a("tx_hold=0");
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	// With a wait of 0 ms the line must already be there when the indication returns, which shows
	// that the start is made in that call and not left to the worker.
	EXPECT_TRUE(pbxhost_log_wait(line("TX TalkerStart tg=91 (start#1)").c_str(), 0));
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	EXPECT_TRUE(pbxhost_log_wait(line("TX TalkerStop tg=91 (stop#1)").c_str(), 0)) << "logged by the un-key itself";
	refl_match flush = live_match("NODEA", REFL_RX, REFL_UDP, ZELK_UDP_FLUSH);
	refl_event stop_ev, flush_ev;
	refl_match stop = live_match("NODEA", REFL_RX, REFL_TCP, ZELK_MSG_TALKER_STOP);
	// Each message is awaited by itself and their order is not compared: the stop travels by TCP
	// and the flush by UDP, and the reflector may log them either way round.
	ASSERT_EQ(refl_wait_event(env.refl, &stop, mark, 5000, &stop_ev), 0);
	ASSERT_EQ(refl_wait_event(env.refl, &flush, mark, 5000, &flush_ev), 0);
	EXPECT_EQ(live_counter("a", "stops"), 1);
}

TEST_F(Keying, UnusableFrameIsCountedOnlyWhileKeyed)
{
	open_a("");
	// Room for the headroom that f.offset declares in front of the data, then 2 * 160 samples of 2
	// bytes, 640 bytes in all.
	std::vector<uint8_t> buf(AST_FRIENDLY_OFFSET + 2 * frame * 2, 0);
	struct ast_frame f;
	memset(&f, 0, sizeof(f));
	f.frametype = AST_FRAME_VOICE;
	f.subclass.format = ast_format_ulaw; /* not the channel's write format */
	f.datalen = 2 * frame * 2;
	f.samples = 2 * frame;
	f.offset = AST_FRIENDLY_OFFSET;
	f.data.ptr = buf.data() + AST_FRIENDLY_OFFSET;
	pbxhost_write_frame(a, &f); /* not keyed: not counted */
	EXPECT_EQ(live_counter("a", "txbadsize"), 0);

	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	pbxhost_write_frame(a, &f);
	EXPECT_EQ(live_counter("a", "txbadsize"), 1);
	// The counter shows the length of the refused frame, 2 * 160 * 2 = 640.
	EXPECT_EQ(live_counter("a", "datalen"), 640);
	EXPECT_EQ(live_counter("a", "txframes"), 0);
	// Gives a wrongly sent datagram time to reach the reflector before none is counted.
	usleep(100000);
	EXPECT_EQ(sent(REFL_UDP, ZELK_UDP_AUDIO), 0u) << "nothing sent for a refused frame";
}

TEST_F(Keying, KeyWhileDisconnectedSendsNothing)
{
	open_a("");
	ASSERT_NE(live_cmd("zelk down a").find("link DOWN"), std::string::npos);
	ASSERT_EQ(refl_wait_client(env.refl, "NODEA", REFL_WAIT_GONE, 0, 5000), 0);
	// The reflector may notice the closed connection before the driver shows its own state as
	// down, so both are awaited. The bytes are a UTF-8 em dash, and the loop gives up after about
	// 5 s.
	for (int i = 0; i < 500 && live_cmd("zelk show").find("\xe2\x80\x94 down") == std::string::npos; i++)
		usleep(10000);
	ASSERT_NE(live_cmd("zelk show").find("\xe2\x80\x94 down"), std::string::npos) << "the worker let go";
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	// A key without a link counts as neither a start nor a stop.
	EXPECT_EQ(live_counter("a", "starts"), 0);
	EXPECT_EQ(live_counter("a", "stops"), 0);
	EXPECT_EQ(sent(REFL_TCP, ZELK_MSG_TALKER_START), 0u);
}

/* What each connection of the link carried: its TalkerStart (S) and
 * TalkerStop (T) in order, and its audio datagrams. */
struct conn_talk {
	std::string talk;
	size_t audio = 0;
};

// KEY and UNKEY are radio indications and SEND writes five silent frames. DOWN and UP are operator
// commands, while DROP has the reflector close the connection and leaves the link to reconnect by
// itself.
enum link_step { KEY, UNKEY, SEND, DOWN, UP, DROP };

struct link_case {
	const char *name;
	std::vector<link_step> steps;
	/* What the connections carried, oldest first. */
	std::vector<std::string> talk;
	// Runs parallel to talk, one entry per connection. { "S", "ST" } with { 5, 5 } means a first
	// connection with a start, five datagrams and no stop, then a second with a start, five
	// datagrams and a stop.
	std::vector<size_t> audio;
};

void PrintTo(const link_case &c, std::ostream *os)
{
	*os << c.name;
}

class LinkKeying : public Keying, public ::testing::WithParamInterface<link_case> {
      protected:
	int last_conn = 0;

	/* Waits for a connection newer than the last one to be up at the
	 * reflector and at the driver. */
	void wait_relinked(uint64_t since)
	{
		// since must be taken before the step that brings the link back, or the new connection's
		// event could lie before it and the wait would run out.
		refl_match up = live_match("NODEA", 0, REFL_CONN, REFL_EV_UDP_LEARNT);
		refl_event ev;
		ASSERT_EQ(refl_wait_event(env.refl, &up, since, 15000, &ev), 0) << "the link comes up again";
		ASSERT_EQ(live_wait_connected(&env, "a", "NODEA", 91, since), 0);
	}

	// Returns only when both ends have let go, so that frames written in the next step cannot
	// still travel on the old connection.
	void wait_down()
	{
		ASSERT_EQ(refl_wait_client(env.refl, "NODEA", REFL_WAIT_GONE, 0, 5000), 0);
		for (int i = 0; i < 500 && live_cmd("zelk show").find("\xe2\x80\x94 down") == std::string::npos; i++)
			usleep(10000);
		ASSERT_NE(live_cmd("zelk show").find("\xe2\x80\x94 down"), std::string::npos) << "the worker let go";
	}

	std::map<int, conn_talk> per_connection()
	{
		std::map<int, conn_talk> out;
		refl_match m = live_match("NODEA", REFL_RX, 0, 0);
		// Reads from the very first event, not from mark: the first connection chose its talk
		// group before mark, and that message alone creates the empty entry for a connection that
		// never talked.
		for (const refl_event &e : live_events(env.refl, m, 0)) {
			if (e.transport == REFL_TCP && e.type == ZELK_MSG_TALKER_START)
				out[e.conn].talk += 'S';
			else if (e.transport == REFL_TCP && e.type == ZELK_MSG_TALKER_STOP)
				out[e.conn].talk += 'T';
			else if (e.transport == REFL_UDP && e.type == ZELK_UDP_AUDIO)
				out[e.conn].audio++;
			else if (e.transport == REFL_TCP && e.type == ZELK_MSG_SELECT_TG)
				out[e.conn];
		}
		return out;
	}
};

// Plays the steps of one case, then compares what each connection carried. In
// KeyedBeforeTheLinkIsUp the first five frames meet a link that is down, UP starts the
// transmission on the second connection, the next five are sent, and the five after the un-key are
// not: "" and "ST", 0 and 5.
TEST_P(LinkKeying, TransmissionsFollowTheLink)
{
	// Without a hold the un-key ends the transmission at once, so a SEND right after it must add
	// no datagrams.
	open_a("tx_hold = 0");
	for (link_step step : GetParam().steps) {
		uint64_t since = refl_event_mark(env.refl);
		switch (step) {
		case KEY:
			pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
			break;
		case UNKEY:
			pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
			break;
		case SEND:
			write_silence(5);
			break;
		case DOWN:
			ASSERT_NE(live_cmd("zelk down a").find("link DOWN"), std::string::npos);
			wait_down();
			break;
		case UP:
			ASSERT_NE(live_cmd("zelk up a").find("link UP"), std::string::npos);
			wait_relinked(since);
			break;
		case DROP:
			ASSERT_EQ(refl_close_client(env.refl, "NODEA"), 1);
			wait_relinked(since);
			break;
		}
	}
	// Lets the last messages and datagrams arrive before the events are collected.
	usleep(300000);

	std::map<int, conn_talk> conns = per_connection();
	std::vector<std::string> talk;
	std::vector<size_t> audio;
	// The map yields connections by ascending number, which the expected lists take as oldest
	// first.
	for (const auto &c : conns) {
		talk.push_back(c.second.talk);
		audio.push_back(c.second.audio);
	}
	// Comparing whole vectors also checks their length, so one connection too many or too few
	// fails the case.
	EXPECT_EQ(talk, GetParam().talk) << "TalkerStart and TalkerStop on each connection";
	EXPECT_EQ(audio, GetParam().audio) << "audio datagrams on each connection";
}

/* The frames written down or between transmissions are never sent; a
 * connection that went down while talking could not carry its TalkerStop. */
INSTANTIATE_TEST_SUITE_P(Links, LinkKeying,
		::testing::Values(link_case{ "KeyedBeforeTheLinkIsUp", { DOWN, KEY, SEND, UP, SEND, UNKEY, SEND },
						  { "", "ST" }, { 0, 5 } },
				link_case{ "KeyedAcrossAReconnect", { KEY, SEND, DROP, SEND, UNKEY, SEND },
						{ "S", "ST" }, { 5, 5 } },
				link_case{ "KeyedAcrossAnOperatorsDownAndUp",
						{ KEY, SEND, DOWN, SEND, UP, SEND, UNKEY }, { "S", "ST" }, { 5, 5 } },
				link_case{ "UnkeyedWhileDown", { KEY, SEND, DOWN, UNKEY, UP, SEND, KEY, SEND, UNKEY },
						{ "S", "ST" }, { 5, 5 } }),
		[](const ::testing::TestParamInfo<link_case> &i) { return std::string(i.param.name); });

} // namespace
