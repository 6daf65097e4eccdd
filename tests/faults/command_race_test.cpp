/* Operator commands racing hang-ups: two command threads work through
 * every command on every section while the channels are hung up and called
 * again, and the reflector keeps dropping the links under them. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "campaign.h"

namespace {

void run_commands(std::atomic<bool> *stop, int seed, std::atomic<long> *runs)
{
	static const char *const verbs[] = {
		"zelk show",
		"zelk settg %s 77",
		"zelk revert %s",
		"zelk down %s",
		"zelk up %s",
		"zelk eq %s set rx_gain=-6 tx_gain=3 rx_eq=1,2,3",
		"zelk eq %s clear",
	};
	const int nverbs = (int)(sizeof(verbs) / sizeof(verbs[0]));
	// k runs through the seven verbs for one section before moving to the next, so all 119 pairs
	// come up in turn: k = 8 is settg on c02. Seed 3 puts the second thread ahead, starting with
	// down on c01.
	for (unsigned k = (unsigned)seed; !stop->load(); k++) {
		char line[128];
		// "zelk show" has no %s, and the surplus argument is then ignored.
		snprintf(line, sizeof(line), verbs[k % nverbs], fc_section((int)(k / nverbs % FC_CHANNELS)).c_str());
		free(pbxhost_command(line));
		(*runs)++;
	}
}

TEST(CommandRace, CommandsRaceHangupsAndDroppedLinks)
{
	campaign c;
	ASSERT_EQ(fc_start(&c, NULL, NULL), 0);
	ASSERT_EQ(fc_call_all(&c), 0);

	std::atomic<bool> stop(false);
	std::atomic<long> runs(0);
	std::thread commands_a(run_commands, &stop, 0, &runs);
	std::thread commands_b(run_commands, &stop, 3, &runs);
	std::thread dropper([&] {
		while (!stop.load()) {
			usleep(400000);
			refl_close_client(c.env.refl, NULL);
		}
	});

	/* Three rounds at least, and more while the commands have not had
	 * their share of the processor. */
	for (int round = 0; round < 3 || (runs.load() <= 100 && round < 30); round++) {
		for (int i = 0; i < FC_CHANNELS; i++) {
			usleep(30000);
			EXPECT_LT(fc_hangup(&c, (i * 5 + round) % FC_CHANNELS), 5000);
		}
		for (int i = 0; i < FC_CHANNELS; i++) {
			c.chans[i] = pbxhost_call(("ZELK/" + fc_section(i)).c_str(), PBXHOST_MANUAL);
			ASSERT_NE(c.chans[i], nullptr) << fc_section(i) << " in round " << round;
		}
		usleep(300000);
	}
	stop = true;
	commands_a.join();
	commands_b.join();
	dropper.join();
	EXPECT_GT(runs.load(), 100) << "the commands ran while the channels came and went";

	/* Left alone, every link comes back up on its own talk group. */
	free(pbxhost_command("zelk show"));
	for (int i = 0; i < FC_CHANNELS; i++) {
		free(pbxhost_command(("zelk up " + fc_section(i)).c_str()));
		EXPECT_EQ(refl_wait_client(c.env.refl, fc_login(i).c_str(), REFL_WAIT_TG, fc_tg(i), 30000), 0)
				<< fc_section(i) << " links again";
	}
	for (int i = 0; i < FC_CHANNELS; i++)
		fc_hangup(&c, i);
	char *listed = pbxhost_command("zelk show");
	EXPECT_STREQ(listed, "") << "no channel is listed once all are hung up";
	free(listed);
	fc_stop(&c);
	EXPECT_EQ(fc_new_fds(c.fds_before), "") << "descriptors left open";
}

} // namespace
