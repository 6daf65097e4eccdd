/* Every fault mode of the reflector at every step of the link, seventeen
 * channels at a time: the fault strikes each link at its step, every other
 * channel is hung up right then, the fault is lifted, and the survivors must
 * link again while the hung-up ones stay gone. Nothing may crash, leak or
 * leave a descriptor open. */
#include <gtest/gtest.h>

#include <string.h>

#include "asterisk/frame.h"
#include "campaign.h"

namespace {

/* A frame whose length field is below the least a receiver accepts. */
const uint8_t short_length[] = { 0, 0, 0, 1, 0 };
/* A frame that claims more than 1 MiB. */
const uint8_t huge_length[] = { 0x7f, 0xff, 0xff, 0xff, 0, 1 };
/* A well-formed frame of a type nobody defined. */
const uint8_t unknown_type[] = { 0, 0, 0, 4, 0x7e, 0x7e, 0xaa, 0x55 };

struct fault_case {
	std::string name;
	refl_faults faults;
	/* Every link has reached the fault once a connection of each shows this
	 * event (type, direction, transport). */
	uint16_t marker_type;
	int marker_dir;
	int marker_transport;
	/* Keyed from the call on, so that each link transmits, the mid-call
	 * step, as soon as it is up. */
	bool keyed;
};

void PrintTo(const fault_case &c, std::ostream *os)
{
	*os << c.name;
}

refl_faults at_step(int refl_faults::*field, int step)
{
	refl_faults f = {};
	f.*field = step;
	return f;
}

refl_faults injected(int step, const uint8_t *bytes, size_t size)
{
	refl_faults f = {};
	f.inject_at = step;
	f.inject = bytes;
	f.inject_size = size;
	return f;
}

/* The event that shows a link standing at each step. */
struct step_marker {
	int step;
	const char *name;
	uint16_t type;
	int dir;
	int transport;
};

const step_marker markers[] = {
	{ REFL_STEP_ACCEPT, "Accept", REFL_EV_ACCEPT, 0, REFL_CONN },
	{ REFL_STEP_PROTO_VER, "ProtoVer", ZELK_MSG_PROTO_VER, REFL_RX, REFL_TCP },
	{ REFL_STEP_AUTH_CHALLENGE, "AuthChallenge", ZELK_MSG_AUTH_CHALLENGE, REFL_TX, REFL_TCP },
	{ REFL_STEP_AUTH_RESPONSE, "AuthResponse", ZELK_MSG_AUTH_RESPONSE, REFL_RX, REFL_TCP },
	{ REFL_STEP_AUTH_OK, "AuthOk", ZELK_MSG_AUTH_OK, REFL_TX, REFL_TCP },
	{ REFL_STEP_SERVER_INFO, "ServerInfo", ZELK_MSG_SERVER_INFO, REFL_TX, REFL_TCP },
	{ REFL_STEP_SELECT_TG, "SelectTG", ZELK_MSG_SELECT_TG, REFL_RX, REFL_TCP },
	{ REFL_STEP_TALKER_START, "TalkerStart", ZELK_MSG_TALKER_START, REFL_RX, REFL_TCP },
};

std::vector<fault_case> all_cases()
{
	std::vector<fault_case> out;
	const struct {
		const char *name;
		const uint8_t *bytes;
		size_t size;
	} garbage[] = {
		{ "ShortLength", short_length, sizeof(short_length) },
		{ "HugeLength", huge_length, sizeof(huge_length) },
		{ "UnknownType", unknown_type, sizeof(unknown_type) },
	};
	int k = 0;
	for (const step_marker &m : markers) {
		bool key = m.step == REFL_STEP_TALKER_START;
		out.push_back({ std::string("CloseAt") + m.name, at_step(&refl_faults::close_at, m.step), m.type, m.dir,
				m.transport, key });
		/* Each step gets one kind of garbage, the kinds taking turns. */
		const auto &g = garbage[k++ % 3];
		out.push_back({ std::string(g.name) + "At" + m.name, injected(m.step, g.bytes, g.size), m.type, m.dir,
				m.transport, key });
	}
	refl_faults f = {};
	f.silent_after_accept = 1;
	out.push_back({ "SilentAfterAccept", f, ZELK_MSG_PROTO_VER, REFL_RX, REFL_TCP, false });
	f = {};
	f.error_on_proto_ver = 1;
	out.push_back({ "ErrorOnProtoVer", f, ZELK_MSG_ERROR, REFL_TX, REFL_TCP, false });
	f = {};
	f.heartbeat_before_server_info = 1;
	out.push_back({ "HeartbeatBeforeServerInfo", f, ZELK_MSG_SELECT_TG, REFL_RX, REFL_TCP, false });
	f = {};
	f.short_server_info = 1;
	out.push_back({ "ShortServerInfo", f, ZELK_MSG_SELECT_TG, REFL_RX, REFL_TCP, false });
	f = {};
	f.silent_after_auth_ok = 1;
	out.push_back({ "SilentAfterAuthOk", f, ZELK_MSG_AUTH_OK, REFL_TX, REFL_TCP, false });
	f = {};
	f.trickle_ms = 5;
	out.push_back({ "TrickleWhileLinking", f, ZELK_MSG_AUTH_RESPONSE, REFL_RX, REFL_TCP, false });
	return out;
}

class LinkFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(LinkFault, SurvivorsRelinkAndHungUpChannelsStayGone)
{
	const fault_case &fc = GetParam();
	campaign c;
	ASSERT_EQ(fc_start(&c, &fc.faults, NULL), 0);
	ASSERT_EQ(fc_call_all(&c), 0);

	if (fc.keyed) {
		for (int i = 0; i < FC_CHANNELS; i++)
			pbxhost_indicate(c.chans[i], AST_CONTROL_RADIO_KEY);
	}
	refl_match reached = live_match(NULL, fc.marker_dir, fc.marker_transport, fc.marker_type);
	ASSERT_TRUE(fc_wait_count(&c, reached, 0, FC_CHANNELS, 60000)) << "every channel reaches the fault";

	/* Hang-ups in the middle: the even channels, while the fault holds
	 * their links (in a handshake wait, in the back-off, or reconnecting). */
	for (int i = 0; i < FC_CHANNELS; i += 2)
		EXPECT_LT(fc_hangup(&c, i), 5000) << "hang-up of " << fc_section(i) << " must not wait out a timer";

	/* The hang-up closed the link's socket; the reflector sees it when it
	 * gets the processor, which a loaded machine may keep from it a while. */
	uint64_t gone = fc_hung_up_gone(&c, 20000);

	/* Lifted, the fault leaves each survivor to find its own way back: out
	 * of a handshake wait, through the back-off, or straight on. */
	refl_faults none = {};
	refl_set_faults(c.env.refl, &none);
	for (int i = 1; i < FC_CHANNELS; i += 2)
		EXPECT_EQ(refl_wait_client(c.env.refl, fc_login(i).c_str(), REFL_WAIT_TG, fc_tg(i), 40000), 0)
				<< fc_section(i) << " must be linked on its talk group";
	fc_expect_stayed_gone(&c, gone);

	fc_stop(&c);
	EXPECT_EQ(fc_new_fds(c.fds_before), "") << "descriptors left open";
}

INSTANTIATE_TEST_SUITE_P(Steps, LinkFault, ::testing::ValuesIn(all_cases()),
		[](const ::testing::TestParamInfo<fault_case> &i) { return i.param.name; });

} // namespace
