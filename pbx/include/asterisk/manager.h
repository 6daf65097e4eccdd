/* The manager interface: a TCP service on which logged-in clients read
 * events, blocks of "Key: value" lines ended by an empty line. A module
 * raises an event with manager_event; the host delivers it to every
 * session whose read classes include all of the event's classes. */
#ifndef ASTERISK_MANAGER_H
#define ASTERISK_MANAGER_H

#include "asterisk/utils.h"

struct ast_channel;
struct ast_module;

#define DEFAULT_MANAGER_PORT 5038
/* Version in the banner that greets every connection. */
#define AMI_VERSION "9.0.0"

/* Event classes, also the read and write permissions of manager users. */
#define EVENT_FLAG_SYSTEM (1 << 0)
#define EVENT_FLAG_CALL (1 << 1)
#define EVENT_FLAG_LOG (1 << 2)
#define EVENT_FLAG_VERBOSE (1 << 3)
#define EVENT_FLAG_COMMAND (1 << 4)
#define EVENT_FLAG_AGENT (1 << 5)
#define EVENT_FLAG_USER (1 << 6)
#define EVENT_FLAG_CONFIG (1 << 7)
#define EVENT_FLAG_DTMF (1 << 8)
#define EVENT_FLAG_REPORTING (1 << 9)
#define EVENT_FLAG_CDR (1 << 10)
#define EVENT_FLAG_DIALPLAN (1 << 11)
#define EVENT_FLAG_ORIGINATE (1 << 12)
#define EVENT_FLAG_AGI (1 << 13)
#define EVENT_FLAG_HOOKRESPONSE (1 << 14)
#define EVENT_FLAG_CC (1 << 15)
#define EVENT_FLAG_AOC (1 << 16)
#define EVENT_FLAG_TEST (1 << 17)
#define EVENT_FLAG_SECURITY (1 << 18)
#define EVENT_FLAG_MESSAGE (1 << 30)

/* 1 when manager.conf enabled the interface, else 0. */
int ast_manager_check_enabled(void);

/* Sends one event of the given classes named event; contents is a printf
 * format for its "Key: value\r\n" lines (the host adds the Event and
 * Privilege lines and the closing empty line). The channels are those the
 * event concerns. Never blocks on a client. Returns 0. */
int __ast_manager_event_multichan(int category, const char *event, int chancount, struct ast_channel **chans,
		const char *file, int line, const char *func, const char *contents, ...)
		__attribute__((format(printf, 8, 9)));

/* Most header lines of one request. */
#define AST_MAX_MANHEADERS 128

/* One client's session, as an action's handler sees it: only the host
 * reads or writes it, through the astman_ calls. */
struct mansession;

/* One request: its "Key: value" lines as the client sent them. */
struct message {
	unsigned int hdrcount;
	const char *headers[AST_MAX_MANHEADERS];
};

/* Registers an action that clients run with "Action: <action>"; a client
 * may run it when its account's write classes share one with authority
 * (or authority is 0). The handler answers through the astman_ calls and
 * returns 0, or -1 to end the session after its answer. -1 when the
 * action exists already or memory ran out. */
int ast_manager_register2(const char *action, int authority, int (*func)(struct mansession *s, const struct message *m),
		struct ast_module *module, const char *synopsis, const char *description);

#define ast_manager_register_xml(action, authority, func) \
	ast_manager_register2(action, authority, func, AST_MODULE_SELF, NULL, NULL)

/* Removes an action, once no handler of it runs any more; -1 when there
 * is no such action. */
int ast_manager_unregister(const char *action);

/* The value of the request's first header named var (any letter case),
 * with leading blanks skipped; "" when there is none. */
const char *astman_get_header(const struct message *m, char *var);

/* Appends text to the handler's answer, sent once the handler returns. */
void astman_append(struct mansession *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* "Response: <resp>", the request's ActionID and "Message: <msg>" when msg
 * is not null, as one block. */
void astman_send_response(struct mansession *s, const struct message *m, char *resp, char *msg);
void astman_send_error(struct mansession *s, const struct message *m, char *error);
void astman_send_ack(struct mansession *s, const struct message *m, char *msg);

/* Starts the answer of a list action: Success, the ActionID, "EventList:
 * <listflag>" and the message. */
void astman_send_listack(struct mansession *s, const struct message *m, char *msg, char *listflag);
/* Opens the event that ends a list: "Event: <event_name>", the ActionID,
 * "EventList: Complete" and "ListItems: <count>"; the handler may append
 * lines of its own before astman_send_list_complete_end closes it. */
void astman_send_list_complete_start(struct mansession *s, const struct message *m, const char *event_name, int count);
void astman_send_list_complete_end(struct mansession *s);

#define manager_event(category, event, contents, ...) \
	__ast_manager_event_multichan(                \
			category, event, 0, NULL, __FILE__, __LINE__, __PRETTY_FUNCTION__, contents, ##__VA_ARGS__)

#define ast_manager_event(chan, category, event, contents, ...)                                                    \
	do {                                                                                                       \
		struct ast_channel *_chans[] = {                                                                   \
			chan,                                                                                      \
		};                                                                                                 \
		__ast_manager_event_multichan(category, event, 1, _chans, __FILE__, __LINE__, __PRETTY_FUNCTION__, \
				contents, ##__VA_ARGS__);                                                          \
	} while (0)

#define ast_manager_event_multichan(category, event, nchans, chans, contents, ...)                             \
	__ast_manager_event_multichan(category, event, nchans, chans, __FILE__, __LINE__, __PRETTY_FUNCTION__, \
			contents, ##__VA_ARGS__)

#endif
