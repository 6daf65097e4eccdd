/* Loading and unloading modules: registration from the library
 * constructor, the module table, refusal while in use, forced unload and
 * a reload that starts from fresh static state. */
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include "host_fixture.h"

extern "C" {
#include "asterisk.h"
#include "asterisk/channelstate.h"
}

// Loads the TEST channel driver, through the host's commands and through direct calls, and checks
// the exact text, return codes and log lines that come back. Two of the tests keep a call up,
// because a live channel is what raises the module's use count and makes a plain unload fail. The
// last one hands the loader a file that is no library.
TEST_F(HostTest, LoadShowUnload)
{
	EXPECT_EQ(run("module load chan_test.so"), "Loaded chan_test.so\n");
	EXPECT_EQ(run("module load chan_test.so"),
			"Unable to load module chan_test.so\nCommand 'module load chan_test.so' failed.\n")
			<< "already loaded";
	EXPECT_EQ(run("module show like test"),
			"Module                         Description                              Use Count  Status      Support Level\n"
			"chan_test.so                   Stand-in host test module                0          Running          extended\n"
			"1 modules loaded\n");
	EXPECT_EQ(run("module unload chan_test"), "Unloaded chan_test\n");
	// A backward search from position 0 can match only at the start, so a result of 0 means the
	// reply begins with this text.
	EXPECT_EQ(run("testmod loads").rfind("No such command", 0), 0u) << "commands go with the module";
	EXPECT_EQ(run("module show like test"),
			"Module                         Description                              Use Count  Status      Support Level\n"
			"0 modules loaded\n");
}

/* A module that serves its symbols to the modules after it is opened, as
 * on the PBX, first on its own, then closed and opened again with its
 * symbols global: its constructors run twice, and its symbols are then
 * found from anywhere in the process. */
TEST_F(HostTest, AGlobalSymbolsModuleIsOpenedAgainWithItsSymbolsGlobal)
{
	/* Looked up in the global scope through the program's handle: a
	 * lookup through RTLD_DEFAULT would tie the library to the program
	 * for good, and the unload could not complete. */
	void *global = dlopen(NULL, RTLD_NOW);
	ASSERT_NE(global, nullptr);
	unsetenv("PBX_TEST_GLOBAL_OPENS");
	EXPECT_EQ(dlsym(global, "pbx_test_global_symbol"), nullptr);
	EXPECT_EQ(run("module load chan_globalsyms.so"), "Loaded chan_globalsyms.so\n");
	ASSERT_NE(getenv("PBX_TEST_GLOBAL_OPENS"), nullptr);
	EXPECT_STREQ(getenv("PBX_TEST_GLOBAL_OPENS"), "2") << "opened, closed and opened again";
	EXPECT_NE(dlsym(global, "pbx_test_global_symbol"), nullptr);
	dlclose(global);
	EXPECT_EQ(run("module unload chan_globalsyms.so"), "Unloaded chan_globalsyms.so\n");
	EXPECT_EQ(log_text().find("could not be completely unloaded"), std::string::npos);
	unsetenv("PBX_TEST_GLOBAL_OPENS");
}

TEST_F(HostTest, ReloadStartsWithFreshStaticState)
{
	ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	struct pbxhost_chan *c = pbxhost_call("TEST/a", PBXHOST_MANUAL);
	pbxhost_hangup(c);
	EXPECT_EQ(run("testmod loads"), "loads=1 channels=1\n");
	ASSERT_EQ(pbxhost_unload_module("chan_test.so", 0), 0);
	ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	// The call during the first load raised the channel count to 1. Had the old library image
	// stayed in memory, this would read loads=2 channels=1.
	EXPECT_EQ(run("testmod loads"), "loads=1 channels=0\n");
}

TEST_F(HostTest, UnloadRefusedWhileInUseUnlessForced)
{
	ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	struct pbxhost_chan *c = pbxhost_call("TEST/busy", PBXHOST_AUTO);
	ASSERT_NE(c, nullptr);
	// The space before the 1 keeps a count such as 11 from matching.
	EXPECT_NE(run("module show like test").find(" 1          Running"), std::string::npos);
	EXPECT_EQ(run("module unload chan_test.so"),
			"Unable to unload resource chan_test.so\nCommand 'module unload chan_test.so' failed.\n");
	EXPECT_TRUE(pbxhost_log_wait("Soft unload failed, 'chan_test.so' has use count 1", 1000));
	EXPECT_EQ(run("module unload -f chan_test.so"), "Unloaded chan_test.so\n");
	EXPECT_TRUE(pbxhost_chan_gone(c)) << "forced unload hangs the channel up first";
	// The handle outlives its channel, so it can still be asked for a state and passed to hangup.
	EXPECT_EQ(pbxhost_chan_state(c), -1);
	pbxhost_hangup(c);
}

TEST_F(HostTest, UnloadAllowedOnceChannelsAreGone)
{
	ASSERT_EQ(pbxhost_load_module("chan_test.so"), 0);
	struct pbxhost_chan *c = pbxhost_call("TEST/short", PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(pbxhost_unload_module("chan_test.so", 0), -1);
	pbxhost_hangup(c);
	EXPECT_EQ(pbxhost_unload_module("chan_test.so", 0), 0);
}

TEST_F(HostTest, BadModuleFilesAreRefused)
{
	dir.write("etc/notalib.so", "not a library");
	std::string path = etc + "/notalib.so";
	EXPECT_EQ(pbxhost_load_module(path.c_str()), -1);
	// The log gives the bare file name although the full path was passed in.
	EXPECT_TRUE(pbxhost_log_wait("Error loading module 'notalib.so'", 1000)) << log_text();
	EXPECT_EQ(run("module show"),
			"Module                         Description                              Use Count  Status      Support Level\n"
			"0 modules loaded\n");
}

/* The loader's rule for optional modules, on the metrics module: one that
 * is absent is passed over; one that is there and not running (declined
 * for want of its file, or for a user without a password) fails the module
 * that names it, as a missing required one does; one that runs is held in
 * use by the module while it runs. */
TEST_F(HostTest, AnOptionalModuleThatIsThereMustRun)
{
	struct optional_case {
		const char *name;
		const char *prometheus_conf; /* null: no file */
		bool metrics_runs;
	} cases[] = {
		{ "no prometheus.conf", nullptr, false },
		{ "user without password", "[general]\nenabled = yes\nauth_username = u\n", false },
		{ "disabled", "[general]\nenabled = no\n", true },
		{ "enabled", "[general]\nenabled = yes\n", true },
	};
	for (const optional_case &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.prometheus_conf)
			write_conf("prometheus.conf", c.prometheus_conf);
		else
			unlink((etc + "/prometheus.conf").c_str());
		EXPECT_EQ(pbxhost_load_module(PBX_PROMETHEUS_MODULE), c.metrics_runs ? 0 : -1);
		EXPECT_NE(run("module show like prometheus").find(c.metrics_runs ? "Running" : "Not Running"),
				std::string::npos);
		if (c.metrics_runs) {
			EXPECT_EQ(run("module load chan_optuser.so"), "Loaded chan_optuser.so\n");
			EXPECT_NE(run("module show like prometheus").find(" 1          Running"), std::string::npos)
					<< "the user holds a use of it";
			EXPECT_EQ(pbxhost_unload_module("res_prometheus.so", 0), -1);
			EXPECT_TRUE(pbxhost_log_wait("Soft unload failed, 'res_prometheus.so' has use count 1", 1000));
			EXPECT_EQ(pbxhost_unload_module("chan_optuser.so", 0), 0);
		} else {
			EXPECT_EQ(run("module load chan_optuser.so"),
					"Unable to load module chan_optuser.so\nCommand 'module load chan_optuser.so' failed.\n");
			EXPECT_TRUE(pbxhost_log_wait("chan_optuser loaded before dependency res_prometheus!", 1000));
			EXPECT_NE(run("module show like optuser").find("Not Running"), std::string::npos);
			EXPECT_EQ(run("module unload chan_optuser.so"), "Unloaded chan_optuser.so\n");
			EXPECT_TRUE(pbxhost_log_wait(
					"Unloading module 'chan_optuser.so' that previously declined to load", 1000));
		}
		EXPECT_EQ(pbxhost_unload_module("res_prometheus.so", 0), 0);
		EXPECT_EQ(run("module show like prometheus").find("res_prometheus"), std::string::npos) << "gone";
	}
}

TEST_F(HostTest, AnAbsentOptionalModuleIsPassedOverAndMayComeLater)
{
	write_conf("prometheus.conf", "[general]\nenabled = yes\n");
	EXPECT_EQ(run("module load chan_optuser.so"), "Loaded chan_optuser.so\n") << "absent";
	ASSERT_EQ(pbxhost_load_module(PBX_PROMETHEUS_MODULE), 0) << "late";
	EXPECT_NE(run("module show like prometheus").find(" 0          Running"), std::string::npos)
			<< "a module started without it holds no use of it";
	EXPECT_EQ(pbxhost_unload_module("res_prometheus.so", 0), 0) << "unloaded";
	EXPECT_EQ(pbxhost_load_module(PBX_PROMETHEUS_MODULE), 0) << "and loaded again";
	EXPECT_EQ(log_text().find("could not be completely unloaded"), std::string::npos);
}
