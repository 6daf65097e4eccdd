/*
 * Checks a NUL-terminated text by recursive descent, without building any values. The read
 * functions share one json_reader cursor: each returns 1 with the cursor just past what it
 * accepted, or 0, which ends the whole check, so nothing has to back up. read_value chooses by the
 * first character, and read_list calls back into it for nested values.
 */
#include "json_check.h"

#include <string.h>

typedef struct json_reader {
	const char *at;
} json_reader;

static int read_value(json_reader *r);

static void skip_space(json_reader *r)
{
	while (*r->at == ' ' || *r->at == '\t' || *r->at == '\n' || *r->at == '\r')
		r->at++;
}

static int is_digit(char c)
{
	return c >= '0' && c <= '9';
}

static int is_hex(char c)
{
	return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int read_string(json_reader *r)
{
	if (*r->at != '"')
		return 0;
	r->at++;
	for (;;) {
		unsigned char c = (unsigned char)*r->at;
		if (c == '"') {
			r->at++;
			return 1;
		}
		if (c < 0x20)
			return 0; /* also the end of the text */
		r->at++;
		if (c != '\\')
			continue;
		// This may step past the terminator, but the '\0' test below then returns 0 before another
		// read. That test is needed because strchr also matches the end of its own set.
		c = (unsigned char)*r->at++;
		if (c == 'u') {
			for (int i = 0; i < 4; i++)
				if (!is_hex(*r->at++))
					return 0;
		} else if (!strchr("\"\\/bfnrt", c) || c == '\0') {
			return 0;
		}
	}
}

static int read_digits(json_reader *r)
{
	if (!is_digit(*r->at))
		return 0;
	while (is_digit(*r->at))
		r->at++;
	return 1;
}

static int read_number(json_reader *r)
{
	if (*r->at == '-')
		r->at++;
	// A leading zero stands alone: for "[01]" this accepts 0, and read_list then fails on the 1,
	// which is neither a comma nor the bracket.
	if (*r->at == '0')
		r->at++;
	else if (!read_digits(r))
		return 0;
	if (*r->at == '.') {
		r->at++;
		if (!read_digits(r))
			return 0;
	}
	if (*r->at == 'e' || *r->at == 'E') {
		r->at++;
		if (*r->at == '+' || *r->at == '-')
			r->at++;
		if (!read_digits(r))
			return 0;
	}
	return 1;
}

static int read_word(json_reader *r, const char *word)
{
	size_t n = strlen(word);
	if (strncmp(r->at, word, n) != 0)
		return 0;
	r->at += n;
	return 1;
}

/* Members or elements after the opening bracket, through the closing one. */
static int read_list(json_reader *r, char close, int members)
{
	skip_space(r);
	// Only an empty list may close here. After a comma a member or value must follow, so "[1,]"
	// fails when read_value meets the bracket.
	if (*r->at == close) {
		r->at++;
		return 1;
	}
	for (;;) {
		skip_space(r);
		if (members) {
			if (!read_string(r))
				return 0;
			skip_space(r);
			if (*r->at++ != ':')
				return 0;
		}
		if (!read_value(r))
			return 0;
		skip_space(r);
		char c = *r->at++;
		if (c == close)
			return 1;
		if (c != ',')
			return 0;
	}
}

static int read_value(json_reader *r)
{
	skip_space(r);
	switch (*r->at) {
	case '{':
		r->at++;
		return read_list(r, '}', 1);
	case '[':
		r->at++;
		return read_list(r, ']', 0);
	case '"':
		return read_string(r);
	case 't':
		return read_word(r, "true");
	case 'f':
		return read_word(r, "false");
	case 'n':
		return read_word(r, "null");
	default:
		return read_number(r);
	}
}

int json_check_object(const char *text)
{
	json_reader r = { text };
	skip_space(&r);
	if (*r.at != '{' || !read_value(&r))
		return 0;
	skip_space(&r);
	return *r.at == '\0';
}
