/* Faults that strike while seventeen channels transmit and then wait out a
 * long transmit hold: the link ends, garbage arrives or the reflector
 * restarts before the held TalkerStop is due. Every other channel is hung
 * up with its hold pending; the others must link again. */
#include <gtest/gtest.h>

#include <unistd.h>

#include "asterisk/frame.h"
#include "campaign.h"

namespace {

enum hold_fault { CLOSE_ALL, GARBAGE, REFUSE_THEN_ACCEPT, RESTART };

struct hold_case {
	const char *name;
	hold_fault fault;
};

void PrintTo(const hold_case &c, std::ostream *os)
{
	*os << c.name;
}

class HoldFault : public ::testing::TestWithParam<hold_case> {};

void strike(campaign *c, hold_fault fault)
{
	switch (fault) {
	case CLOSE_ALL:
		refl_close_client(c->env.refl, NULL);
		break;
	case GARBAGE:
		for (int i = 0; i < FC_CHANNELS; i++)
			refl_inject_frame(c->env.refl, fc_login(i).c_str(), 1, 0, 0);
		break;
	case REFUSE_THEN_ACCEPT:
		refl_set_accepting(c->env.refl, 0);
		refl_close_client(c->env.refl, NULL);
		usleep(1000000);
		refl_set_accepting(c->env.refl, 1);
		break;
	case RESTART: {
		/* The same server comes back on the same port with an empty log. */
		refl_settings s = fc_reflector_settings(NULL);
		s.port = c->env.port;
		refl_stop(c->env.refl);
		c->env.refl = refl_start(&s);
		break;
	}
	}
}

TEST_P(HoldFault, LinksRecoverWithTheHoldPending)
{
	campaign c;
	ASSERT_EQ(fc_start(&c, NULL, "tx_hold = 5000\n"), 0);
	ASSERT_EQ(fc_call_all(&c), 0);

	/* Keyed at once, while the links are still coming up: each link starts
	 * its channel's transmission when it comes up with the key held. */
	for (int i = 0; i < FC_CHANNELS; i++)
		pbxhost_indicate(c.chans[i], AST_CONTROL_RADIO_KEY);
	refl_match started = live_match(NULL, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_START);
	ASSERT_TRUE(fc_wait_count(&c, started, 0, FC_CHANNELS, 60000)) << "every channel transmits";

	int16_t frame[160] = { 0 };
	for (int i = 0; i < 160; i++)
		frame[i] = (int16_t)((i % 16 - 8) * 1000);
	for (int i = 0; i < FC_CHANNELS; i++) {
		for (int k = 0; k < 3; k++)
			pbxhost_write_voice(c.chans[i], frame, 160);
		pbxhost_indicate(c.chans[i], AST_CONTROL_RADIO_UNKEY);
	}

	uint64_t mark = refl_event_mark(c.env.refl);
	strike(&c, GetParam().fault);
	ASSERT_NE(c.env.refl, nullptr) << "the reflector came back";
	if (GetParam().fault == RESTART)
		mark = 0;
	for (int i = 0; i < FC_CHANNELS; i += 2) {
		/* A write after the fault meets the broken link with the hold pending. */
		pbxhost_write_voice(c.chans[i], frame, 160);
		EXPECT_LT(fc_hangup(&c, i), 5000) << "hang-up of " << fc_section(i);
	}
	uint64_t gone = fc_hung_up_gone(&c, 20000);
	for (int i = 1; i < FC_CHANNELS; i += 2) {
		EXPECT_TRUE(fc_relinked(&c, i, mark, 30000)) << fc_section(i) << " must link again";
		pbxhost_write_voice(c.chans[i], frame, 160);
	}
	fc_expect_stayed_gone(&c, gone);

	fc_stop(&c);
	EXPECT_EQ(fc_new_fds(c.fds_before), "") << "descriptors left open";
}

INSTANTIATE_TEST_SUITE_P(Faults, HoldFault,
		::testing::Values(hold_case{ "LinkClosed", CLOSE_ALL }, hold_case{ "BadFrame", GARBAGE },
				hold_case{ "RefusedThenAccepted", REFUSE_THEN_ACCEPT },
				hold_case{ "ReflectorRestarted", RESTART }),
		[](const ::testing::TestParamInfo<hold_case> &i) { return std::string(i.param.name); });

} // namespace
