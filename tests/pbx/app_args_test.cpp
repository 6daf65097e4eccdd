/* The argument separator: where it cuts, what each field keeps, and what
 * the last field takes when the text has more fields than the record. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/app.h"
}

// Checks how the argument separator cuts a text into a fixed number of slots, first directly from
// a table of cases, then through the macros that declare a record and fill it. A case lists only
// the fields expected, so the length of that list is also the expected count, and the slots after
// it must be null. The separator works in the caller's buffer and hands back pointers into it, so
// each test gives it writable text that outlives the checks.
struct SeparateCase {
	const char *what;
	const char *text;
	char delim;
	int remove_chars;
	int slots;
	std::vector<std::string> fields;
};

static const SeparateCase separate_cases[] = {
	{ "one field per delimiter", "net1/91", '/', 0, 2, { "net1", "91" } },
	{ "fewer fields than slots leave the rest null", "net1", '/', 0, 3, { "net1" } },
	{ "empty fields between delimiters stay", "a//c", '/', 0, 3, { "a", "", "c" } },
	{ "a leading delimiter makes an empty first field", "/91", '/', 0, 2, { "", "91" } },
	{ "a delimiter at the end makes one more, empty field", "net1/", '/', 0, 3, { "net1", "" } },
	{ "a delimiter at the end of a full record is the last field's", "a/b/", '/', 0, 2, { "a", "b/" } },
	{ "the last slot takes the rest, delimiters and all", "net1/91/extra", '/', 0, 2, { "net1", "91/extra" } },
	{ "one slot takes the whole text", "a,b,c", ',', 1, 1, { "a,b,c" } },
	{ "an empty text has no fields", "", ',', 1, 3, {} },
	{ "quotes, brackets and parentheses hide the delimiter", "\"a,b\",[c,d],(e,f),g", ',', 0, 5,
			{ "\"a,b\"", "[c,d]", "(e,f)", "g" } },
	{ "quotes and backslashes are taken out when asked", "\"a,b\",c\\,d,e\\\\f", ',', 1, 4,
			{ "a,b", "c,d", "e\\f" } },
	{ "a backslash hides the delimiter and stays when not asked", "c\\/d/e", '/', 0, 3, { "c\\/d", "e" } },
	{ "a closing bracket without an opening one is plain text", "a)/b", '/', 0, 3, { "a)", "b" } },
	{ "a backslash at the very end escapes nothing", "a\\", ',', 1, 2, { "a" } },
};

TEST(AppArgs, SeparatorCutsAsThePbxDoes)
{
	for (const SeparateCase &c : separate_cases) {
		// A fresh copy for each case, because the separator writes into the text and the table's
		// literals must not change.
		std::string text = c.text;
		// One element more than the separator is told of, to catch a write past the end. Since the
		// slots start out non-null too, a null found later was put there by the separator.
		std::vector<char *> array((size_t)c.slots + 1, (char *)"untouched");
		unsigned int argc = __ast_app_separate_args(&text[0], c.delim, c.remove_chars, array.data(), c.slots);
		// Stops the test on a wrong count, since the loop below would otherwise build a string
		// from a null slot.
		ASSERT_EQ(argc, c.fields.size()) << c.what;
		for (size_t i = 0; i < c.fields.size(); i++)
			EXPECT_EQ(std::string(array[i]), c.fields[i]) << c.what << ": field " << i;
		for (size_t i = c.fields.size(); i < (size_t)c.slots; i++)
			EXPECT_EQ(array[i], nullptr) << c.what << ": slot " << i << " past the fields";
		EXPECT_STREQ(array[(size_t)c.slots], "untouched") << c.what << ": written past the record";
	}
}

TEST(AppArgs, RecordMacrosNameTheFieldsInOrder)
{
	char dial[] = "net1/91/extra";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
	AST_DECLARE_APP_ARGS(args, AST_APP_ARG(section); AST_APP_ARG(tg););
#pragma GCC diagnostic pop
	// The record's two fields set the limit, so only the first slash cuts and the second stays in
	// tg.
	AST_NONSTANDARD_APP_ARGS(args, dial, '/');
	EXPECT_EQ(args.argc, 2u);
	EXPECT_STREQ(args.section, "net1");
	EXPECT_STREQ(args.tg, "91/extra") << "the last field takes the rest";

	// An array rather than a pointer to a literal, as the split modifies it. The comma inside the
	// quotes does not cut, so three declared fields receive two values.
	char options[] = "\"x,y\",z";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
	AST_DECLARE_APP_ARGS(opts, AST_APP_ARG(first); AST_APP_ARG(second); AST_APP_ARG(third););
#pragma GCC diagnostic pop
	AST_STANDARD_APP_ARGS(opts, options);
	EXPECT_EQ(opts.argc, 2u);
	EXPECT_STREQ(opts.first, "x,y") << "the standard split takes quotes out";
	EXPECT_STREQ(opts.second, "z");
	EXPECT_EQ(opts.third, nullptr);
}
