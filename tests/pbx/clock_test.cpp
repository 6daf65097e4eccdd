/* The host's advanceable clocks: each advance moves its own clock and
 * leaves the other alone. */
#include "host_fixture.h"

#include <time.h>
#include <unistd.h>

#include <utility>

extern "C" {
#include "asterisk.h"
#include "asterisk/time.h"
}

// Reads the wall clock and the monotonic clocks before and after each advance and compares the
// differences. Running clocks also count the real time the test takes, so those checks have an
// exact lower bound and 5000 ms of slack above it. Held clocks stand still, so there the checks
// ask for equality. The wall clock is read with ast_tvnow(), the monotonic one through mono_ms().
static int64_t mono_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// The cast comes before the product so that it is made in 64 bits. Parts of a millisecond are
	// dropped: 12 s and 345678901 ns give 12345.
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

TEST_F(HostTest, ClockAdvanceMovesWallClockOnly)
{
	struct timeval before = ast_tvnow();
	int64_t mono_before = mono_ms();
	pbxhost_clock_advance_ms(90000);
	// The call and the command add to one offset: 90000 + 1500 = 91500.
	EXPECT_EQ(run("host clock advance 1500ms"), "Clock advanced by 1500 ms (offset 91500 ms)\n");
	int64_t moved = ast_tvdiff_ms(ast_tvnow(), before);
	EXPECT_GE(moved, 91500);
	EXPECT_LT(moved, 91500 + 5000);
	EXPECT_LT(mono_ms() - mono_before, 5000) << "monotonic time must not follow the offset";
	EXPECT_EQ(pbxhost_clock_offset_ms(), 91500);
}

TEST_F(HostTest, MonotonicAdvanceMovesMonotonicClocksOnly)
{
	struct timeval wall_before = ast_tvnow();
	struct timespec raw_before, boot_before;
	clock_gettime(CLOCK_MONOTONIC_RAW, &raw_before);
	clock_gettime(CLOCK_BOOTTIME, &boot_before);
	int64_t mono_before = mono_ms();

	pbxhost_clock_advance_monotonic_ms(60000);
	EXPECT_EQ(run("host clock advance monotonic 1500ms"), "Monotonic clocks advanced by 1500 ms\n");
	// Had this been applied, the total would be 60000 + 1500 - 90000 = -28500 and not the 61500
	// checked below.
	pbxhost_clock_advance_monotonic_ms(-90000); /* a monotonic clock never goes back */
	pbxhost_clock_advance_monotonic_ms(0);

	int64_t moved = mono_ms() - mono_before;
	EXPECT_GE(moved, 61500);
	EXPECT_LT(moved, 61500 + 5000);
	for (const auto &k : { std::make_pair(CLOCK_MONOTONIC_RAW, raw_before),
			     std::make_pair(CLOCK_BOOTTIME, boot_before) }) {
		struct timespec now;
		ASSERT_EQ(clock_gettime(k.first, &now), 0);
		EXPECT_LT(now.tv_nsec, 1000000000L) << "nanoseconds carried into seconds";
		// The nanosecond difference may be negative and the sum still holds: from 10.9 s to 72.4 s
		// gives 62000 - 500 = 61500.
		int64_t ms = (int64_t)(now.tv_sec - k.second.tv_sec) * 1000 +
				(now.tv_nsec - k.second.tv_nsec) / 1000000;
		EXPECT_GE(ms, 61500) << "clock " << k.first;
		EXPECT_LT(ms, 61500 + 5000) << "clock " << k.first;
	}
	EXPECT_LT(ast_tvdiff_ms(ast_tvnow(), wall_before), 5000) << "the wall clock must not follow";
	EXPECT_EQ(pbxhost_clock_offset_ms(), 0);
}

/* Held, the clocks a module reads move only by the advances, while the
 * host's own timed waits keep real time; the stop lets them run again and
 * neither clock goes back. */
TEST_F(HostTest, HeldClocksMoveOnlyByAdvances)
{
	pbxhost_clock_hold();
	struct timeval wall = ast_tvnow();
	int64_t mono = mono_ms();
	int64_t started = mono;
	// Returning 0 after the 300 ms shows the wait ended by its own timer although the module's
	// clocks stand still.
	EXPECT_EQ(pbxhost_log_wait("a line nobody logs", 300), 0) << "a host timer must still run out";
	EXPECT_EQ(ast_tvdiff_ms(ast_tvnow(), wall), 0);
	EXPECT_EQ(mono_ms(), mono);

	pbxhost_clock_advance_ms(2500);
	pbxhost_clock_advance_monotonic_ms(1500);
	// These 100 ms of real time must not show in the two differences that follow.
	usleep(100000);
	EXPECT_EQ(ast_tvdiff_ms(ast_tvnow(), wall), 2500);
	EXPECT_EQ(mono_ms() - mono, 1500);

	mono = mono_ms();
	pbxhost_stop();
	// The wait above alone took 300 ms of real time while the clocks were held, so at least that
	// much is added on release.
	EXPECT_GE(mono_ms(), mono + 300) << "running again, with the held time caught up";
	EXPECT_LT(mono_ms() - started, 1500 + 5000);
	// A second host shows that the hold ended with the first, and gives TearDown a running host to
	// stop.
	struct pbxhost_dirs dirs = { etc.c_str(), PBX_TEST_MODULE_DIR, log.c_str(), NULL };
	ASSERT_EQ(pbxhost_start(&dirs), 0);
	mono = mono_ms();
	usleep(50000);
	EXPECT_GE(mono_ms() - mono, 50) << "a new host's clocks run";
}

/* The command holds the clocks as the call does, for a test that drives a
 * host in another process, and lets them run again with the held time
 * caught up. */
TEST_F(HostTest, TheClockCommandHoldsAndReleasesTheClocks)
{
	EXPECT_EQ(run("host clock hold"), "Clocks held\n");
	int64_t mono = mono_ms();
	usleep(50000);
	EXPECT_EQ(mono_ms(), mono);
	EXPECT_EQ(run("host clock advance monotonic 2s"), "Monotonic clocks advanced by 2000 ms\n");
	EXPECT_EQ(mono_ms() - mono, 2000);
	EXPECT_EQ(run("host clock release"), "Clocks running\n");
	// The reading taken under the hold is still the base: 2000 ms advanced and 50 ms slept.
	EXPECT_GE(mono_ms() - mono, 2050) << "running again, with the held time caught up";
	mono = mono_ms();
	usleep(50000);
	EXPECT_GE(mono_ms() - mono, 50);
}

TEST(Time, AddAndDifference)
{
	struct timeval a = ast_tv(10, 900000);
	// The microseconds carry: 900000 + 250000 = 1150000, which is one more second and 150000.
	struct timeval b = ast_tvadd(a, ast_tv(0, 250000));
	EXPECT_EQ(b.tv_sec, 11);
	EXPECT_EQ(b.tv_usec, 150000);
	EXPECT_EQ(ast_tvdiff_ms(b, a), 250);
	EXPECT_EQ(ast_tvdiff_ms(a, b), -250);
	EXPECT_EQ(ast_tvdiff_ms(ast_tv(5, 999), ast_tv(5, 0)), 0) << "rounds down to whole milliseconds";
}

TEST_F(HostTest, ClockCommandRejectsBadAmounts)
{
	// Only the beginning of the reply is compared. The last row names a clock the command does not
	// know.
	for (const char *bad : { "host clock advance", "host clock advance -5", "host clock advance 5h",
			     "host clock advance x", "host clock advance monotonic", "host clock advance monotonic -5",
			     "host clock advance wall 5" })
		EXPECT_EQ(run(bad).rfind("Usage: host clock advance", 0), 0u) << bad;
	EXPECT_EQ(pbxhost_clock_offset_ms(), 0);
}
