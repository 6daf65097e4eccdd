// The plug-in catalogue's JSON text over the test plug-ins and everything
// installed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

extern "C" {
#include "asterisk.h"
#include "asterisk/json.h"
}

#include "ladspa_test_util.h"
#include "operator/ladspa_list.h"

namespace {

// Fetches the catalogue as JSON text and checks it in two ways: by searching for exact fragments,
// and by handing the whole text to an external Python checker. Each test first sets LADSPA_PATH
// through use_test_dirs, then calls catalogue, which copies the text into a string and frees the
// original. The expected fragments mirror the descriptors of the test plug-in library, so a change
// to a port, hint or name there must be matched here.
std::string catalogue()
{
	char *json = zelk_ladspa_list_json();
	EXPECT_NE(nullptr, json);
	std::string text = json ? json : "";
	ast_json_free(json);
	return text;
}

size_t count_of(const std::string &text, const std::string &piece)
{
	size_t n = 0;
	for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
		n++;
	return n;
}

// The output control "Level" is left out. Offset's upper bound is a fraction of the sample rate:
// 0.5 * 8000 = 4000. The quote and carriage return in the first name must come out escaped.
const char gain_controls[] =
		"[{\"name\":\"Gain \\\"x\\\"\\r\",\"min\":0,\"max\":10,\"def\":5,\"integer\":false,\"toggled\":false},"
		"{\"name\":\"Offset\",\"min\":0,\"max\":4000,\"def\":440,\"integer\":false,\"toggled\":false}]";

// The test library's listable descriptors, in descriptor order: the
// unlabelled one and the generator leave no trace between them.
std::string test_library_objects()
{
	// Missing or unusable bounds are filled in: below2 has only a minimum of 2 and gets 2 to 3,
	// while max, given as 5 to 5, gets 5 to 6 and keeps its default of 100. A low default lies a
	// quarter up the range, 0.4 / 4 = 0.1. The byte that is not ASCII in the zt_hints name becomes
	// "?", and zt_stereo, having no name, shows its label.
	return std::string("{\"label\":\"zt_gain\",\"name\":\"ZT Gain\",\"mono\":true,\"controls\":") + gain_controls +
			"},{\"label\":\"zt_stereo\",\"name\":\"zt_stereo\",\"mono\":false,\"controls\":"
			"[{\"name\":\"ctl\",\"min\":0,\"max\":1,\"def\":0,\"integer\":false,\"toggled\":false}]},"
			"{\"label\":\"zt_hints\",\"name\":\"ZT Hints ?\",\"mono\":true,\"controls\":["
			"{\"name\":\"below2\",\"min\":2,\"max\":3,\"def\":3,\"integer\":false,\"toggled\":false},"
			"{\"name\":\"aboveneg\",\"min\":0,\"max\":1,\"def\":0,\"integer\":false,\"toggled\":false},"
			"{\"name\":\"free\",\"min\":0,\"max\":1,\"def\":1,\"integer\":false,\"toggled\":false},"
			"{\"name\":\"low\",\"min\":0,\"max\":0.40000000000000002,\"def\":0.10000000000000001,\"integer\":false,\"toggled\":false},"
			"{\"name\":\"high\",\"min\":0,\"max\":8,\"def\":6,\"integer\":false,\"toggled\":false},"
			"{\"name\":\"max\",\"min\":5,\"max\":6,\"def\":100,\"integer\":false,\"toggled\":false},"
			"{\"name\":\"int\",\"min\":-3,\"max\":3,\"def\":0,\"integer\":true,\"toggled\":false},"
			"{\"name\":\"toggle\",\"min\":0,\"max\":1,\"def\":440,\"integer\":false,\"toggled\":true},"
			"{\"name\":\"endless\",\"min\":0,\"max\":3.4028200000000001e38,\"def\":0,\"integer\":false,\"toggled\":false}]},"
			"{\"label\":\"zt_noinst\",\"name\":\"ZT No Instance\",\"mono\":true,\"controls\":" +
			gain_controls + "}";
}

class LadspaCatalogue : public ::testing::Test {
      protected:
	// The variable belongs to the whole process, so it is cleared even after a failed assertion,
	// lest later tests inherit the path.
	void TearDown() override
	{
		unsetenv("LADSPA_PATH");
	}
};

TEST_F(LadspaCatalogue, ListsTestPluginsExactly)
{
	use_test_dirs();
	std::string json = catalogue();
	ASSERT_EQ('[', json.front());
	ASSERT_EQ(']', json.back());
	// One contiguous match proves the order too, and that nothing stands between the entries.
	EXPECT_NE(std::string::npos, json.find(test_library_objects())) << json.substr(0, 2000);
	EXPECT_EQ(0u, count_of(json, "zt_gen")) << "a generator has no audio input";
	EXPECT_EQ(0u, count_of(json, "Unlabelled"));
	EXPECT_EQ(1u, count_of(json, "\"zt_dup\"")) << "a label is listed once";
	EXPECT_EQ(1u, count_of(json, "\"ZT Dup A\"")) << "from the first directory of the path";
}

TEST_F(LadspaCatalogue, PathOrderDecidesDuplicates)
{
	use_test_dirs(false);
	std::string json = catalogue();
	EXPECT_EQ(1u, count_of(json, "\"zt_dup\""));
	EXPECT_EQ(1u, count_of(json, "\"ZT Dup B\""));
}

// The whole installed catalogue, test plug-ins included, read back by a
// strict JSON parser that also knows the Debian plug-ins it must list.
TEST_F(LadspaCatalogue, InstalledCatalogueIsValidJson)
{
	use_test_dirs();
	std::string json = catalogue();
	// mkstemp writes the chosen name into this array, so it cannot be a pointer to a literal.
	char file[] = "/tmp/zelk_catalogue_XXXXXX";
	int fd = mkstemp(file);
	ASSERT_GE(fd, 0);
	ASSERT_EQ((ssize_t)json.size(), write(fd, json.data(), json.size()));
	close(fd);
	// swh's dB amplifier, the linear mono amplifier, a cmt filter, a tap
	// effect, and one of the test plug-ins.
	std::string cmd = std::string("python3 ") + ZT_CATALOGUE_CHECK + " " + file +
			" amp amp_mono lpf tap_tubewarmth zt_gain 2>&1";
	FILE *p = popen(cmd.c_str(), "r");
	ASSERT_NE(nullptr, p);
	char line[512] = "";
	if (!fgets(line, sizeof(line), p))
		line[0] = '\0';
	// pclose waits for the checker to exit, so the file may be removed only after it.
	int status = pclose(p);
	unlink(file);
	EXPECT_EQ(0, status) << line;
	EXPECT_EQ(0, strncmp(line, "plugins=", 8)) << line;
}

} // namespace
