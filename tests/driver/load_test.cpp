/* Loading, refusing to load, requesting and unloading the real module in
 * the stand-in host, without a reflector. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "pbxhost.h"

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

struct host {
	char dir[64];
};

void start(host *h)
{
	snprintf(h->dir, sizeof(h->dir), "/tmp/zelk-load-XXXXXX");
	ASSERT_NE(mkdtemp(h->dir), nullptr);
	FILE *f = fopen((std::string(h->dir) + "/zelk.conf").c_str(), "w");
	ASSERT_NE(f, nullptr);
	fputs("[net1]\nhost = 127.0.0.1\nport = 9\nlogin = n\ntg = 5\n", f);
	fclose(f);
	struct pbxhost_dirs dirs = { h->dir, ZELK_MODULE_DIR, h->dir, NULL };
	ASSERT_EQ(pbxhost_start(&dirs), 0);
	pbxhost_set_verbose(3);
}

void stop(host *h)
{
	pbxhost_stop();
	unlink((std::string(h->dir) + "/zelk.conf").c_str());
	unlink((std::string(h->dir) + "/messages").c_str());
	rmdir(h->dir);
}

/* 1 when the host knows the command line as one of the module's. */
int known(const char *line)
{
	char *out = pbxhost_command(line);
	int no_such = strstr(out, "No such command") != NULL;
	free(out);
	return !no_such;
}

TEST(Module, FailingSelfTestRegistersNothing)
{
	host h;
	start(&h);
	proto_self_test_result = 1;
	codec_self_test_calls = 0;
	EXPECT_NE(pbxhost_load_module("chan_zelk.so"), 0);
	EXPECT_TRUE(pbxhost_log_wait("ZELK: internal self-test failed \xe2\x80\x94 refusing to load", 1000));
	EXPECT_EQ(codec_self_test_calls, 0) << "the later self-tests are not run";
	for (const char *c : commands)
		EXPECT_FALSE(known(c)) << c;
	EXPECT_EQ(pbxhost_call("ZELK/net1", PBXHOST_MANUAL), nullptr) << "no ZELK technology";
	stop(&h);
	proto_self_test_result = 0;
}

TEST(Module, LoadsAndUnloadsEverything)
{
	host h;
	start(&h);
	ASSERT_EQ(pbxhost_load_module("chan_zelk.so"), 0);
	EXPECT_TRUE(pbxhost_log_wait("ZELK: ZELKReflector channel driver loaded", 1000));
	for (const char *c : commands)
		EXPECT_TRUE(known(c)) << c;

	ASSERT_EQ(pbxhost_unload_module("chan_zelk", 0), 0);
	for (const char *c : commands)
		EXPECT_FALSE(known(c)) << c;
	EXPECT_EQ(pbxhost_call("ZELK/net1", PBXHOST_MANUAL), nullptr);
	stop(&h);
}

TEST(Module, RequestForAMissingSectionIsRefused)
{
	host h;
	start(&h);
	ASSERT_EQ(pbxhost_load_module("chan_zelk.so"), 0);
	EXPECT_EQ(pbxhost_call("ZELK/none/5", PBXHOST_MANUAL), nullptr);
	EXPECT_TRUE(pbxhost_log_wait("ZELK: no [none] section in zelk.conf", 1000));
	EXPECT_EQ(pbxhost_unload_module("chan_zelk", 0), 0) << "a refused request leaves the module unused";
	stop(&h);
}

} // namespace
