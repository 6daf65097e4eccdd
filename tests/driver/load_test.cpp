/* Loading, refusing to load, requesting and unloading the real module in
 * the stand-in host. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "live_fixture.h"

/* The module's self-test calls bind to these: this program exports them
 * and is searched before the module. */
static int proto_self_test_result;
static int codec_self_test_calls;

extern "C" __attribute__((visibility("default"))) int zelk_proto_self_test(void)
{
	return proto_self_test_result;
}

extern "C" __attribute__((visibility("default"))) int zelk_codec_self_test(void)
{
	codec_self_test_calls++;
	return 0;
}

namespace {

const char *const commands[] = { "zelk show", "zelk ladspa list", "zelk settg net1 5", "zelk revert net1",
	"zelk down net1", "zelk up net1", "zelk eq net1 clear" };

/* The host without the module, which each test loads itself. */
class Module : public LiveTest {
      protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(start(NULL, LIVE_NO_MODULE));
		ASSERT_EQ(live_write_conf(&env, live_section(&env, "net1", "node1", 5)), 0);
	}
};

/* 1 when the host knows the command line as one of the module's. */
int known(const char *line)
{
	char *out = pbxhost_command(line);
	int no_such = strstr(out, "No such command") != NULL;
	free(out);
	return !no_such;
}

TEST_F(Module, FailingSelfTestRegistersNothing)
{
	proto_self_test_result = 1;
	codec_self_test_calls = 0;
	EXPECT_NE(pbxhost_load_module("chan_zelk.so"), 0);
	EXPECT_TRUE(pbxhost_log_wait("ZELK: internal self-test failed \xe2\x80\x94 refusing to load", 1000));
	EXPECT_EQ(codec_self_test_calls, 0) << "the later self-tests are not run";
	for (const char *c : commands)
		EXPECT_FALSE(known(c)) << c;
	EXPECT_EQ(pbxhost_call("ZELK/net1", PBXHOST_MANUAL), nullptr) << "no ZELK technology";
	proto_self_test_result = 0;
}

TEST_F(Module, LoadsAndUnloadsEverything)
{
	ASSERT_EQ(pbxhost_load_module("chan_zelk.so"), 0);
	EXPECT_TRUE(pbxhost_log_wait("ZELK: ZELKReflector channel driver loaded", 1000));
	for (const char *c : commands)
		EXPECT_TRUE(known(c)) << c;

	ASSERT_EQ(pbxhost_unload_module("chan_zelk", 0), 0);
	for (const char *c : commands)
		EXPECT_FALSE(known(c)) << c;
	EXPECT_EQ(pbxhost_call("ZELK/net1", PBXHOST_MANUAL), nullptr);
}

TEST_F(Module, RequestForAMissingSectionIsRefused)
{
	ASSERT_EQ(pbxhost_load_module("chan_zelk.so"), 0);
	EXPECT_EQ(pbxhost_call("ZELK/none/5", PBXHOST_MANUAL), nullptr);
	EXPECT_TRUE(pbxhost_log_wait("ZELK: no [none] section in zelk.conf", 1000));
	EXPECT_EQ(pbxhost_unload_module("chan_zelk", 0), 0) << "a refused request leaves the module unused";
}

} // namespace
