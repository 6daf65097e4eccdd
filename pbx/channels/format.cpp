/* Built-in formats and format capability sets. Formats are made once when
 * the host library loads and live as long as the process. */
#include <strings.h>

#include "core/host_api.h"

// Defines four built-in audio formats and the sets that describe what a channel can carry.
// formats_init creates the formats at load time and the globals keep a reference to each. Sets
// hold references of their own: append adds or updates an entry, position lookups hand out a fresh
// reference, and the compatibility checks compare entries through ast_format_cmp.
struct ast_format {
	const char *name;
	unsigned int sample_rate;
	unsigned int default_ms;
};

// A limit on distinct formats: with 32 held, a 33rd is refused, but the framing of one already
// present can still be changed.
#define CAP_MAX 32

struct ast_format_cap {
	pthread_mutex_t lock;
	int count;
	struct ast_format *formats[CAP_MAX];
	// Runs parallel to formats: entry i belongs to formats[i].
	unsigned int framing[CAP_MAX];
};

extern "C" {
struct ast_format *ast_format_slin;
struct ast_format *ast_format_slin16;
struct ast_format *ast_format_ulaw;
struct ast_format *ast_format_alaw;
}

static struct ast_format *make_format(const char *name, unsigned int rate)
{
	struct ast_format *f = (struct ast_format *)ao2_alloc(sizeof(*f), NULL);
	if (f) {
		// Only the pointer is kept, so the name must outlive the format; the callers pass string
		// literals.
		f->name = name;
		f->sample_rate = rate;
		// In milliseconds: 20 at 8000 Hz is 160 samples.
		f->default_ms = 20;
	}
	return f;
}

// Runs as a load-time constructor, before main when linked into the program. A failed allocation
// leaves that global null, which append refuses.
static void __attribute__((constructor)) formats_init(void)
{
	ast_format_slin = make_format("slin", 8000);
	ast_format_slin16 = make_format("slin16", 16000);
	ast_format_ulaw = make_format("ulaw", 8000);
	ast_format_alaw = make_format("alaw", 8000);
}

static void cap_destroy(void *obj)
{
	struct ast_format_cap *cap = (struct ast_format_cap *)obj;
	for (int i = 0; i < cap->count; i++)
		ao2_ref(cap->formats[i], -1);
	pthread_mutex_destroy(&cap->lock);
}

extern "C" {

enum ast_format_cmp_res ast_format_cmp(const struct ast_format *format1, const struct ast_format *format2)
{
	// Identical pointers settle it first, so two nulls compare equal while one null against a
	// format does not. Otherwise both name and rate must match.
	if (format1 == format2)
		return AST_FORMAT_CMP_EQUAL;
	if (!format1 || !format2)
		return AST_FORMAT_CMP_NOT_EQUAL;
	return !strcmp(format1->name, format2->name) && format1->sample_rate == format2->sample_rate
			? AST_FORMAT_CMP_EQUAL
			: AST_FORMAT_CMP_NOT_EQUAL;
}

const char *ast_format_get_name(const struct ast_format *format)
{
	return format ? format->name : "";
}

unsigned int ast_format_get_sample_rate(const struct ast_format *format)
{
	return format ? format->sample_rate : 0;
}

unsigned int ast_format_get_default_ms(const struct ast_format *format)
{
	return format ? format->default_ms : 0;
}

// Knows only 8000 and 16000 and gives null for other rates. The caller owns the returned
// reference.
struct ast_format *ast_format_cache_get_slin_by_rate(unsigned int rate)
{
	struct ast_format *f = rate == 16000 ? ast_format_slin16 : (rate == 8000 ? ast_format_slin : NULL);
	if (f)
		ao2_ref(f, +1);
	return f;
}

struct ast_format_cap *__ast_format_cap_alloc(
		enum ast_format_cap_flags flags, const char *tag, const char *file, int line, const char *func)
{
	(void)flags;
	// The object is made without an ao2 lock because the set brings its own mutex.
	struct ast_format_cap *cap = (struct ast_format_cap *)__ao2_alloc(
			sizeof(*cap), cap_destroy, AO2_ALLOC_OPT_LOCK_NOLOCK, tag, file, line, func);
	if (cap)
		pthread_mutex_init(&cap->lock, NULL);
	return cap;
}

int __ast_format_cap_append(struct ast_format_cap *cap, struct ast_format *format, unsigned int framing,
		const char *tag, const char *file, int line, const char *func)
{
	(void)tag;
	if (!cap || !format) {
		ast_log(__LOG_ERROR, file, line, func, "Appending to format capabilities needs a set and a format\n");
		return -1;
	}
	pthread_mutex_lock(&cap->lock);
	int res = 0;
	int i;
	for (i = 0; i < cap->count; i++)
		if (ast_format_cmp(cap->formats[i], format) == AST_FORMAT_CMP_EQUAL)
			break;
	// A format already in the set only has its framing replaced, so entries stay unique and no
	// second reference is taken.
	if (i < cap->count) {
		cap->framing[i] = framing;
	} else if (cap->count == CAP_MAX) {
		ast_log(__LOG_ERROR, file, line, func, "Format capabilities are full\n");
		res = -1;
	} else {
		ao2_ref(format, +1);
		cap->formats[cap->count] = format;
		cap->framing[cap->count] = framing;
		cap->count++;
	}
	pthread_mutex_unlock(&cap->lock);
	return res;
}

size_t ast_format_cap_count(const struct ast_format_cap *cap)
{
	return cap ? (size_t)cap->count : 0;
}

// The caller must release the returned reference. Null means no set or a position outside 0 to
// count - 1.
struct ast_format *ast_format_cap_get_format(const struct ast_format_cap *cap, int position)
{
	if (!cap || position < 0 || position >= cap->count)
		return NULL;
	ao2_ref(cap->formats[position], +1);
	return cap->formats[position];
}

enum ast_format_cmp_res ast_format_cap_iscompatible_format(
		const struct ast_format_cap *cap, const struct ast_format *format)
{
	if (!cap)
		return AST_FORMAT_CMP_NOT_EQUAL;
	for (int i = 0; i < cap->count; i++)
		if (ast_format_cmp(cap->formats[i], format) == AST_FORMAT_CMP_EQUAL)
			return AST_FORMAT_CMP_EQUAL;
	return AST_FORMAT_CMP_NOT_EQUAL;
}

// One shared format is enough: {slin, ulaw} and {ulaw, alaw} give 1. An empty or null set gives 0.
int ast_format_cap_iscompatible(const struct ast_format_cap *cap1, const struct ast_format_cap *cap2)
{
	if (!cap1 || !cap2)
		return 0;
	for (int i = 0; i < cap1->count; i++)
		if (ast_format_cap_iscompatible_format(cap2, cap1->formats[i]) == AST_FORMAT_CMP_EQUAL)
			return 1;
	return 0;
}

// Overwrites *buf, giving for example "(slin|ulaw)", or "(nothing)" for a null or empty set. The
// text lives in the buffer, so it lasts only until that is changed or freed.
const char *ast_format_cap_get_names(const struct ast_format_cap *cap, struct ast_str **buf)
{
	ast_str_set(buf, 0, "(");
	if (!cap || !cap->count) {
		ast_str_append(buf, 0, "nothing)");
		return ast_str_buffer(*buf);
	}
	for (int i = 0; i < cap->count; i++)
		ast_str_append(buf, 0, "%s%s", i ? "|" : "", cap->formats[i]->name);
	ast_str_append(buf, 0, ")");
	return ast_str_buffer(*buf);
}
}
