/* JSON values over jansson, as the real host keeps them: a value is a
 * jansson value cast to the opaque type, so references, ownership and the
 * text the library writes and accepts are jansson's own, with the flags the
 * real host passes. The host has one allocator, the C library's, which is
 * also jansson's, so a dumped text is freed with ast_free. */
#include "core/host_api.h"

#include <jansson.h>

static json_t *raw(const struct ast_json *value)
{
	return (json_t *)value;
}

static struct ast_json *wrap(json_t *value)
{
	return (struct ast_json *)value;
}

extern "C" {

void *ast_json_malloc(size_t size)
{
	return ast_malloc(size);
}

void ast_json_free(void *p)
{
	ast_free(p);
}

struct ast_json *ast_json_ref(struct ast_json *value)
{
	json_incref(raw(value));
	return value;
}

void ast_json_unref(struct ast_json *value)
{
	json_decref(raw(value));
}

enum ast_json_type ast_json_typeof(const struct ast_json *value)
{
	switch (json_typeof(raw(value))) {
	case JSON_OBJECT:
		return AST_JSON_OBJECT;
	case JSON_ARRAY:
		return AST_JSON_ARRAY;
	case JSON_STRING:
		return AST_JSON_STRING;
	case JSON_INTEGER:
		return AST_JSON_INTEGER;
	case JSON_REAL:
		return AST_JSON_REAL;
	case JSON_TRUE:
		return AST_JSON_TRUE;
	case JSON_FALSE:
		return AST_JSON_FALSE;
	case JSON_NULL:
		break;
	}
	return AST_JSON_NULL;
}

const char *ast_json_typename(enum ast_json_type type)
{
	switch (type) {
	case AST_JSON_OBJECT:
		return "object";
	case AST_JSON_ARRAY:
		return "array";
	case AST_JSON_STRING:
		return "string";
	case AST_JSON_INTEGER:
		return "integer";
	case AST_JSON_REAL:
		return "real";
	case AST_JSON_TRUE:
	case AST_JSON_FALSE:
		return "boolean";
	case AST_JSON_NULL:
		return "null";
	}
	return "?";
}

struct ast_json *ast_json_true(void)
{
	return wrap(json_true());
}

struct ast_json *ast_json_false(void)
{
	return wrap(json_false());
}

struct ast_json *ast_json_boolean(int value)
{
	return wrap(json_boolean(value));
}

struct ast_json *ast_json_null(void)
{
	return wrap(json_null());
}

int ast_json_is_array(const struct ast_json *value)
{
	return json_is_array(raw(value));
}

int ast_json_is_object(const struct ast_json *value)
{
	return json_is_object(raw(value));
}

int ast_json_is_true(const struct ast_json *value)
{
	return json_is_true(raw(value));
}

int ast_json_is_false(const struct ast_json *value)
{
	return json_is_false(raw(value));
}

int ast_json_is_null(const struct ast_json *value)
{
	return json_is_null(raw(value));
}

struct ast_json *ast_json_string_create(const char *value)
{
	return wrap(json_string(value));
}

const char *ast_json_string_get(const struct ast_json *string)
{
	return json_string_value(raw(string));
}

struct ast_json *ast_json_integer_create(intmax_t value)
{
	return wrap(json_integer(value));
}

intmax_t ast_json_integer_get(const struct ast_json *integer)
{
	return json_integer_value(raw(integer));
}

struct ast_json *ast_json_real_create(double value)
{
	return wrap(json_real(value));
}

double ast_json_real_get(const struct ast_json *real)
{
	return json_real_value(raw(real));
}

int ast_json_equal(const struct ast_json *lhs, const struct ast_json *rhs)
{
	return json_equal(raw(lhs), raw(rhs));
}

struct ast_json *ast_json_array_create(void)
{
	return wrap(json_array());
}

size_t ast_json_array_size(const struct ast_json *array)
{
	return json_array_size(raw(array));
}

struct ast_json *ast_json_array_get(const struct ast_json *array, size_t index)
{
	return wrap(json_array_get(raw(array), index));
}

int ast_json_array_append(struct ast_json *array, struct ast_json *value)
{
	return json_array_append_new(raw(array), raw(value));
}

struct ast_json *ast_json_object_create(void)
{
	return wrap(json_object());
}

size_t ast_json_object_size(struct ast_json *object)
{
	return json_object_size(raw(object));
}

struct ast_json *ast_json_object_get(struct ast_json *object, const char *key)
{
	return wrap(json_object_get(raw(object), key));
}

int ast_json_object_set(struct ast_json *object, const char *key, struct ast_json *value)
{
	return json_object_set_new(raw(object), key, raw(value));
}

int ast_json_object_del(struct ast_json *object, const char *key)
{
	return json_object_del(raw(object), key);
}

struct ast_json_iter *ast_json_object_iter(struct ast_json *object)
{
	return (struct ast_json_iter *)json_object_iter(raw(object));
}

struct ast_json_iter *ast_json_object_iter_next(struct ast_json *object, struct ast_json_iter *iter)
{
	return (struct ast_json_iter *)json_object_iter_next(raw(object), iter);
}

const char *ast_json_object_iter_key(struct ast_json_iter *iter)
{
	return json_object_iter_key(iter);
}

struct ast_json *ast_json_object_iter_value(struct ast_json_iter *iter)
{
	return wrap(json_object_iter_value(iter));
}

static size_t dump_flags(enum ast_json_encoding_format format)
{
	size_t flags = (format & AST_JSON_PRETTY) ? JSON_INDENT(2) : JSON_COMPACT;
	if (format & AST_JSON_SORTED)
		flags |= JSON_SORT_KEYS;
	return flags;
}

char *ast_json_dump_string_format(struct ast_json *root, enum ast_json_encoding_format format)
{
	return json_dumps(raw(root), dump_flags(format));
}

int ast_json_dump_str_format(struct ast_json *root, struct ast_str **dst, enum ast_json_encoding_format format)
{
	char *text = ast_json_dump_string_format(root, format);
	if (!text)
		return -1;
	/* A text that could not grow is cut short, which is a failure too. */
	size_t want = ast_str_strlen(*dst) + strlen(text);
	ast_str_append(dst, 0, "%s", text);
	ast_json_free(text);
	return ast_str_strlen(*dst) == want ? 0 : -1;
}

static void copy_error(struct ast_json_error *error, const json_error_t *from)
{
	if (!error)
		return;
	error->line = from->line;
	error->column = from->column;
	error->position = from->position;
	ast_copy_string(error->text, from->text, sizeof(error->text));
	ast_copy_string(error->source, from->source, sizeof(error->source));
}

struct ast_json *ast_json_load_string(const char *input, struct ast_json_error *error)
{
	if (!input) {
		json_error_t none = {};
		ast_copy_string(none.text, "NULL input string", sizeof(none.text));
		ast_copy_string(none.source, "<null>", sizeof(none.source));
		copy_error(error, &none);
		return NULL;
	}
	json_error_t failure = {};
	json_t *value = json_loads(input, 0, &failure);
	copy_error(error, &failure);
	return wrap(value);
}

struct ast_json *ast_json_load_buf(const char *buffer, size_t buflen, struct ast_json_error *error)
{
	json_error_t failure = {};
	json_t *value = json_loadb(buffer, buflen, 0, &failure);
	copy_error(error, &failure);
	return wrap(value);
}

struct ast_json *ast_json_vpack(char const *format, va_list ap)
{
	if (!format)
		return NULL;
	json_error_t failure = {};
	json_t *value = json_vpack_ex(&failure, 0, format, ap);
	if (!value && failure.text[0])
		ast_log(LOG_ERROR, "Error building JSON from '%s': %s.\n", format, failure.text);
	return wrap(value);
}

struct ast_json *ast_json_pack(char const *format, ...)
{
	va_list ap;
	va_start(ap, format);
	struct ast_json *value = ast_json_vpack(format, ap);
	va_end(ap);
	return value;
}
}
