/* JSON values: each call in the PBX's own signature, so a declaration that
 * drifts from it fails to take the address; a value is opaque, an object is
 * read and measured through a pointer the library may change, and a dump is
 * a macro over the formatted form. */
#include "asterisk.h"

#include "asterisk/json.h"

#include "asterisk/strings.h"

int json_calls(void);

int json_calls(void)
{
	void *(*json_malloc)(size_t) = ast_json_malloc;
	void (*json_free)(void *) = ast_json_free;
	struct ast_json *(*ref)(struct ast_json *) = ast_json_ref;
	void (*unref)(struct ast_json *) = ast_json_unref;
	enum ast_json_type (*type_of)(const struct ast_json *) = ast_json_typeof;
	const char *(*type_name)(enum ast_json_type) = ast_json_typename;
	struct ast_json *(*constant)(void) = ast_json_true;
	constant = ast_json_false;
	constant = ast_json_null;
	struct ast_json *(*boolean)(int) = ast_json_boolean;
	int (*is)(const struct ast_json *) = ast_json_is_array;
	is = ast_json_is_object;
	is = ast_json_is_true;
	is = ast_json_is_false;
	is = ast_json_is_null;
	struct ast_json *(*string_create)(const char *) = ast_json_string_create;
	const char *(*string_get)(const struct ast_json *) = ast_json_string_get;
	struct ast_json *(*integer_create)(intmax_t) = ast_json_integer_create;
	intmax_t (*integer_get)(const struct ast_json *) = ast_json_integer_get;
	struct ast_json *(*real_create)(double) = ast_json_real_create;
	double (*real_get)(const struct ast_json *) = ast_json_real_get;
	int (*equal)(const struct ast_json *, const struct ast_json *) = ast_json_equal;
	struct ast_json *(*array_create)(void) = ast_json_array_create;
	size_t (*array_size)(const struct ast_json *) = ast_json_array_size;
	struct ast_json *(*array_get)(const struct ast_json *, size_t) = ast_json_array_get;
	int (*array_append)(struct ast_json *, struct ast_json *) = ast_json_array_append;
	struct ast_json *(*object_create)(void) = ast_json_object_create;
	size_t (*object_size)(struct ast_json *) = ast_json_object_size;
	struct ast_json *(*object_get)(struct ast_json *, const char *) = ast_json_object_get;
	int (*object_set)(struct ast_json *, const char *, struct ast_json *) = ast_json_object_set;
	int (*object_del)(struct ast_json *, const char *) = ast_json_object_del;
	struct ast_json_iter *(*iter)(struct ast_json *) = ast_json_object_iter;
	struct ast_json_iter *(*iter_next)(struct ast_json *, struct ast_json_iter *) = ast_json_object_iter_next;
	const char *(*iter_key)(struct ast_json_iter *) = ast_json_object_iter_key;
	struct ast_json *(*iter_value)(struct ast_json_iter *) = ast_json_object_iter_value;
	char *(*dump)(struct ast_json *, enum ast_json_encoding_format) = ast_json_dump_string_format;
	int (*dump_str)(struct ast_json *, struct ast_str **, enum ast_json_encoding_format) = ast_json_dump_str_format;
	struct ast_json *(*load_string)(const char *, struct ast_json_error *) = ast_json_load_string;
	struct ast_json *(*load_buf)(const char *, size_t, struct ast_json_error *) = ast_json_load_buf;
	struct ast_json *(*pack)(char const *, ...) = ast_json_pack;
	struct ast_json *(*vpack)(char const *, va_list) = ast_json_vpack;

	struct ast_json_error error;
	struct ast_json *object = ast_json_load_string("{\"a\": 1}", &error);
	int formats = AST_JSON_COMPACT + AST_JSON_PRETTY + AST_JSON_SORTED;
	char *text = ast_json_dump_string(object);
	struct ast_str *out = ast_str_create(16);
	int dumped = ast_json_dump_str(object, &out);
	const char *a = ast_json_object_string_get(object, "a");
	intmax_t n = ast_json_object_integer_get(object, "a");
	double r = ast_json_object_real_get(object, "a");
	ast_json_free(text);
	ast_free(out);
	ast_json_unref(object);
	return formats + dumped + (a != NULL) + (int)n + (int)r + (int)sizeof(error.text) + (int)sizeof(error.source) +
			error.line + error.column + error.position + (json_malloc != NULL) + (json_free != NULL) +
			(ref != NULL) + (unref != NULL) + (type_of != NULL) + (type_name != NULL) + (constant != NULL) +
			(boolean != NULL) + (is != NULL) + (string_create != NULL) + (string_get != NULL) +
			(integer_create != NULL) + (integer_get != NULL) + (real_create != NULL) + (real_get != NULL) +
			(equal != NULL) + (array_create != NULL) + (array_size != NULL) + (array_get != NULL) +
			(array_append != NULL) + (object_create != NULL) + (object_size != NULL) +
			(object_get != NULL) + (object_set != NULL) + (object_del != NULL) + (iter != NULL) +
			(iter_next != NULL) + (iter_key != NULL) + (iter_value != NULL) + (dump != NULL) +
			(dump_str != NULL) + (load_string != NULL) + (load_buf != NULL) + (pack != NULL) +
			(vpack != NULL);
}

#ifdef VALUE_SIZE
size_t value_size(void);
size_t value_size(void)
{
	return sizeof(struct ast_json);
}
#endif

#ifdef GET_FROM_CONST
struct ast_json *member(const struct ast_json *object);
struct ast_json *member(const struct ast_json *object)
{
	return ast_json_object_get(object, "a");
}
#endif

#ifdef SIZE_OF_CONST
size_t members(const struct ast_json *object);
size_t members(const struct ast_json *object)
{
	return ast_json_object_size(object);
}
#endif

#ifdef DUMP_TAKES_FORMAT
char *dump_pretty(struct ast_json *object);
char *dump_pretty(struct ast_json *object)
{
	return ast_json_dump_string(object, AST_JSON_PRETTY);
}
#endif

#ifdef FORMAT_NUMBER
char *dump_number(struct ast_json *object);
char *dump_number(struct ast_json *object)
{
	return ast_json_dump_string_format(object, 1);
}
#endif
