/* A resolver that takes its time: the test program's getaddrinfo, which the
 * module's calls bind to, holds every lookup of a name under ".slow.test"
 * until the test lets it go, then answers that the name is unknown. Other
 * names go to the C library's, held too while the test holds every name. */
#ifndef ZELK_SLOW_LOOKUP_H
#define ZELK_SLOW_LOOKUP_H

/* Lookups of any name answered so far: one for each connection attempt
 * that got as far as its name lookup. */
int slow_lookup_answered(void);

/* Lookups held now. */
int slow_lookup_held(void);

/* Waits until at least n lookups are held; false after timeout_ms. */
bool slow_lookup_wait_held(int n, int timeout_ms);

/* Lets every held lookup go, and every later one through at once; ends
 * slow_lookup_hold_every. */
void slow_lookup_release(void);

/* Holds lookups again. */
void slow_lookup_hold(void);

/* Holds lookups of every name, not only slow ones, until the release. */
void slow_lookup_hold_every(void);

#endif
