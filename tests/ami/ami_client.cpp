/*
 * Talks to a manager over a loopback TCP socket. Received bytes collect in one input string, whole
 * blocks are cut from it into a queue of responses or a queue of events, and the waiting functions
 * take their results from those queues. ami_open has to come first, since it resets this state and
 * removes the banner, which would otherwise become part of the first block. Reads are bounded by
 * deadlines, and blocks that one call passes over stay queued for later calls.
 */
#include "ami_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// The monotonic clock keeps deadlines right when the system time is changed.
static int64_t now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Never negative, because poll takes a negative timeout as a wait without end.
static int left_ms(int64_t deadline)
{
	int64_t left = deadline - now_ms();
	return left > 0 ? (int)left : 0;
}

static ami_block parse_block(const std::string &raw)
{
	ami_block b;
	b.raw = raw;
	b.well_formed = true;
	// The caller cut off the last line's CRLF; putting it back lets every find below succeed. An
	// empty block becomes one empty line, which is marked as malformed.
	std::string text = raw + "\r\n";
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find("\r\n", pos);
		std::string line = text.substr(pos, end - pos);
		pos = end + 2;
		size_t colon = line.find(':');
		// Refuses an empty key, a missing colon, a lone CR or LF, and a space before the colon.
		// With no space in the line, find gives npos, which is never below colon.
		if (colon == 0 || colon == std::string::npos || line.find_first_of("\r\n") != std::string::npos ||
				line.find(' ') < colon)
			b.well_formed = false;
		if (colon == std::string::npos) {
			// Kept as a key with an empty value, so a test can still see the stray line.
			b.fields.push_back({ line, "" });
			continue;
		}
		// For "Event: Foo" the colon is at 5 and v is 7, so the value is "Foo".
		size_t v = line.find_first_not_of(" \t", colon + 1);
		b.fields.push_back({ line.substr(0, colon), v == std::string::npos ? "" : line.substr(v) });
	}
	return b;
}

/* Moves every whole block of the input to its queue. */
static void split_blocks(ami_client *c)
{
	size_t end;
	while ((end = c->in.find("\r\n\r\n")) != std::string::npos) {
		ami_block b = parse_block(c->in.substr(0, end));
		// Drops the block and its four end bytes; an incomplete tail stays for the next read.
		c->in.erase(0, end + 4);
		if (!b.fields.empty() && !strcasecmp(b.fields[0].first.c_str(), "Response"))
			c->responses.push_back(b);
		else
			c->events.push_back(b);
	}
}

/* Waits up to timeout_ms for input and reads it; false once closed. */
static bool read_some(ami_client *c, int timeout_ms)
{
	if (c->closed || c->fd < 0)
		return false;
	struct pollfd p = { c->fd, POLLIN, 0 };
	// A timeout is not a close, so the result is still true and callers watch their own deadline.
	if (poll(&p, 1, timeout_ms) <= 0)
		return true;
	char buf[65536];
	ssize_t n = recv(c->fd, buf, sizeof(buf), 0);
	// Zero means that the peer shut down, a negative value an error; both end the connection for
	// good.
	if (n <= 0) {
		c->closed = true;
		return false;
	}
	c->in.append(buf, (size_t)n);
	return true;
}

bool ami_open(ami_client *c, uint16_t port, int timeout_ms, int rcvbuf)
{
	c->banner.clear();
	c->in.clear();
	c->events.clear();
	c->responses.clear();
	c->closed = false;
	c->next_id = 1;
	// This overwrites fd, so a client that is still open needs ami_close before it is opened
	// again.
	c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (c->fd < 0)
		return false;
	// Set before connect, because TCP settles its window scaling during the handshake.
	if (rcvbuf > 0)
		setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons(port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(c->fd, (struct sockaddr *)&addr, sizeof(addr)))
		return false;
	// Counted from here, so timeout_ms covers the wait for the banner and not the connect.
	int64_t deadline = now_ms() + timeout_ms;
	bool last = false;
	size_t eol;
	while ((eol = c->in.find("\r\n")) == std::string::npos) {
		if (c->closed || last)
			return false;
		// Once time is up, one more read with a zero timeout and one more search follow, so input
		// that has already arrived is not missed.
		last = !left_ms(deadline);
		read_some(c, left_ms(deadline));
	}
	c->banner = c->in.substr(0, eol);
	c->in.erase(0, eol + 2);
	return true;
}

void ami_close(ami_client *c)
{
	if (c->fd >= 0)
		close(c->fd);
	// Later sends and reads then fail at once, and a second ami_close does nothing.
	c->fd = -1;
}

bool ami_send_raw(ami_client *c, const std::string &bytes)
{
	size_t sent = 0;
	while (c->fd >= 0 && sent < bytes.size()) {
		// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
		// closed connection into an error instead of a SIGPIPE that would end the test.
		ssize_t n = send(c->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
		if (n <= 0)
			return false;
		sent += (size_t)n;
	}
	return c->fd >= 0;
}

bool ami_action(ami_client *c, const char *action, const ami_fields &fields, ami_block *response, int timeout_ms)
{
	// Unique within one connection: "test-1", then "test-2", so a late answer to an earlier action
	// is not taken for this one.
	std::string id = "test-" + std::to_string(c->next_id++);
	std::string text = std::string("Action: ") + action + "\r\nActionID: " + id + "\r\n";
	for (const auto &f : fields)
		text += f.first + ": " + f.second + "\r\n";
	if (!ami_send_raw(c, text + "\r\n"))
		return false;
	int64_t deadline = now_ms() + timeout_ms;
	bool last = false;
	for (;;) {
		split_blocks(c);
		for (auto it = c->responses.begin(); it != c->responses.end(); ++it) {
			if (ami_get(&*it, "ActionID") != id)
				continue;
			if (response)
				*response = *it;
			// The erase invalidates the iterator, so the copy is made before it and the loop is
			// left right after.
			c->responses.erase(it);
			return true;
		}
		if (c->closed || last)
			return false;
		last = !left_ms(deadline);
		read_some(c, left_ms(deadline));
	}
}

bool ami_login(ami_client *c, const char *user, const char *secret, int timeout_ms, const char *events,
		ami_block *response)
{
	ami_fields fields = { { "Username", user }, { "Secret", secret } };
	if (events)
		fields.push_back({ "Events", events });
	ami_block r;
	bool answered = ami_action(c, "Login", fields, &r, timeout_ms);
	if (response)
		*response = r;
	return answered && ami_get(&r, "Response") == "Success";
}

void ami_pump(ami_client *c, int timeout_ms)
{
	int64_t deadline = now_ms() + timeout_ms;
	// Keeps reading until the time is up even when input has come; only a close ends it sooner.
	do
		read_some(c, left_ms(deadline));
	while (!c->closed && left_ms(deadline));
	split_blocks(c);
}

bool ami_next_event(ami_client *c, const char *name, ami_block *event, int timeout_ms)
{
	int64_t deadline = now_ms() + timeout_ms;
	bool last = false;
	for (;;) {
		split_blocks(c);
		for (auto it = c->events.begin(); it != c->events.end(); ++it) {
			// The field's key matches in any letter case, but the event name must match exactly.
			if (name && ami_get(&*it, "Event") != name)
				continue;
			if (event)
				*event = *it;
			c->events.erase(it);
			return true;
		}
		if (c->closed || last)
			return false;
		last = !left_ms(deadline);
		read_some(c, left_ms(deadline));
	}
}

bool ami_next_response(ami_client *c, ami_block *response, int timeout_ms)
{
	int64_t deadline = now_ms() + timeout_ms;
	bool last = false;
	for (;;) {
		split_blocks(c);
		// Takes any response whatever its ActionID, including one that ami_action stopped waiting
		// for.
		if (!c->responses.empty()) {
			if (response)
				*response = c->responses.front();
			c->responses.pop_front();
			return true;
		}
		if (c->closed || last)
			return false;
		last = !left_ms(deadline);
		read_some(c, left_ms(deadline));
	}
}

bool ami_wait_closed(ami_client *c, int timeout_ms)
{
	int64_t deadline = now_ms() + timeout_ms;
	do
		read_some(c, left_ms(deadline));
	while (!c->closed && left_ms(deadline));
	split_blocks(c);
	return c->closed;
}

// A field with an empty value also gives ""; ami_count tells that from a missing one.
std::string ami_get(const ami_block *b, const char *key)
{
	for (const auto &f : b->fields)
		if (!strcasecmp(f.first.c_str(), key))
			return f.second;
	return "";
}

int ami_count(const ami_block *b, const char *key)
{
	int n = 0;
	for (const auto &f : b->fields)
		n += !strcasecmp(f.first.c_str(), key);
	return n;
}
