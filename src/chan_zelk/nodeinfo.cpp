/* The NodeInfo JSON text: three fixed members, then either "nodeClass" or the
 * members of the local node description file, carried over as written. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelk_host.h"

#include "audio.h"
#include "nodeinfo.h"

#define NODE_SW "chan_zelk"
#define NODE_SW_VER "0.1"

static int is_json_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* Copies what follows the object's opening brace, dropping every comma whose
 * next non-space character closes an object or array, so a trailing comma in
 * a hand-edited file still gives valid JSON. */
static void copy_members(const char *from, char *out, size_t out_size)
{
	size_t n = 0;

	for (const char *c = from; *c && n < out_size - 1; c++) {
		if (*c == ',') {
			const char *next = c + 1;
			while (is_json_space(*next))
				next++;
			if (*next == '}' || *next == ']')
				continue;
		}
		out[n++] = *c;
	}
	out[n] = '\0';
}

/* The file's text after its first "{", or 0 when it has none to offer. */
static int read_members(const char *path, char *members, size_t members_size)
{
	char text[4096];
	FILE *f = fopen(path, "rb");

	if (!f)
		return 0;
	size_t got = fread(text, 1, sizeof(text) - 1, f);
	fclose(f);
	if (!got)
		return 0;
	text[got] = '\0';
	const char *brace = strchr(text, '{');
	if (!brace)
		return 0;
	copy_members(brace + 1, members, members_size);
	return 1;
}

void zelk_node_info_json(const char *callsign, const char *path, char *out, size_t out_size)
{
	/* The callsign comes from the configuration: a quote or backslash in it
	 * would otherwise break the JSON text the reflector parses. */
	json_buf quoted = {};
	char members[4096];

	json_buf_append_string(&quoted, callsign);
	const char *name = quoted.data ? quoted.data : "\"\"";
	int merged = 0;
	if (read_members(path, members, sizeof(members))) {
		const char *rest = members;
		while (is_json_space(*rest))
			rest++;
		const char *sep = *rest == '}' ? "" : ",";
		int len = snprintf(out, out_size, "{\"callsign\":%s,\"sw\":\"%s\",\"swVer\":\"%s\"%s%s", name, NODE_SW,
				NODE_SW_VER, sep, rest);
		merged = len >= 0 && (size_t)len < out_size;
	}
	if (!merged)
		snprintf(out, out_size, "{\"callsign\":%s,\"sw\":\"%s\",\"swVer\":\"%s\",\"nodeClass\":\"Node\"}", name,
				NODE_SW, NODE_SW_VER);
	/* The audio unit grew the text with the C library's allocator. */
	ast_std_free(quoted.data);
}
