/* The table of sources whose logins failed. limit_lock guards it and is
 * taken with no other lock held, for a moment. */
#include <string.h>

#include "core/zelk_host.h"

#include "core/mono_clock.h"
#include "operator/web_login_limit.h"

/* An IPv6 address as text, and its end. */
#define SOURCE_SIZE 64

typedef struct source_entry {
	char source[SOURCE_SIZE]; /* "" marks a free entry */
	int failures;
	int64_t last_failure_ms; /* zelk_mono_ms, as until_ms */
	int64_t until_ms;        /* logins refused before this */
} source_entry;

AST_MUTEX_DEFINE_STATIC(limit_lock);
static source_entry sources[ZELK_WEB_BACKOFF_SOURCES];

/* The entry of source, or null. Caller holds limit_lock; entries whose row
 * was forgotten are freed on the way. */
static source_entry *find(const char *source, int64_t now_ms)
{
	source_entry *found = NULL;

	for (size_t i = 0; i < ZELK_WEB_BACKOFF_SOURCES; i++) {
		source_entry *e = &sources[i];
		if (e->source[0] && now_ms - e->last_failure_ms >= (int64_t)ZELK_WEB_BACKOFF_FORGET_S * 1000)
			memset(e, 0, sizeof(*e));
		else if (e->source[0] && !strcmp(e->source, source))
			found = e;
	}
	return found;
}

int zelk_web_login_wait_s(const char *source)
{
	int64_t now_ms = zelk_mono_ms();
	int wait = 0;

	ast_mutex_lock(&limit_lock);
	source_entry *e = find(source, now_ms);
	if (e) {
		int64_t left_ms = e->until_ms - now_ms;
		if (left_ms > 0)
			wait = (int)((left_ms + 999) / 1000);
	}
	ast_mutex_unlock(&limit_lock);
	return wait;
}

void zelk_web_login_failed(const char *source)
{
	int64_t now_ms = zelk_mono_ms();

	ast_mutex_lock(&limit_lock);
	source_entry *e = find(source, now_ms);
	if (!e) {
		for (size_t i = 0; i < ZELK_WEB_BACKOFF_SOURCES; i++) {
			source_entry *c = &sources[i];
			if (!c->source[0]) {
				e = c;
				break;
			}
			if (!e || c->last_failure_ms < e->last_failure_ms)
				e = c;
		}
		memset(e, 0, sizeof(*e));
		ast_copy_string(e->source, source, sizeof(e->source));
	}
	if (e->failures < 30)
		e->failures++;
	int64_t backoff_s = (int64_t)1 << (e->failures - 1);
	if (backoff_s > ZELK_WEB_BACKOFF_MAX_S)
		backoff_s = ZELK_WEB_BACKOFF_MAX_S;
	e->last_failure_ms = now_ms;
	e->until_ms = now_ms + backoff_s * 1000;
	ast_mutex_unlock(&limit_lock);
}

void zelk_web_login_succeeded(const char *source)
{
	ast_mutex_lock(&limit_lock);
	source_entry *e = find(source, zelk_mono_ms());
	if (e)
		memset(e, 0, sizeof(*e));
	ast_mutex_unlock(&limit_lock);
}

void zelk_web_login_limit_reset(void)
{
	ast_mutex_lock(&limit_lock);
	memset(sources, 0, sizeof(sources));
	ast_mutex_unlock(&limit_lock);
}
