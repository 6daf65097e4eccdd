/* Failed logins slowed per source address: after the n-th failure in a
 * row from one address, its logins are refused unread for 2^(n-1)
 * seconds, at most ZELK_WEB_BACKOFF_MAX_S; a login that succeeds ends the
 * row, and so do ZELK_WEB_BACKOFF_FORGET_S without a failure. A refusal is
 * an answer at once, never a wait, so that no attacker can hold threads
 * of the PBX by sending many. Times are on the PBX's wall clock. */
#ifndef ZELK_WEB_LOGIN_LIMIT_H
#define ZELK_WEB_LOGIN_LIMIT_H

#define ZELK_WEB_BACKOFF_MAX_S 60
#define ZELK_WEB_BACKOFF_FORGET_S (15 * 60)
/* Addresses remembered at once; beyond them the one quiet longest goes. */
#define ZELK_WEB_BACKOFF_SOURCES 256

/* 0 when source may try a login now, else the seconds until it may (1 or
 * more). */
int zelk_web_login_wait_s(const char *source);

/* Counts a refused login from source, or ends its row of failures. */
void zelk_web_login_failed(const char *source);
void zelk_web_login_succeeded(const char *source);

/* Forgets every source, at unload. */
void zelk_web_login_limit_reset(void);

#endif
