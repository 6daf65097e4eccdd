/* The host's JSON values: who owns a value handed to a container, the text
 * each format writes, and what a text must be to load. */
#include "host_fixture.h"

extern "C" {
#include "asterisk.h"
#include "asterisk/json.h"
#include "asterisk/strings.h"
}

#include <jansson.h>

#include <string>

namespace {

/* The library's own count, which only a test of ownership looks at. */
size_t refs(struct ast_json *value)
{
	// The cast holds as long as the host's values are Jansson's own underneath. Reading the count
	// takes no reference.
	return ((json_t *)value)->refcount;
}

std::string dumped(struct ast_json *value, enum ast_json_encoding_format format)
{
	char *text = ast_json_dump_string_format(value, format);
	std::string s = text ? text : "(null)";
	// The text belongs to the caller and goes back through the JSON interface's own free. This is
	// also reached with null, when the value was not written.
	ast_json_free(text);
	return s;
}

/* A container takes the reference it is given, also when it refuses it, and
 * hands out borrowed ones. */
TEST(Json, ContainersTakeTheReferenceTheyAreGiven)
{
	struct ast_json *object = ast_json_object_create();
	struct ast_json *array = ast_json_array_create();
	struct ast_json *text = ast_json_string_create("x");
	// One reference stays with the test, so the value can still be looked at after the containers
	// have let go; the other is there to be given away.
	ast_json_ref(text);
	ASSERT_EQ(refs(text), 2u);

	EXPECT_EQ(ast_json_object_set(object, "k", text), 0);
	EXPECT_EQ(refs(text), 2u) << "the object holds the reference handed to it";
	EXPECT_EQ(ast_json_object_get(object, "k"), text);
	EXPECT_EQ(refs(text), 2u) << "a member read out is borrowed";

	// The count goes to 3 here, and the refused call brings it back to 2. A caller must therefore
	// not release a value again after a failure.
	ast_json_ref(text);
	EXPECT_EQ(ast_json_object_set(array, "k", text), -1) << "an array has no members";
	EXPECT_EQ(refs(text), 2u) << "a refused value is released";
	ast_json_ref(text);
	EXPECT_EQ(ast_json_object_set(object, "\xff", text), -1) << "a key must be UTF-8";
	EXPECT_EQ(refs(text), 2u);

	ast_json_ref(text);
	EXPECT_EQ(ast_json_array_append(array, text), 0);
	// One reference each for the test, the object and the array.
	EXPECT_EQ(refs(text), 3u);
	EXPECT_EQ(ast_json_array_get(array, 0), text);
	EXPECT_EQ(ast_json_array_get(array, 1), nullptr);

	// Each container gives back its own reference as it goes, 3 to 2 to 1, and the value outlives
	// both.
	ast_json_unref(object);
	ast_json_unref(array);
	EXPECT_EQ(refs(text), 1u);
	EXPECT_STREQ(ast_json_string_get(text), "x");
	ast_json_unref(text);
	ast_json_unref(nullptr);
}

TEST(Json, MembersKeepTheOrderTheyWereSetIn)
{
	struct ast_json *object = ast_json_object_create();
	// The names are not in alphabetical order, so an object that sorted them would fail.
	const char *keys[] = { "zeta", "alpha", "mid" };
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(ast_json_object_set(object, keys[i], ast_json_integer_create(i)), 0);
	ASSERT_EQ(ast_json_object_set(object, "alpha", ast_json_integer_create(7)), 0);
	EXPECT_EQ(ast_json_object_size(object), 3u) << "a key set twice is replaced";

	int seen = 0;
	for (struct ast_json_iter *it = ast_json_object_iter(object); it; it = ast_json_object_iter_next(object, it)) {
		EXPECT_STREQ(ast_json_object_iter_key(it), keys[seen]);
		// The replaced member keeps its old place: position 1 is still "alpha", now with 7 in
		// place of 1.
		EXPECT_EQ(ast_json_integer_get(ast_json_object_iter_value(it)), seen == 1 ? 7 : seen);
		seen++;
	}
	// Without this, an iteration that ended early would pass.
	EXPECT_EQ(seen, 3);

	EXPECT_EQ(ast_json_object_del(object, "alpha"), 0);
	EXPECT_EQ(ast_json_object_del(object, "alpha"), -1);
	EXPECT_EQ(ast_json_object_get(object, "alpha"), nullptr);
	EXPECT_EQ(ast_json_object_size(object), 2u);
	ast_json_unref(object);
}

TEST(Json, ValuesOfEachType)
{
	// The checks after the loop pick rows 2, 3 and 4 by index, so a new row belongs at the end.
	// Any number but 0 makes a true value, and both truth values share the type name "boolean".
	struct {
		struct ast_json *value;
		enum ast_json_type type;
		const char *name;
	} cases[] = {
		{ ast_json_object_create(), AST_JSON_OBJECT, "object" },
		{ ast_json_array_create(), AST_JSON_ARRAY, "array" },
		{ ast_json_string_create("s"), AST_JSON_STRING, "string" },
		{ ast_json_integer_create(INTMAX_MIN), AST_JSON_INTEGER, "integer" },
		{ ast_json_real_create(0.25), AST_JSON_REAL, "real" },
		{ ast_json_boolean(5), AST_JSON_TRUE, "boolean" },
		{ ast_json_false(), AST_JSON_FALSE, "boolean" },
		{ ast_json_null(), AST_JSON_NULL, "null" },
	};
	for (auto &c : cases) {
		ASSERT_NE(c.value, nullptr) << c.name;
		EXPECT_EQ(ast_json_typeof(c.value), c.type) << c.name;
		EXPECT_STREQ(ast_json_typename(ast_json_typeof(c.value)), c.name);
		// The comparison with 0 turns the result into a plain yes or no, whatever non-zero number
		// stands for yes.
		EXPECT_EQ(ast_json_is_object(c.value) != 0, c.type == AST_JSON_OBJECT);
		EXPECT_EQ(ast_json_is_array(c.value) != 0, c.type == AST_JSON_ARRAY);
		EXPECT_EQ(ast_json_is_true(c.value) != 0, c.type == AST_JSON_TRUE);
		EXPECT_EQ(ast_json_is_false(c.value) != 0, c.type == AST_JSON_FALSE);
		EXPECT_EQ(ast_json_is_null(c.value) != 0, c.type == AST_JSON_NULL);
		EXPECT_EQ(ast_json_string_get(c.value) != nullptr, c.type == AST_JSON_STRING);
	}
	EXPECT_EQ(ast_json_integer_get(cases[3].value), INTMAX_MIN);
	// 0.25 has an exact binary form, so comparing for equality is sound.
	EXPECT_EQ(ast_json_real_get(cases[4].value), 0.25);
	EXPECT_EQ(ast_json_integer_get(cases[2].value), 0) << "a string has no number";
	// The first byte announces a sequence of two, and the second is no continuation byte.
	EXPECT_EQ(ast_json_string_create("\xc3\x28"), nullptr) << "a string must be UTF-8";
	EXPECT_EQ(ast_json_string_create(nullptr), nullptr);
	for (auto &c : cases)
		ast_json_unref(c.value);
}

TEST(Json, EachFormatWritesItsOwnText)
{
	struct ast_json *inner = ast_json_array_create();
	// The format's "o" takes over a reference, so one is added for it and the test keeps its own.
	struct ast_json *object = ast_json_pack("{s:s, s:i, s:o}", "name", "a\"b", "n", 3, "list", ast_json_ref(inner));
	ASSERT_NE(object, nullptr);
	// The list is filled after it was packed. The object holds the same array and no copy, so the
	// values show up in its text.
	ast_json_array_append(inner, ast_json_real_create(2.5));
	ast_json_array_append(inner, ast_json_true());
	ast_json_array_append(inner, ast_json_null());
	EXPECT_EQ(refs(inner), 2u) << "\"o\" takes the reference it is given";

	EXPECT_EQ(dumped(object, AST_JSON_COMPACT), "{\"name\":\"a\\\"b\",\"n\":3,\"list\":[2.5,true,null]}");
	EXPECT_EQ(dumped(object, AST_JSON_PRETTY),
			"{\n  \"name\": \"a\\\"b\",\n  \"n\": 3,\n  \"list\": [\n    2.5,\n    true,\n    null\n  ]\n}");
	EXPECT_EQ(dumped(object, AST_JSON_SORTED), "{\"list\":[2.5,true,null],\"n\":3,\"name\":\"a\\\"b\"}");
	// Without a format the text is the compact one.
	char *compact = ast_json_dump_string(object);
	EXPECT_STREQ(compact, "{\"name\":\"a\\\"b\",\"n\":3,\"list\":[2.5,true,null]}");
	ast_json_free(compact);

	// Room for 4 bytes holds "x=" but not the list, so the buffer has to grow. It is passed by
	// address because growing may move it.
	struct ast_str *out = ast_str_create(4);
	ast_str_set(&out, 0, "x=");
	EXPECT_EQ(ast_json_dump_str(inner, &out), 0);
	EXPECT_STREQ(ast_str_buffer(out), "x=[2.5,true,null]") << "the text is appended and the buffer grows";
	ast_free(out);

	struct ast_json *scalar = ast_json_integer_create(1);
	EXPECT_EQ(dumped(scalar, AST_JSON_COMPACT), "(null)") << "only an object or an array is written";
	ast_json_unref(scalar);
	EXPECT_EQ(ast_json_pack("{s:i", "n", 1), nullptr) << "an unclosed format builds nothing";
	// This drops the test's own reference; the array lives on until the object goes.
	ast_json_unref(inner);
	ast_json_unref(object);
}

TEST(Json, ATextLoadsOnlyAsOneObjectOrArray)
{
	struct {
		const char *text;
		bool loads;
		int line;
		int position;
	} cases[] = {
		{ "{\"a\": [1, {\"b\": null}]}", true, 0, 0 },
		{ " [1, 2] \n", true, 0, 0 },
		{ "{\"a\": 1,}", false, 1, 9 },
		{ "[1, 2,]", false, 1, 7 },
		{ "{\"a\": 1}\n{\"b\": 2}", false, 2, 10 },
		{ "1", false, 1, 1 },
		{ "\"text\"", false, 1, 6 },
		{ "", false, 1, 0 },
		{ "{\"a\": \"\\u0000\"}", false, 1, 14 },
		{ "{\"a\":\n  tru}", false, 2, 11 },
	};
	for (auto &c : cases) {
		// A fresh record for each row keeps one row's message from passing for the next one's.
		struct ast_json_error error = {};
		struct ast_json *value = ast_json_load_string(c.text, &error);
		EXPECT_EQ(value != nullptr, c.loads) << c.text;
		if (!c.loads) {
			EXPECT_EQ(error.line, c.line) << c.text << ": " << error.text;
			EXPECT_EQ(error.position, c.position) << c.text << ": " << error.text;
			EXPECT_STRNE(error.text, "") << c.text;
			EXPECT_STREQ(error.source, "<string>") << c.text;
		}
		// Rows that fail to load get here with null, which is allowed.
		ast_json_unref(value);
	}

	struct ast_json_error error = {};
	EXPECT_EQ(ast_json_load_string(nullptr, &error), nullptr);
	EXPECT_STREQ(error.text, "NULL input string");
	EXPECT_EQ(ast_json_load_string("{", nullptr), nullptr) << "the error record is optional";

	const char buffer[] = "{\"a\": 1}trailing";
	// The first 8 bytes are exactly the object, so the letters after it are not looked at.
	struct ast_json *value = ast_json_load_buf(buffer, 8, &error);
	ASSERT_NE(value, nullptr) << "a buffer is read to its length, not to a null";
	EXPECT_EQ(ast_json_object_integer_get(value, "a"), 1);
	ast_json_unref(value);
	// The whole array without its terminator takes in the word after the object, and a text must
	// hold one value and nothing more.
	EXPECT_EQ(ast_json_load_buf(buffer, sizeof(buffer) - 1, &error), nullptr);
	EXPECT_STREQ(error.source, "<buffer>");
}

} // namespace
