/* The ZelkStatus manager action: a dashboard that connects late, or polls,
 * asks for every link's state and quality and gets them as a list, one
 * ZelkLinkStatus event per channel and a ZelkStatusComplete. */
#ifndef ZELK_STATUS_H
#define ZELK_STATUS_H

/* The class an account must write to run the action: the class of
 * monitoring reports, which a dashboard's account holds without any class
 * that changes calls. */
#define ZELK_STATUS_CLASS EVENT_FLAG_REPORTING

/* Registers and unregisters the action; 0 or -1 (logged). Unregistering
 * waits for an answer being built. */
int zelk_status_register(void);
void zelk_status_unregister(void);

#endif
