/* The web page's sessions: a login opens one, named by a random id that
 * the browser keeps as a cookie, and carrying a second random text, the
 * change token, that the page holds in its memory and sends with every
 * change. A session lapses when unused for ZELK_WEB_IDLE_S and in any case
 * ZELK_WEB_LIFETIME_S after its login (on the PBX's wall clock), and ends
 * at its logout or when the module unloads. */
#ifndef ZELK_WEB_SESSION_H
#define ZELK_WEB_SESSION_H

#include <stdint.h>

#include "operator/secret_text.h"
#include "operator/web_accounts.h"

#define ZELK_WEB_IDLE_S (15 * 60)
#define ZELK_WEB_LIFETIME_S (8 * 60 * 60)
/* Sessions open at once; a login beyond them ends the least recently used. */
#define ZELK_WEB_SESSIONS 64

/* A session as the endpoints see it: a copy, valid after the table moves on. */
typedef struct zelk_web_session {
	char user[ZELK_WEB_NAME_SIZE];
	zelk_web_role role;
	char token[ZELK_SECRET_SIZE];
	int64_t idle_left_s; /* until it lapses unused */
	int64_t life_left_s; /* until it lapses in any case */
} zelk_web_session;

/* Opens a session for user in role: 0 with its id in id (ZELK_SECRET_SIZE
 * bytes) and *out filled, -1 when no random bytes could be had (logged). */
int zelk_web_session_open(const char *user, zelk_web_role role, char *id, zelk_web_session *out);

/* 1 with *out filled when id names a live session, which counts as used
 * now; 0 otherwise (lapsed ones are ended on the way). The time it takes
 * does not depend on how much of id matches a live one. */
int zelk_web_session_find(const char *id, zelk_web_session *out);

/* Ends the session id names, if any. */
void zelk_web_session_close(const char *id);

/* Ends every session, at unload. */
void zelk_web_sessions_end(void);

#endif
