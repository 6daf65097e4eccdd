// Chain text: parsing into entries and the canonical text printed back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio.h"
#include "ladspa_search.h"

namespace {

// Checks chain text in both directions: parsing into a caller's array of entries, and printing
// entries back as canonical text. A table of texts and expected elements drives the parser, while
// the printer gets parsed entries as well as records filled by hand. The last test leaves chains
// aside and checks how LADSPA_PATH and the standard directories are joined into one search path.
// Several buffers are prefilled with known bytes, so a missing or unwanted write shows up.
struct parsed_element {
	std::string label;
	int enabled;
	std::vector<float> controls;
};

struct parse_case {
	const char *name;
	std::string text;
	int capacity;
	std::vector<parsed_element> expected;
};

// The separator goes only between pieces: repeat("0", 3, ",") gives "0,0,0", and n = 0 gives an
// empty string.
std::string repeat(const std::string &piece, int n, const std::string &sep = "")
{
	std::string out;
	for (int i = 0; i < n; i++)
		out += (i ? sep : "") + piece;
	return out;
}

std::vector<parse_case> parse_cases()
{
	std::vector<float> sixteen;
	for (int i = 1; i <= 16; i++)
		sixteen.push_back((float)i);
	// The text lists 1 to 17 but the expected values stop at 16, so the surplus control must be
	// neither counted nor stored over an earlier one.
	std::string seventeen = "x:";
	for (int i = 1; i <= 17; i++)
		seventeen += (i > 1 ? "," : "") + std::to_string(i);
	std::vector<parsed_element> eight(8, parsed_element{ "p", 1, {} });

	// Two cases sit exactly on a limit. Cutting 62 L's, a space and M to 63 characters leaves a
	// trailing space, which is trimmed to give 62. After 1022 spaces the "a" is character 1023 and
	// still counts, while the "b" is lost.
	return {
		{ "example", "a:2,0.5 | !b", 8, { { "a", 1, { 2.0f, 0.5f } }, { "b", 0, {} } } },
		{ "spaces around a disabled label", "  ! b  ", 8, { { "b", 0, {} } } },
		{ "empty pieces", "a||b|", 8, { { "a", 1, {} }, { "b", 1, {} } } },
		{ "piece without label is discarded", " :1,2|b", 8, { { "b", 1, {} } } },
		{ "only separators", "| | |", 8, {} },
		{ "empty text", "", 8, {} },
		{ "nine elements with capacity 8", repeat("p", 9, "|"), 8, eight },
		{ "capacity 1 stops after one", "a|b", 1, { { "a", 1, {} } } },
		{ "seventeen controls keep sixteen", seventeen, 8, { { "x", 1, sixteen } } },
		{ "empty control pieces are skipped", "x:1,,2", 8, { { "x", 1, { 1.0f, 2.0f } } } },
		{ "a control that is no number is 0", "x:abc", 8, { { "x", 1, { 0.0f } } } },
		{ "text after a number is ignored", "x: 1.5dB,-2", 8, { { "x", 1, { 1.5f, -2.0f } } } },
		{ "non-decimal controls are 0", "x:inf,nan,0x10,1e99", 8, { { "x", 1, { 0.0f, 0.0f, 0.0f, 0.0f } } } },
		{ "label of 70 characters keeps 63", std::string(70, 'L') + ":1", 8,
				{ { std::string(63, 'L'), 1, { 1.0f } } } },
		// The cut falls on a space, which must not end the label.
		{ "label cut before a space", std::string(62, 'L') + " M:1", 8,
				{ { std::string(62, 'L'), 1, { 1.0f } } } },
		{ "tabs are part of the label", "\ta\t", 8, { { "\ta\t", 1, {} } } },
		{ "only the first 1023 characters count", std::string(1022, ' ') + "ab", 8, { { "a", 1, {} } } },
	};
}

TEST(LadspaText, ParsesChainTexts)
{
	for (const parse_case &c : parse_cases()) {
		SCOPED_TRACE(c.name);
		// One spare entry keeps entries[c.capacity] inside the array even when a case uses the
		// full capacity of 8.
		zelk_ladspa_entry entries[ZELK_LADSPA_MAX + 1];
		// A nonzero fill makes the zero checks below meaningful: the parser itself has to clear
		// the controls it does not use.
		memset(entries, 0x5a, sizeof(entries));
		int n = zelk_audio_parse_ladspa(c.text.c_str(), entries, c.capacity);
		// This has to stop the test on a mismatch, because the loop below uses n to index
		// c.expected.
		ASSERT_EQ((int)c.expected.size(), n);
		for (int i = 0; i < n; i++) {
			const parsed_element &want = c.expected[i];
			EXPECT_EQ(want.label, entries[i].label) << "element " << i;
			EXPECT_EQ(want.enabled, entries[i].enabled) << "element " << i;
			ASSERT_EQ((int)want.controls.size(), entries[i].ncontrols) << "element " << i;
			for (int k = 0; k < entries[i].ncontrols; k++)
				EXPECT_FLOAT_EQ(want.controls[k], entries[i].controls[k]) << "control " << k;
			for (int k = entries[i].ncontrols; k < ZELK_LADSPA_MAX_CONTROLS; k++)
				EXPECT_EQ(0.0f, entries[i].controls[k]) << "unused control " << k << " is zero";
		}
		EXPECT_EQ((unsigned char)0x5a, ((unsigned char *)&entries[c.capacity])[0])
				<< "nothing is written past the capacity";
	}
}

TEST(LadspaText, RejectsMissingArguments)
{
	// The entry stays unset, since none of these calls has a reason to read it.
	zelk_ladspa_entry e[1];
	EXPECT_EQ(0, zelk_audio_parse_ladspa(NULL, e, 1));
	EXPECT_EQ(0, zelk_audio_parse_ladspa("a", NULL, 1));
	EXPECT_EQ(0, zelk_audio_parse_ladspa("a", e, 0));
	// There is no result to compare here; returning without touching the null buffer is the test.
	zelk_audio_ladspa_to_str(e, 1, NULL, 10);
	char out[4] = "xyz";
	zelk_audio_ladspa_to_str(e, 1, out, 0);
	EXPECT_STREQ("xyz", out) << "a zero-length buffer is left alone";
	// With a usable buffer, a null array or a count of zero must still write the terminator, so
	// "xyz" becomes an empty string.
	zelk_audio_ladspa_to_str(NULL, 1, out, sizeof(out));
	EXPECT_STREQ("", out);
	zelk_audio_ladspa_to_str(e, 0, out, sizeof(out));
	EXPECT_STREQ("", out);
}

// Texts already in canonical form come back unchanged after a parse.
TEST(LadspaText, CanonicalTextRoundTrips)
{
	// Numbers must already be in the printed form, which matches printf's %g: a million has to be
	// written 1e+06 or the comparison fails.
	const char *texts[] = {
		"a:2,0.5 | !b",
		"amp:-6 | !delay:0.25,1e+06,-1.5e-05 | x",
		"p | p | p | p | p | p | p | p",
		"x:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
	};
	for (const char *text : texts) {
		zelk_ladspa_entry entries[ZELK_LADSPA_MAX];
		int n = zelk_audio_parse_ladspa(text, entries, ZELK_LADSPA_MAX);
		char out[1024];
		zelk_audio_ladspa_to_str(entries, n, out, sizeof(out));
		EXPECT_STREQ(text, out);
	}
}

TEST(LadspaText, CanonicalTextNormalisesAndCuts)
{
	// out_len includes the terminator: 6 leaves five characters, "abc:1", 4 leaves "abc", and 1
	// leaves room for the terminator alone.
	struct {
		const char *text;
		int out_len;
		const char *expected;
	} cases[] = {
		{ " a : 2.50 ,, 3 |  !  b  ||", 64, "a:2.5,3 | !b" },
		{ "x:0.1234567", 64, "x:0.123457" },
		{ "abc:1,2 | d", 6, "abc:1" },
		{ "abc:1,2 | d", 4, "abc" },
		{ "abc | d", 1, "" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		zelk_ladspa_entry entries[ZELK_LADSPA_MAX];
		int n = zelk_audio_parse_ladspa(c.text, entries, ZELK_LADSPA_MAX);
		char out[64];
		// Without this fill, a stray zero byte in the buffer could hide a terminator that was
		// never written.
		memset(out, 'z', sizeof(out));
		zelk_audio_ladspa_to_str(entries, n, out, c.out_len);
		EXPECT_STREQ(c.expected, out);
	}
}

// Entries built by hand: empty labels are skipped, and out-of-range counts
// or an unterminated label never read past the record.
TEST(LadspaText, CanonicalTextOfHandBuiltEntries)
{
	zelk_ladspa_entry e[3];
	// Zeroing gives e[0] an empty label and leaves e[2] disabled, which is why the expected text
	// starts at the q's and ends in "!z". The label of e[1] has no terminator and prints 63
	// characters; its count of 1000 is held to 16 zero controls.
	memset(e, 0, sizeof(e));
	e[0].enabled = 1;
	memset(e[1].label, 'q', sizeof(e[1].label));
	e[1].enabled = 1;
	e[1].ncontrols = 1000;
	snprintf(e[2].label, sizeof(e[2].label), "z");
	char out[256];
	zelk_audio_ladspa_to_str(e, 3, out, sizeof(out));
	std::string expected = std::string(63, 'q') + ":" + repeat("0", 16, ",") + " | !z";
	EXPECT_EQ(expected, out);
}

TEST(LadspaSearchPath, StandardDirectoriesFollowTheVariable)
{
	struct {
		const char *value;
		const char *expected;
	} cases[] = {
		{ NULL, "/usr/lib/ladspa:/usr/local/lib/ladspa" },
		{ "", "/usr/lib/ladspa:/usr/local/lib/ladspa" },
		{ "/opt/a:/opt/b", "/opt/a:/opt/b:/usr/lib/ladspa:/usr/local/lib/ladspa" },
	};
	for (const auto &c : cases) {
		if (c.value)
			setenv("LADSPA_PATH", c.value, 1);
		else
			unsetenv("LADSPA_PATH");
		char path[ZELK_LADSPA_PATH_MAX];
		zelk_ladspa_search_path(path, sizeof(path));
		EXPECT_STREQ(c.expected, path);
	}
	// One directory longer than the buffer uses up all the room, so no standard directory appears
	// in the result.
	std::string long_dir(3000, 'd');
	setenv("LADSPA_PATH", long_dir.c_str(), 1);
	char path[ZELK_LADSPA_PATH_MAX];
	zelk_ladspa_search_path(path, sizeof(path));
	EXPECT_EQ(std::string(2047, 'd'), path) << "the joined path is cut to 2047 characters";
	unsetenv("LADSPA_PATH");
}

} // namespace
