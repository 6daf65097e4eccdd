/* What tests do to and learn about clients: accepting, closing, waiting
 * for a client's state, snapshots. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "refl_internal.h"

int refl_set_accepting(refl_server *r, int on)
{
	pthread_mutex_lock(&r->lock);
	r->want_accepting = on != 0;
	// The number ties the answer to this request: the loop below ends when the server thread has
	// echoed it in accept_done, and accept_result is then read under the same lock.
	unsigned request = ++r->accept_request;
	refl_wake(r);
	while (r->accept_done != request)
		pthread_cond_wait(&r->changed, &r->lock);
	int result = r->accept_result;
	pthread_mutex_unlock(&r->lock);
	return result;
}

int refl_close_client(refl_server *r, const char *login)
{
	int closed = 0;
	pthread_mutex_lock(&r->lock);
	for (refl_conn *c : r->conns) {
		if (c->kill || (login && strcmp(c->login, login) != 0))
			continue;
		// Only marks the connection. The server thread closes the descriptor and frees the record
		// at its next turn, which the wake below brings on.
		refl_kill_conn(r, c, "closed by test");
		closed++;
	}
	pthread_mutex_unlock(&r->lock);
	refl_wake(r);
	return closed;
}

refl_conn *refl_find(refl_server *r, const char *login)
{
	refl_conn *found = NULL;
	for (refl_conn *c : r->conns)
		if (c->authenticated && !c->kill && !c->closing && strcmp(c->login, login) == 0)
			found = c; /* the list is in accept order: keep the newest */
	return found;
}

// Unlike refl_find this also counts connections that have not authenticated, so REFL_WAIT_GONE
// holds only when no live connection carries the login.
static int live_conn_of(refl_server *r, const char *login)
{
	for (const refl_conn *c : r->conns)
		if (!c->kill && !c->closing && strcmp(c->login, login) == 0)
			return 1;
	return 0;
}

static int condition_holds(refl_server *r, const char *login, int cond, uint32_t value)
{
	if (cond == REFL_WAIT_GONE)
		return !live_conn_of(r, login);
	const refl_conn *c = refl_find(r, login);
	switch (cond) {
	case REFL_WAIT_CONNECTED:
		return c && (uint32_t)c->id > value;
	case REFL_WAIT_TG:
		// selected_once tells a client that chose tg 0 from one that has chosen nothing yet.
		return c && c->selected_once && c->tg == value;
	case REFL_WAIT_UDP:
		return c && c->udp_known;
	default:
		return 0;
	}
}

int refl_wait_client(refl_server *r, const char *login, int cond, uint32_t value, int timeout_ms)
{
	struct timespec deadline = refl_deadline_after(timeout_ms);
	int result = -1;
	pthread_mutex_lock(&r->lock);
	for (;;) {
		if (condition_holds(r, login, cond, value)) {
			result = 0;
			break;
		}
		// The deadline is absolute, so wakeups for unrelated events do not lengthen the wait.
		if (pthread_cond_timedwait(&r->changed, &r->lock, &deadline) == ETIMEDOUT)
			break;
	}
	pthread_mutex_unlock(&r->lock);
	return result;
}

int refl_client_get(refl_server *r, const char *login, refl_client *out)
{
	pthread_mutex_lock(&r->lock);
	const refl_conn *c = refl_find(r, login);
	if (c) {
		memset(out, 0, sizeof *out);
		out->conn = c->id;
		out->client_id = c->client_id;
		out->authenticated = c->authenticated;
		out->tg = c->tg;
		// The snapshot has room for 32 entries; with 40 monitored, the first 32 are copied and
		// monitored_count says 32.
		for (size_t i = 0; i < c->monitored.size() && i < 32; i++)
			out->monitored[i] = c->monitored[i];
		out->monitored_count = c->monitored.size() < 32 ? c->monitored.size() : 32;
		out->talking = c->talking;
		out->talker_tg = c->talker_tg;
		snprintf(out->callsign, sizeof out->callsign, "%s", c->callsign);
		out->udp_known = c->udp_known;
	}
	pthread_mutex_unlock(&r->lock);
	// The lock is gone, so c may only be compared with NULL here, not followed.
	return c != NULL;
}

int refl_node_info(refl_server *r, const char *login, char *text, size_t capacity)
{
	pthread_mutex_lock(&r->lock);
	const refl_conn *c = refl_find(r, login);
	int found = c && c->has_node_info;
	// The text passes through "%s" because the node chose it and it may contain percent signs.
	if (found && capacity > 0)
		snprintf(text, capacity, "%s", c->node_info.c_str());
	pthread_mutex_unlock(&r->lock);
	return found;
}
