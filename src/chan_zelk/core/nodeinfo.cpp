/* The NodeInfo JSON text: three fixed members, then either "nodeClass" or the
 * members of the local node description file. The file is parsed as JSON,
 * as the reflector will parse the text, so nothing but one valid object ever
 * goes out; the one leniency is a comma before a closing brace or bracket,
 * which hand-edited files often carry and which is dropped before the
 * parse. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zelk_host.h"

#include "core/nodeinfo.h"
#include "core/text.h"

#define NODE_SW "chan_zelk"
#define NODE_SW_VER "0.1"
/* A description longer than this could never fit in a NodeInfo message. */
#define FILE_MAX 65536

/* The file's bytes into a heap buffer of FILE_MAX + 1; NULL with problem
 * set (empty for a missing file). Opened without waiting, so that a FIFO or
 * a device at the path cannot hold the worker. */
static char *read_file(const char *path, size_t *len, char *problem, size_t problem_size)
{
	struct stat st;
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

	if (fd < 0) {
		if (errno != ENOENT)
			snprintf(problem, problem_size, "cannot be opened: %s", strerror(errno));
		return NULL;
	}
	if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
		snprintf(problem, problem_size, "is not a regular file");
		close(fd);
		return NULL;
	}
	char *text = (char *)ast_malloc(FILE_MAX + 1);
	size_t got = 0;
	ssize_t n = 1;
	while (text && got <= FILE_MAX && (n = read(fd, text + got, FILE_MAX + 1 - got)) > 0)
		got += (size_t)n;
	close(fd);
	if (!text)
		return NULL;
	if (n < 0) {
		snprintf(problem, problem_size, "cannot be read: %s", strerror(errno));
	} else if (got > FILE_MAX) {
		snprintf(problem, problem_size, "is larger than %d bytes", FILE_MAX);
	} else {
		*len = got;
		return text;
	}
	ast_free(text);
	return NULL;
}

/* Only these four separate tokens in JSON; any other byte ends the look
 * past a comma. */
static bool is_json_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* Drops, in place, each comma outside a string whose next character other
 * than a space, tab, line feed or carriage return closes an object or an
 * array; the whitespace after it stays. Inside a string a comma is text,
 * however it is followed ("a,}" is a value of four characters), so strings
 * are tracked with their escapes. The new length. */
static size_t drop_trailing_commas(char *text, size_t len)
{
	size_t out = 0;
	bool in_string = false;

	for (size_t i = 0; i < len; i++) {
		char c = text[i];
		if (in_string) {
			if (c == '\\' && i + 1 < len) {
				text[out++] = c;
				c = text[++i];
			} else if (c == '"') {
				in_string = false;
			}
		} else if (c == '"') {
			in_string = true;
		} else if (c == ',') {
			size_t next = i + 1;
			while (next < len && is_json_space(text[next]))
				next++;
			if (next < len && (text[next] == '}' || text[next] == ']'))
				continue;
		}
		text[out++] = c;
	}
	return out;
}

/* The file's object, or NULL with problem set. */
static struct ast_json *load_object(const char *path, char *problem, size_t problem_size)
{
	size_t len = 0;
	char *text = read_file(path, &len, problem, problem_size);
	struct ast_json_error err;

	if (!text)
		return NULL;
	len = drop_trailing_commas(text, len);
	struct ast_json *file = ast_json_load_buf(text, len, &err);
	ast_free(text);
	if (!file) {
		snprintf(problem, problem_size, "is not valid JSON (line %d, column %d: %s)", err.line, err.column,
				err.text);
		return NULL;
	}
	if (!ast_json_is_object(file)) {
		snprintf(problem, problem_size, "holds no JSON object");
		ast_json_unref(file);
		return NULL;
	}
	return file;
}

/* The fixed members; NULL when out of memory. */
static struct ast_json *fixed_members(const char *callsign)
{
	/* A callsign that is not valid UTF-8 would not make a JSON string. */
	char clean[128];
	zelk_text_clean(callsign, strlen(callsign), clean, sizeof(clean), ZELK_TEXT_UTF8);
	return ast_json_pack("{s:s, s:s, s:s}", "callsign", clean, "sw", NODE_SW, "swVer", NODE_SW_VER);
}

/* The object's compact text into out: 1 when it fits, 0 when it does not,
 * -1 when out of memory. */
static int dump(struct ast_json *obj, char *out, size_t out_size)
{
	char *text = ast_json_dump_string(obj);
	if (!text)
		return -1;
	size_t need = strlen(text);
	int fits = need < out_size;
	if (fits)
		memcpy(out, text, need + 1);
	ast_json_free(text);
	return fits;
}

/* The fixed members and then the file's: 1 when the text fits in out, 0
 * when it does not, -1 when out of memory. */
static int merged_text(const char *callsign, struct ast_json *file, char *out, size_t out_size)
{
	struct ast_json *node = fixed_members(callsign);
	int result = -1;

	if (!node)
		return -1;
	for (struct ast_json_iter *it = ast_json_object_iter(file); it; it = ast_json_object_iter_next(file, it)) {
		const char *key = ast_json_object_iter_key(it);
		/* The three fixed members are the node's own: the file cannot
		 * replace them. */
		if (!ast_json_object_get(node, key) &&
				ast_json_object_set(node, key, ast_json_ref(ast_json_object_iter_value(it))) < 0)
			goto done;
	}
	result = dump(node, out, out_size);
done:
	ast_json_unref(node);
	return result;
}

static void default_text(const char *callsign, char *out, size_t out_size)
{
	struct ast_json *node = fixed_members(callsign);

	if (!node || ast_json_object_set(node, "nodeClass", ast_json_string_create("Node")) < 0 ||
			dump(node, out, out_size) <= 0)
		snprintf(out, out_size, "{\"sw\":\"%s\",\"swVer\":\"%s\",\"nodeClass\":\"Node\"}", NODE_SW,
				NODE_SW_VER);
	ast_json_unref(node);
}

void zelk_node_info_json(
		const char *callsign, const char *path, char *out, size_t out_size, char *problem, size_t problem_size)
{
	problem[0] = '\0';
	struct ast_json *file = path[0] ? load_object(path, problem, problem_size) : NULL;
	if (file) {
		int merged = merged_text(callsign, file, out, out_size);
		ast_json_unref(file);
		if (merged > 0)
			return;
		if (merged == 0)
			snprintf(problem, problem_size, "makes a NodeInfo text longer than %zu bytes", out_size - 1);
		else
			snprintf(problem, problem_size, "could not be merged: out of memory");
	}
	default_text(callsign, out, out_size);
}
