/* JSON values: the host's one JSON library, which modules use to read and
 * write JSON text. A value is counted by references; whoever holds one
 * releases it with ast_json_unref. A value handed to a container (set in an
 * object, appended to an array) is taken by it, whether or not that
 * succeeds, so the caller keeps no reference to it afterwards. A value read
 * out of a container is borrowed: it lives as long as the container holds
 * it, unless the reader takes its own reference with ast_json_ref. */
#ifndef ASTERISK_JSON_H
#define ASTERISK_JSON_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

struct ast_str;

/* Memory the library hands out (a dumped text) is freed with this. */
void *ast_json_malloc(size_t size);
void ast_json_free(void *p);

/* A JSON value of any type; only the library sees inside. */
struct ast_json;

/* Takes one more reference; gives back value. */
struct ast_json *ast_json_ref(struct ast_json *value);
/* Drops one reference, freeing the value with the last; null is ignored. */
void ast_json_unref(struct ast_json *value);

enum ast_json_type {
	AST_JSON_OBJECT,
	AST_JSON_ARRAY,
	AST_JSON_STRING,
	AST_JSON_INTEGER,
	AST_JSON_REAL,
	AST_JSON_TRUE,
	AST_JSON_FALSE,
	AST_JSON_NULL,
};

enum ast_json_type ast_json_typeof(const struct ast_json *value);
/* "object", "array", "string", "integer", "real", "boolean" or "null". */
const char *ast_json_typename(enum ast_json_type type);

/* The constants; each is a reference the caller releases. */
struct ast_json *ast_json_true(void);
struct ast_json *ast_json_false(void);
struct ast_json *ast_json_boolean(int value);
struct ast_json *ast_json_null(void);

/* Non-zero when value is of that type; zero for null. */
int ast_json_is_array(const struct ast_json *value);
int ast_json_is_object(const struct ast_json *value);
int ast_json_is_true(const struct ast_json *value);
int ast_json_is_false(const struct ast_json *value);
int ast_json_is_null(const struct ast_json *value);

/* A copy of value, which must be UTF-8; null when it is not or is null. */
struct ast_json *ast_json_string_create(const char *value);
/* The text of a string value, owned by it; null for any other value. */
const char *ast_json_string_get(const struct ast_json *string);

struct ast_json *ast_json_integer_create(intmax_t value);
/* The number of an integer value; 0 for any other value. */
intmax_t ast_json_integer_get(const struct ast_json *integer);

struct ast_json *ast_json_real_create(double value);
/* The number of a real value; 0.0 for any other value. */
double ast_json_real_get(const struct ast_json *real);

/* Non-zero when both are equal, member by member. */
int ast_json_equal(const struct ast_json *lhs, const struct ast_json *rhs);

struct ast_json *ast_json_array_create(void);
/* 0 for anything that is not an array. */
size_t ast_json_array_size(const struct ast_json *array);
/* The borrowed element at index; null past the end. */
struct ast_json *ast_json_array_get(const struct ast_json *array, size_t index);
/* Takes value; 0, or -1 when array is no array or value is null. */
int ast_json_array_append(struct ast_json *array, struct ast_json *value);

struct ast_json *ast_json_object_create(void);
/* 0 for anything that is not an object. */
size_t ast_json_object_size(struct ast_json *object);
/* The borrowed member named key; null when there is none. */
struct ast_json *ast_json_object_get(struct ast_json *object, const char *key);
#define ast_json_object_string_get(object, key) ast_json_string_get(ast_json_object_get(object, key))
#define ast_json_object_integer_get(object, key) ast_json_integer_get(ast_json_object_get(object, key))
#define ast_json_object_real_get(object, key) ast_json_real_get(ast_json_object_get(object, key))
/* Takes value, replacing a member of the same key; 0, or -1 when object is
 * no object, the key is not UTF-8 or value is null. */
int ast_json_object_set(struct ast_json *object, const char *key, struct ast_json *value);
/* 0, or -1 when there is no such member. */
int ast_json_object_del(struct ast_json *object, const char *key);

/* A place in an object's members, in the order they were set; valid until
 * the object changes. */
struct ast_json_iter;

/* The first member; null for an empty object. */
struct ast_json_iter *ast_json_object_iter(struct ast_json *object);
/* The member after iter; null after the last. */
struct ast_json_iter *ast_json_object_iter_next(struct ast_json *object, struct ast_json_iter *iter);
const char *ast_json_object_iter_key(struct ast_json_iter *iter);
/* The member's borrowed value. */
struct ast_json *ast_json_object_iter_value(struct ast_json_iter *iter);

/* How a value is written out; the bits combine. */
enum ast_json_encoding_format {
	/* One line, no space between the tokens. */
	AST_JSON_COMPACT,
	/* A line per member, indented by two spaces a level. */
	AST_JSON_PRETTY,
	/* Members in the order of their keys rather than as set. */
	AST_JSON_SORTED,
};

/* The text of root, an object or an array, freed with ast_json_free; null
 * for any other value or when memory runs out. */
#define ast_json_dump_string(root) ast_json_dump_string_format(root, AST_JSON_COMPACT)
char *ast_json_dump_string_format(struct ast_json *root, enum ast_json_encoding_format format);

/* Appends the text of root to *dst, growing it; 0, or -1 as above. */
#define ast_json_dump_str(root, dst) ast_json_dump_str_format(root, dst, AST_JSON_COMPACT)
int ast_json_dump_str_format(struct ast_json *root, struct ast_str **dst, enum ast_json_encoding_format format);

#define AST_JSON_ERROR_TEXT_LENGTH 160
#define AST_JSON_ERROR_SOURCE_LENGTH 80

/* Where and why a text did not parse. */
struct ast_json_error {
	int line;
	/* In characters, which differ from bytes in UTF-8. */
	int column;
	/* In bytes from the start of the text. */
	int position;
	char text[AST_JSON_ERROR_TEXT_LENGTH];
	/* "<string>" or "<buffer>" for a text in memory. */
	char source[AST_JSON_ERROR_TEXT_LENGTH];
};

/* The value a text holds, which must be one object or one array; null, with
 * error filled in when given, for anything else. */
struct ast_json *ast_json_load_string(const char *input, struct ast_json_error *error);
/* As ast_json_load_string, for buflen bytes that need no terminating null. */
struct ast_json *ast_json_load_buf(const char *buffer, size_t buflen, struct ast_json_error *error);

/* Builds a value from a format of the library's own: "{s:s, s:i}" and the
 * like; an "o" takes the reference it is given, an "O" takes one more. Null
 * when the format and its arguments do not fit. */
struct ast_json *ast_json_pack(char const *format, ...);
struct ast_json *ast_json_vpack(char const *format, va_list ap);

#endif
