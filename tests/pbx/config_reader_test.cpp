/* The host's configuration reader: one table of file texts and lookups,
 * the browse order, and the missing and malformed results. */
#include "host_fixture.h"

extern "C" {
#include "asterisk.h"
#include "asterisk/config.h"
#include "asterisk/utils.h"
}

#include <vector>

// Writes small files into the fixture's etc directory, loads them with ast_config_load2 and checks
// what lookups and browsing return. Writing a file again replaces it, so the tables reuse one file
// name for all their rows. A load gives either a configuration, which the test destroys after use,
// or a status value that must not be passed on as one. The truth-word table at the end needs no
// host and no file.
class ConfigReader : public HostTest {
      protected:
	struct ast_config *load(const char *name)
	{
		struct ast_flags flags = { 0 };
		return ast_config_load2(name, "test", flags);
	}
};

// One file text and one lookup in it; what labels the row in failure messages.
struct lookup_case {
	const char *what;
	const char *text;
	const char *section;
	const char *key;
	const char *expect; /* null: no value */
};

TEST_F(ConfigReader, LookupRules)
{
	// A block comment runs from ";--" to "--;" and may span lines. In the nested row the first
	// "--;" closes just the inner comment, so tg = 1 is still skipped and 2 is found. Text after
	// the closing mark on the same line is read again, which gives 9. The row with tg2 also shows
	// that a longer key does not match tg.
	static const lookup_case cases[] = {
		{ "plain entry", "[hub]\nhost = r.example\n", "hub", "host", "r.example" },
		{ "object form", "[hub]\nhost => r.example\n", "hub", "host", "r.example" },
		{ "blanks trimmed", "[ hub ]\n  host   =   a b  \n", "hub", "host", "a b" },
		{ "section case", "[Hub]\nhost = x\n", "HUB", "host", "x" },
		{ "key case", "[hub]\nHost = x\n", "hub", "HOST", "x" },
		{ "last repeat wins", "[hub]\ntg = 1\ntg = 2\ntg = 3\n", "hub", "tg", "3" },
		{ "comment cut", "[hub]\ntg = 91 ; talk group\n", "hub", "tg", "91" },
		{ "escaped semicolon", "[hub]\npass = a\\;b ; comment\n", "hub", "pass", "a;b" },
		{ "whole-line comment", "[hub]\n; tg = 5\ntg = 6\n", "hub", "tg", "6" },
		{ "block comment", "[hub]\n;-- tg = 5\ntg = 7\n--;\ntg2 = 8\n", "hub", "tg", NULL },
		{ "after block comment", "[hub]\n;-- tg = 5\n--; tg = 9\n", "hub", "tg", "9" },
		{ "nested block comment", "[hub]\n;-- a ;-- b --; tg = 1\n--;\ntg = 2\n", "hub", "tg", "2" },
		{ "other section", "[a]\ntg = 1\n[b]\ntg = 2\n", "b", "tg", "2" },
		{ "missing key", "[hub]\ntg = 1\n", "hub", "port", NULL },
		{ "missing section", "[hub]\ntg = 1\n", "other", "tg", NULL },
		{ "empty value", "[hub]\npass =\n", "hub", "pass", "" },
		{ "include", "[hub]\n#include \"inc.conf\"\nport = 2\n", "hub", "host", "from-include" },
	};
	// The included text has no section header, so its entry falls into [hub], the section open at
	// the include.
	write_conf("inc.conf", "host = from-include\n");
	for (const lookup_case &c : cases) {
		write_conf("t.conf", c.text);
		struct ast_config *cfg = load("t.conf");
		// Both status values are ruled out first, because neither can be searched or destroyed.
		ASSERT_NE(cfg, CONFIG_STATUS_FILEMISSING) << c.what;
		ASSERT_NE(cfg, CONFIG_STATUS_FILEINVALID) << c.what;
		const char *v = ast_variable_retrieve(cfg, c.section, c.key);
		// The message with v is built only if the check fails, when v is not null.
		if (c.expect)
			EXPECT_STREQ(v, c.expect) << c.what;
		else
			EXPECT_EQ(v, nullptr) << c.what << ": got " << v;
		ast_config_destroy(cfg);
	}
}

TEST_F(ConfigReader, BrowseYieldsSectionEntriesInFileOrder)
{
	write_conf("t.conf", "[a]\nx = 1\n[hub]\nz = 1\ny => 2\nz = 3\n[b]\nw = 4\n");
	struct ast_config *cfg = load("t.conf");
	ASSERT_NE(cfg, nullptr);
	std::vector<std::string> seen;
	// Browsing keeps repeated keys, so z appears twice, where a lookup would give only the last
	// value.
	for (struct ast_variable *v = ast_variable_browse(cfg, "HUB"); v; v = v->next)
		seen.push_back(std::string(v->name) + "=" + v->value + (v->object ? "(obj)" : ""));
	EXPECT_EQ(seen, (std::vector<std::string>{ "z=1", "y=2(obj)", "z=3" }));
	EXPECT_EQ(ast_variable_browse(cfg, "nosuch"), nullptr);
	std::vector<std::string> sections;
	// NULL asks for the first section, and each name returned is passed back in to get the next.
	for (char *s = ast_category_browse(cfg, NULL); s; s = ast_category_browse(cfg, s))
		sections.push_back(s);
	EXPECT_EQ(sections, (std::vector<std::string>{ "a", "hub", "b" }));
	ast_config_destroy(cfg);
}

TEST_F(ConfigReader, MissingFileIsNullAndMalformedIsInvalid)
{
	EXPECT_EQ(load("nosuch.conf"), CONFIG_STATUS_FILEMISSING);
	// A missing file is reported as missing only when it is the one asked for; a missing include
	// makes the including file invalid. In the last row t.conf includes itself.
	static const struct {
		const char *what;
		const char *text;
	} bad[] = {
		{ "unclosed section", "[hub\ntg = 1\n" },
		{ "empty section name", "[]\ntg = 1\n" },
		{ "line without '='", "[hub]\njust words\n" },
		{ "entry before any section", "tg = 1\n[hub]\n" },
		{ "entry without name", "[hub]\n= 5\n" },
		{ "missing include", "[hub]\n#include nosuch.conf\n" },
		{ "include loop", "[hub]\n#include t.conf\n" },
	};
	for (auto &c : bad) {
		write_conf("t.conf", c.text);
		EXPECT_EQ(load("t.conf"), CONFIG_STATUS_FILEINVALID) << c.what;
	}
}

TEST(ConfigTruth, TrueWordsInAnyCase)
{
	// True is -1, not 1, and the whole text must match, so "yes please" is false. NULL is accepted
	// and false.
	static const struct {
		const char *text;
		int expect;
	} cases[] = {
		{ "yes", -1 },
		{ "YES", -1 },
		{ "true", -1 },
		{ "True", -1 },
		{ "y", -1 },
		{ "T", -1 },
		{ "1", -1 },
		{ "on", -1 },
		{ "ON", -1 },
		{ "no", 0 },
		{ "0", 0 },
		{ "off", 0 },
		{ "yes please", 0 },
		{ "2", 0 },
		{ "", 0 },
		{ NULL, 0 },
	};
	// A null text is replaced in the message, as a null character pointer must not be streamed.
	for (auto &c : cases)
		EXPECT_EQ(ast_true(c.text), c.expect) << (c.text ? c.text : "(null)");
}
