// The self-test counts every failed check and never stops early: each
// injected fault breaks a known set of checks and the count must match it.
#include <gtest/gtest.h>

#include "faults.h"
#include "protocol.h"

TEST(ProtoSelfTestFaults, CountsEveryFailedCheck)
{
	const struct {
		const char *what;
		unsigned faults;
		int failed;
	} cases[] = {
		{ "no fault", 0, 0 },
		{ "digest fails", FAULT_HMAC, 1 },
		{ "wrong ProtoVer payload", FAULT_PROTO_VER, 1 },
		{ "frame parser finds nothing", FAULT_PARSE_TCP, 1 },
		{ "frames come out empty", FAULT_SERIALIZE, 3 },
		{ "wrong SelectTG payload", FAULT_SELECT_TG, 1 },
		{ "talker reader rejects", FAULT_TALKER, 1 },
		{ "audio reader rejects", FAULT_UDP_REJECT, 1 },
		{ "audio reader accepts a heartbeat", FAULT_UDP_ACCEPT, 1 },
		{ "challenge reader rejects", FAULT_CHALLENGE, 1 },
		{ "TgMonitor keeps a duplicate", FAULT_TG_MONITOR_DUPS, 1 },
		{ "two independent faults", FAULT_HMAC | FAULT_TG_MONITOR_DUPS, 2 },
		// Only the digest and the challenge reader build nothing in a buffer.
		{ "storage cannot grow", FAULT_REALLOC, 8 },
		{ "every check fails", FAULT_REALLOC | FAULT_HMAC | FAULT_CHALLENGE, 10 },
	};
	for (const auto &c : cases) {
		g_faults = c.faults;
		int failed = zelk_proto_self_test();
		g_faults = 0;
		EXPECT_EQ(c.failed, failed) << c.what;
	}
}
