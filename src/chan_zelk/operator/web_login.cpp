/* Logging in and out, and the caller's own session. The login's answer is
 * the only place the change token leaves the module besides the session
 * endpoint: a page of another site cannot read either. The secret comes in
 * the body only; it is never logged, kept or answered. */
#include <openssl/crypto.h>
#include <string.h>

#include "core/zelk_host.h"

extern "C" {
#include "asterisk/json.h"
}

#include "operator/web_accounts.h"
#include "operator/web_api.h"
#include "operator/web_login_limit.h"

/* The cookie's attributes: sent to the page's own path only, never read
 * by a script, never sent with a request another site's page starts. It
 * names no lifetime: the module ends the session. */
#define COOKIE_ATTRIBUTES "; Path=%s; HttpOnly; SameSite=Strict"

static struct ast_json *session_answer(const zelk_web_session *s)
{
	return ast_json_pack("{s: s, s: s, s: s, s: I, s: I}", "user", s->user, "role", zelk_web_role_name(s->role),
			"token", s->token, "idle_left_s", (long long)s->idle_left_s, "lifetime_left_s",
			(long long)s->life_left_s);
}

struct ast_json *zelk_web_api_session(zelk_web_call *call)
{
	if (!call->session)
		return zelk_web_refuse(call, 401, "Not logged in, or the session lapsed");
	return session_answer(call->session);
}

static const char *body_text(zelk_web_call *call, const char *key)
{
	struct ast_json *v = ast_json_object_get(call->body, key);
	return v && ast_json_typeof(v) == AST_JSON_STRING ? ast_json_string_get(v) : NULL;
}

struct ast_json *zelk_web_api_login(zelk_web_call *call)
{
	const char *user = body_text(call, "user");
	const char *secret = body_text(call, "secret");
	char id[ZELK_SECRET_SIZE];
	zelk_web_session fresh;

	int wait_s = zelk_web_login_wait_s(call->source);
	if (wait_s) {
		ast_str_append(&call->extra, 0, "Retry-After: %d\r\n", wait_s);
		return zelk_web_refuse(call, 429, "Too many failed logins from this address: try again shortly");
	}
	if (!user || !secret)
		return zelk_web_refuse(call, 400, "A login is {\"user\": ..., \"secret\": ...}");
	zelk_web_role role = zelk_web_account_check(user, secret);
	if (role == ZELK_WEB_ANYONE) {
		zelk_web_login_failed(call->source);
		/* Not the name given: a secret typed into the wrong field would be
		 * written to the log. */
		ast_log(LOG_NOTICE, "ZELK: web login refused from %s\n", call->source);
		return zelk_web_refuse(call, 401, "unknown account or wrong secret");
	}
	zelk_web_login_succeeded(call->source);
	if (call->session_id)
		zelk_web_session_close(call->session_id);
	if (zelk_web_session_open(user, role, id, &fresh))
		return zelk_web_refuse(call, 500, "No session could be opened");
	ast_str_append(&call->extra, 0, "Set-Cookie: " ZELK_WEB_COOKIE "=%s" COOKIE_ATTRIBUTES "\r\n", id,
			call->cookie_path);
	ast_verb(3, "ZELK: web login of '%s' (%s) from %s\n", fresh.user, zelk_web_role_name(role), call->source);
	struct ast_json *answer = session_answer(&fresh);
	OPENSSL_cleanse(id, sizeof(id));
	OPENSSL_cleanse(&fresh, sizeof(fresh));
	return answer;
}

struct ast_json *zelk_web_api_logout(zelk_web_call *call)
{
	zelk_web_session_close(call->session_id);
	ast_str_append(&call->extra, 0, "Set-Cookie: " ZELK_WEB_COOKIE "=" COOKIE_ATTRIBUTES "; Max-Age=0\r\n",
			call->cookie_path);
	return ast_json_pack("{s: b}", "ok", 1);
}
