/* Host string helpers. */
#include <strings.h>

#include "core/host_api.h"

// Recognises yes and no words, copies strings within a size, and formats text into growable
// buffers. An empty or unknown word makes ast_true and ast_false both return 0, so neither is the
// negation of the other. ast_str_set and ast_str_append share one formatter and differ in where it
// starts writing.
static int word_in(const char *val, const char *const *words)
{
	if (ast_strlen_zero(val))
		return 0;
	for (; *words; words++)
		if (!strcasecmp(val, *words))
			return -1;
	return 0;
}

static const char *const true_words[] = { "yes", "true", "y", "t", "1", "on", NULL };
static const char *const false_words[] = { "no", "false", "n", "f", "0", "off", NULL };

static int str_vprintf(struct ast_str **buf, ssize_t max_len, int append, const char *fmt, va_list ap)
{
	struct ast_str *s = *buf;
	size_t start = append ? s->__AST_STR_USED : 0;
	va_list copy;
	va_copy(copy, ap);
	// This pass only measures. It works on a copy because ap is used again for the real write.
	int need = vsnprintf(NULL, 0, fmt, copy);
	va_end(copy);
	if (need < 0)
		return -1;
	size_t want = start + (size_t)need + 1;
	if (max_len > 0 && want > (size_t)max_len)
		want = (size_t)max_len;
	// Appending 5 characters to 10 wants 16 bytes. Growing may move the struct, hence the update
	// of *buf; a DS_ALLOCA buffer cannot be reallocated, so its text is cut.
	if (want > s->__AST_STR_LEN && s->__AST_STR_TS != DS_ALLOCA) {
		struct ast_str *grown = (struct ast_str *)realloc(s, sizeof(*s) + want);
		if (!grown)
			return -1;
		grown->__AST_STR_LEN = want;
		*buf = s = grown;
	}
	if (s->__AST_STR_LEN > start)
		vsnprintf(s->__AST_STR_STR + start, s->__AST_STR_LEN - start, fmt, ap);
	size_t end = start + (size_t)need;
	s->__AST_STR_USED = end < s->__AST_STR_LEN ? end : (s->__AST_STR_LEN ? s->__AST_STR_LEN - 1 : 0);
	return (int)s->__AST_STR_USED;
}

extern "C" {

int ast_true(const char *val)
{
	return word_in(val, true_words);
}

int ast_false(const char *val)
{
	return word_in(val, false_words);
}

void ast_copy_string(char *dst, const char *src, size_t size)
{
	if (!size)
		return;
	size_t n = strnlen(src, size - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}

int ast_str_set(struct ast_str **buf, ssize_t max_len, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int res = str_vprintf(buf, max_len, 0, fmt, ap);
	va_end(ap);
	return res;
}

int ast_str_append(struct ast_str **buf, ssize_t max_len, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int res = str_vprintf(buf, max_len, 1, fmt, ap);
	va_end(ap);
	return res;
}
}
