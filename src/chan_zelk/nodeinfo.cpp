/* The NodeInfo JSON text: three fixed members, then either "nodeClass" or the
 * members of the local node description file, carried over as written. */
#include <stdio.h>
#include <string.h>

#include "zelk_link.h"

#define NODE_SW "chan_zelk"
#define NODE_SW_VER "0.1"

/* The callsign comes from the configuration: a quote or backslash in it
 * would otherwise break the JSON text the reflector parses. */
static void json_escape(const char *text, char *out, size_t out_size)
{
	size_t n = 0;

	for (const unsigned char *c = (const unsigned char *)text; *c; c++) {
		char piece[8];
		if (*c == '"' || *c == '\\')
			snprintf(piece, sizeof(piece), "\\%c", *c);
		else if (*c < 0x20)
			snprintf(piece, sizeof(piece), "\\u%04x", *c);
		else
			snprintf(piece, sizeof(piece), "%c", *c);
		size_t len = strlen(piece);
		if (n + len >= out_size)
			break;
		memcpy(out + n, piece, len);
		n += len;
	}
	out[n] = '\0';
}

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
	char escaped[256];
	char members[4096];

	json_escape(callsign, escaped, sizeof(escaped));
	if (read_members(path, members, sizeof(members))) {
		const char *rest = members;
		while (is_json_space(*rest))
			rest++;
		const char *sep = *rest == '}' ? "" : ",";
		int len = snprintf(out, out_size, "{\"callsign\":\"%s\",\"sw\":\"%s\",\"swVer\":\"%s\"%s%s", escaped,
				NODE_SW, NODE_SW_VER, sep, rest);
		if (len >= 0 && (size_t)len < out_size)
			return;
	}
	snprintf(out, out_size, "{\"callsign\":\"%s\",\"sw\":\"%s\",\"swVer\":\"%s\",\"nodeClass\":\"Node\"}", escaped,
			NODE_SW, NODE_SW_VER);
}
