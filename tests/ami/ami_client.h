/* A manager-interface client for tests, as a monitoring dashboard would
 * use the interface: TCP to the loopback address, a login, then events
 * read as they come. Everything the manager sends is kept, split into
 * blocks and checked for shape, so that a test can see an injected line or
 * event as well as the events it waits for. One client belongs to one
 * thread; several clients may run side by side. */
#ifndef AMI_CLIENT_H
#define AMI_CLIENT_H

#include <stdint.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> ami_fields;

/* One block the manager sent, an event or a response. */
struct ami_block {
	ami_fields fields; /* each line's key and value (after ": "), in order */
	std::string raw;   /* the block's bytes without the empty line that ends it */
	/* Every line is "Key: value" ended by CRLF, with no other CR or LF. */
	bool well_formed;
};

struct ami_client {
	int fd;
	std::string banner;              /* the greeting line, without CRLF */
	std::string in;                  /* received, not yet a whole block */
	std::deque<ami_block> events;    /* blocks other than responses, not yet taken */
	std::deque<ami_block> responses; /* blocks that start with "Response", not yet taken */
	bool closed;                     /* the manager closed the connection */
	unsigned next_id;
};

/* Connects to 127.0.0.1:port and reads the banner line within timeout_ms.
 * A receive buffer of rcvbuf bytes (0: the system's) makes a slow reader.
 * False when either fails; ami_close is needed either way. */
bool ami_open(ami_client *c, uint16_t port, int timeout_ms, int rcvbuf = 0);
void ami_close(ami_client *c);

/* Sends bytes exactly as given; false when the connection is gone. */
bool ami_send_raw(ami_client *c, const std::string &bytes);
/* Sends "Action: <action>", the fields and an ActionID of its own, and
 * waits for the response that carries that ActionID (stored in response,
 * which may be null). False on timeout or when the manager closed first. */
bool ami_action(ami_client *c, const char *action, const ami_fields &fields, ami_block *response, int timeout_ms);
/* Action Login with Username and Secret (and Events when events is not
 * null); true when the answer is "Response: Success". */
bool ami_login(ami_client *c, const char *user, const char *secret, int timeout_ms, const char *events = nullptr,
		ami_block *response = nullptr);

/* Reads what arrives within timeout_ms (at least one wait for input). */
void ami_pump(ami_client *c, int timeout_ms);
/* Takes the oldest event named name (any block when name is null) from
 * those received, reading more for up to timeout_ms; other events stay
 * queued in order. False when none came. */
bool ami_next_event(ami_client *c, const char *name, ami_block *event, int timeout_ms);
/* Takes the oldest response (reading for up to timeout_ms). */
bool ami_next_response(ami_client *c, ami_block *response, int timeout_ms);
/* True when the manager closes the connection within timeout_ms; blocks
 * arriving meanwhile are kept. */
bool ami_wait_closed(ami_client *c, int timeout_ms);

/* The value of the first field named key (any letter case), "" when the
 * block has none. */
std::string ami_get(const ami_block *b, const char *key);
/* Number of fields named key. */
int ami_count(const ami_block *b, const char *key);

#endif
