/* Random secrets as text: the manager's change token, the web page's
 * session ids and change tokens. Made from OpenSSL's generator; compared
 * with its constant-time comparison, so that timing the answers cannot
 * find one a digit at a time. */
#ifndef ZELK_SECRET_TEXT_H
#define ZELK_SECRET_TEXT_H

/* 128 random bits as 32 lower-case hex digits, and its end. */
#define ZELK_SECRET_SIZE 33

/* Fills out (ZELK_SECRET_SIZE bytes) with a new secret; 0, or -1 when no
 * random bytes could be had (out is then ""). */
int zelk_secret_make(char *out);

/* 1 when given is kept, a secret made above; 0 otherwise, also for a null
 * given, an empty kept or a given of another length. The time it takes
 * does not depend on how much of given matches. */
int zelk_secret_equal(const char *given, const char *kept);

#endif
