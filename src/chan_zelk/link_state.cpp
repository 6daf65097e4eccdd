/* A link's ZelkLink events. The worker reports; the remote talker state it
 * clears is shared under tcp_lock. */
#include "link_state.h"
#include "remote_talker.h"

void zelk_link_state_up(zelk_pvt *p)
{
	p->link_reported = ZELK_LINK_CONNECTED;
	zelk_event_link(p, ZELK_LINK_CONNECTED);
	zelk_events_flush();
}

void zelk_link_state_down(zelk_pvt *p, enum zelk_link_state why)
{
	/* Both end the link by shutting its socket, which the worker sees as
	 * any other loss. */
	if (!p->running)
		why = ZELK_DOWN_HANGUP;
	else if (p->oper_down)
		why = ZELK_DOWN_OPERATOR;

	ast_mutex_lock(&p->tcp_lock);
	zelk_remote_talker_end_locked(p);
	if (p->link_reported != why) {
		p->link_reported = why;
		zelk_event_link(p, why);
	}
	ast_mutex_unlock(&p->tcp_lock);
	zelk_events_flush();
}
