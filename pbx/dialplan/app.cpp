/* Splitting an application's argument text into fields. */
#include <string.h>

#include "core/host_api.h"

/* Takes the character at at out of the text, moving the rest down. */
static void remove_char(char *at)
{
	memmove(at, at + 1, strlen(at + 1) + 1);
}

unsigned int __ast_app_separate_args(char *buf, char delim, int remove_chars, char **array, int arraylen)
{
	if (!array || arraylen <= 0)
		return 0;
	memset(array, 0, (size_t)arraylen * sizeof(*array));
	if (!buf)
		return 0;

	int argc = 0;
	int paren = 0, bracket = 0, quoted = 0;
	char *scan = buf;
	char *last_delim = NULL;
	/* The last slot is left for the rest of the text, as it stands. */
	for (; *scan && argc < arraylen - 1; argc++) {
		array[argc] = scan;
		while (*scan) {
			char c = *scan;
			/* Brackets are looked at first: they nest whatever the
			 * delimiter is. */
			if (c == '(') {
				paren++;
			} else if (c == ')') {
				if (paren)
					paren--;
			} else if (c == '[') {
				bracket++;
			} else if (c == ']') {
				if (bracket)
					bracket--;
			} else if (c == '"' && delim != '"') {
				quoted = !quoted;
				if (remove_chars) {
					remove_char(scan);
					continue;
				}
			} else if (c == '\\') {
				/* The escaped character is passed over, whatever it is. */
				if (remove_chars)
					remove_char(scan);
				else if (scan[1])
					scan++;
				if (!*scan)
					break;
			} else if (c == delim && !paren && !bracket && !quoted) {
				last_delim = scan;
				*scan++ = '\0';
				break;
			}
			scan++;
		}
	}
	/* A delimiter at the very end stands before one more, empty field. */
	if (*scan || (last_delim && scan - 1 == last_delim))
		array[argc++] = scan;
	return (unsigned int)argc;
}
