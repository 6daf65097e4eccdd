/* The secret a change over the manager must carry. A manager session
 * proves an account, not that the account's client meant the request: on
 * the PBX's web server the session is a cookie a browser sends with a link
 * followed from any site. The token is handed only inside an answer, which
 * a page of another site cannot read, so a request that carries it came
 * from a client that holds the session and read an answer of its own. */
#ifndef ZELK_ACTION_TOKEN_H
#define ZELK_ACTION_TOKEN_H

#include <stddef.h>

#include "operator/secret_text.h"

#define ZELK_ACTION_TOKEN_SIZE ZELK_SECRET_SIZE

/* Makes a new token, from the PBX's load until forget; 0 or -1 (logged,
 * and every check fails). Called before the actions that check it are
 * registered, forgotten after they are unregistered. */
int zelk_action_token_make(void);
void zelk_action_token_forget(void);

/* Copies the token to out; out must hold ZELK_ACTION_TOKEN_SIZE bytes. */
void zelk_action_token_copy(char *out, size_t size);

/* 1 when given is the token, 0 otherwise (also before make). The time it
 * takes does not depend on how much of given matches. */
int zelk_action_token_check(const char *given);

#endif
