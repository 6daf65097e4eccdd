/* The NodeInfo JSON text: three fixed members, then either "nodeClass" or the
 * members of the local node description file. The file is parsed as JSON,
 * as the reflector will parse the text, so nothing but one valid object ever
 * goes out. */
#include <errno.h>
#include <fcntl.h>
#include <jansson.h>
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

/* The file's object, or NULL with problem set. */
static json_t *load_object(const char *path, char *problem, size_t problem_size)
{
	size_t len = 0;
	char *text = read_file(path, &len, problem, problem_size);
	json_error_t err;

	if (!text)
		return NULL;
	json_t *file = json_loadb(text, len, JSON_REJECT_DUPLICATES, &err);
	ast_free(text);
	if (!file) {
		snprintf(problem, problem_size, "is not valid JSON (line %d, column %d: %s)", err.line, err.column,
				err.text);
		return NULL;
	}
	if (!json_is_object(file)) {
		snprintf(problem, problem_size, "holds no JSON object");
		json_decref(file);
		return NULL;
	}
	return file;
}

/* The fixed members; NULL when out of memory. */
static json_t *fixed_members(const char *callsign)
{
	/* A callsign that is not valid UTF-8 would not make a JSON string. */
	char clean[128];
	zelk_text_clean(callsign, strlen(callsign), clean, sizeof(clean), ZELK_TEXT_UTF8);
	return json_pack("{s:s, s:s, s:s}", "callsign", clean, "sw", NODE_SW, "swVer", NODE_SW_VER);
}

/* The object's compact text into out; false when it does not fit. */
static bool dump(const json_t *obj, char *out, size_t out_size)
{
	size_t need = json_dumpb(obj, out, out_size - 1, JSON_COMPACT);
	if (need == 0 || need > out_size - 1)
		return false;
	out[need] = '\0';
	return true;
}

/* The fixed members and then the file's: 1 when the text fits in out, 0
 * when it does not, -1 when out of memory. */
static int merged_text(const char *callsign, json_t *file, char *out, size_t out_size)
{
	json_t *node = fixed_members(callsign);
	const char *key;
	json_t *value;
	int result = -1;

	if (!node)
		return -1;
	json_object_foreach(file, key, value)
	{
		/* The three fixed members are the node's own: the file cannot
		 * replace them. */
		if (!json_object_get(node, key) && json_object_set(node, key, value) < 0)
			goto done;
	}
	result = dump(node, out, out_size) ? 1 : 0;
done:
	json_decref(node);
	return result;
}

static void default_text(const char *callsign, char *out, size_t out_size)
{
	json_t *node = fixed_members(callsign);

	if (!node || json_object_set_new(node, "nodeClass", json_string("Node")) < 0 || !dump(node, out, out_size))
		snprintf(out, out_size, "{\"sw\":\"%s\",\"swVer\":\"%s\",\"nodeClass\":\"Node\"}", NODE_SW,
				NODE_SW_VER);
	json_decref(node);
}

void zelk_node_info_json(
		const char *callsign, const char *path, char *out, size_t out_size, char *problem, size_t problem_size)
{
	problem[0] = '\0';
	json_t *file = path[0] ? load_object(path, problem, problem_size) : NULL;
	if (file) {
		int merged = merged_text(callsign, file, out, out_size);
		json_decref(file);
		if (merged > 0)
			return;
		if (merged == 0)
			snprintf(problem, problem_size, "makes a NodeInfo text longer than %zu bytes", out_size - 1);
		else
			snprintf(problem, problem_size, "could not be merged: out of memory");
	}
	default_text(callsign, out, out_size);
}
