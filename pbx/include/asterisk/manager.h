/* The manager interface: a TCP service on which logged-in clients read
 * events, blocks of "Key: value" lines ended by an empty line. A module
 * raises an event with manager_event; the host delivers it to every
 * session whose read classes include all of the event's classes. */
#ifndef ASTERISK_MANAGER_H
#define ASTERISK_MANAGER_H

#include "asterisk/utils.h"

struct ast_channel;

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
