/* The session table. sessions_lock guards it and is taken with no other
 * lock held, for a moment: no session's work is done under it. Ids and
 * tokens (secret_text.h) are cleansed when a session ends. */
#include <openssl/crypto.h>
#include <string.h>

#include "core/zelk_host.h"

#include "core/mono_clock.h"
#include "operator/web_session.h"

typedef struct session_entry {
	char id[ZELK_SECRET_SIZE]; /* "" marks a free entry */
	zelk_web_session s;
	int64_t opened_ms; /* zelk_mono_ms, as used_ms */
	int64_t used_ms;
} session_entry;

AST_MUTEX_DEFINE_STATIC(sessions_lock);
static session_entry sessions[ZELK_WEB_SESSIONS];

static void end_entry(session_entry *e)
{
	OPENSSL_cleanse(e, sizeof(*e));
}

/* Ends e when it lapsed by now; 1 when it is (still) live. Caller holds
 * sessions_lock. */
static int live(session_entry *e, int64_t now_ms)
{
	if (!e->id[0])
		return 0;
	e->s.idle_left_s = ZELK_WEB_IDLE_S - (now_ms - e->used_ms) / 1000;
	e->s.life_left_s = ZELK_WEB_LIFETIME_S - (now_ms - e->opened_ms) / 1000;
	if (now_ms - e->used_ms >= (int64_t)ZELK_WEB_IDLE_S * 1000 ||
			now_ms - e->opened_ms >= (int64_t)ZELK_WEB_LIFETIME_S * 1000) {
		end_entry(e);
		return 0;
	}
	return 1;
}

int zelk_web_session_open(const char *user, zelk_web_role role, char *id, zelk_web_session *out)
{
	session_entry fresh;
	int64_t now_ms = zelk_mono_ms();

	memset(&fresh, 0, sizeof(fresh));
	if (zelk_secret_make(fresh.id) || zelk_secret_make(fresh.s.token)) {
		OPENSSL_cleanse(&fresh, sizeof(fresh));
		ast_log(LOG_ERROR, "ZELK: no random bytes for a web session; the login is refused\n");
		return -1;
	}
	ast_copy_string(fresh.s.user, user, sizeof(fresh.s.user));
	fresh.s.role = role;
	fresh.s.idle_left_s = ZELK_WEB_IDLE_S;
	fresh.s.life_left_s = ZELK_WEB_LIFETIME_S;
	fresh.opened_ms = now_ms;
	fresh.used_ms = now_ms;

	ast_mutex_lock(&sessions_lock);
	session_entry *slot = NULL;
	for (size_t i = 0; i < ZELK_WEB_SESSIONS; i++) {
		session_entry *e = &sessions[i];
		if (!live(e, now_ms)) {
			slot = e;
			break;
		}
		if (!slot || e->used_ms < slot->used_ms)
			slot = e;
	}
	end_entry(slot);
	*slot = fresh;
	ast_mutex_unlock(&sessions_lock);
	memcpy(id, fresh.id, ZELK_SECRET_SIZE);
	*out = fresh.s;
	OPENSSL_cleanse(&fresh, sizeof(fresh));
	return 0;
}

int zelk_web_session_find(const char *id, zelk_web_session *out)
{
	int64_t now_ms = zelk_mono_ms();
	session_entry *found = NULL;

	ast_mutex_lock(&sessions_lock);
	/* Every entry is compared, so that the time taken tells nothing. */
	for (size_t i = 0; i < ZELK_WEB_SESSIONS; i++)
		if (live(&sessions[i], now_ms) && zelk_secret_equal(id, sessions[i].id))
			found = &sessions[i];
	if (found) {
		found->used_ms = now_ms;
		found->s.idle_left_s = ZELK_WEB_IDLE_S;
		*out = found->s;
	}
	ast_mutex_unlock(&sessions_lock);
	return found != NULL;
}

void zelk_web_session_close(const char *id)
{
	ast_mutex_lock(&sessions_lock);
	for (size_t i = 0; i < ZELK_WEB_SESSIONS; i++)
		if (sessions[i].id[0] && zelk_secret_equal(id, sessions[i].id))
			end_entry(&sessions[i]);
	ast_mutex_unlock(&sessions_lock);
}

void zelk_web_sessions_end(void)
{
	ast_mutex_lock(&sessions_lock);
	for (size_t i = 0; i < ZELK_WEB_SESSIONS; i++)
		end_entry(&sessions[i]);
	ast_mutex_unlock(&sessions_lock);
}
