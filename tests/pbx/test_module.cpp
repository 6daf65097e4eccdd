/* A small channel driver for exercising the stand-in host: technology
 * "TEST" whose channels answer when called, echo every voice frame written
 * to them back to the host, and report radio key and un-key as control
 * frames; plus the commands "testmod" and "testevent" (which raises
 * manager events), the manager action TestCount (a list of Count items, for
 * accounts that write the config class; "End: yes" ends the session after
 * it, "Hold: yes" answers only once "testevent release" runs, as a slow
 * action would), and a load counter that shows whether a reload started
 * from fresh static state. Built with the same include
 * point and compile definitions as the real driver.
 *
 * A channel whose address starts with "quiet" echoes nothing: it logs what
 * the host writes, indicates and sends as digits to it, so that two of
 * them can be bridged. Every channel has descriptors in slots 0 and 3 that
 * "testmod poke" makes readable; the read they wake returns a voice frame
 * whose samples are 100 plus the slot. "testmod queue" queues frames as a
 * driver's own thread would.
 *
 * On the HTTP server, /testbody/<how> reads the request's body as a page
 * would and answers what it got as text: "form" its form variables,
 * "json" its JSON, "both" the form and then the JSON (a body is read
 * once), "peer" the client's address, "cookies" the request's cookies in
 * the server's order, "method" the method's name, anything else nothing. */
#include "core/zelk_host.h"

extern "C" {
#include "asterisk/json.h"
#include "asterisk/manager.h"
}

#include <errno.h>

#include <atomic>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Gives the host a channel technology it can load, call and tear down under test. load_module
// registers test_tech and the commands; the host then enters through the callbacks in that table.
// test_request builds a test_pvt, which test_read, test_write, test_indicate and test_hangup get
// back from the channel's private pointer. The same record sits on the pvts list, where commands
// find it by channel name under pvts_lock. Frames reach the host either as the return value of
// test_read or through the channel's queue.
#define TEST_SLOTS 2
// Shares its index with test_pvt.fds: fds[1] serves channel slot 3. Index and slot differ, so code
// has to translate between them.
static const int test_slot[TEST_SLOTS] = { 0, 3 };

// One per channel, reached through its private pointer from test_request until test_hangup frees
// it. Commands may use it only while they hold pvts_lock.
struct test_pvt {
	// The module use this channel holds; while it lasts, a plain unload is refused.
	struct ast_module_user *user;
	int echoed;
	int quiet;
	struct ast_channel *chan;
	// Eventfd descriptors, or -1 where none is open.
	int fds[TEST_SLOTS];
	/* The frame a woken read returns, and its samples. */
	struct ast_frame frame;
	// AST_FRIENDLY_OFFSET counts bytes, so half of it is the room in 16-bit samples before the 160
	// samples of audio.
	int16_t samples[AST_FRIENDLY_OFFSET / 2 + 160];
	/* Under pvts_lock. */
	struct test_pvt *next;
};

/* Written by load_module only: a reload that reused the old library image
 * would show 2. */
static int load_count;
static std::atomic<int> channels_made;
// The reference taken in load_module and dropped in unload_module; test_tech points at the same
// set.
static struct ast_format_cap *test_caps;
/* Every channel's record, so that commands can reach them by name; a
 * record leaves the list before its channel's hangup frees it. */
AST_MUTEX_DEFINE_STATIC(pvts_lock);
static struct test_pvt *pvts;

static struct ast_channel *test_request(const char *type, struct ast_format_cap *cap,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, const char *addr,
		int *cause);
static int test_call(struct ast_channel *chan, const char *addr, int timeout);
static int test_hangup(struct ast_channel *chan);
static struct ast_frame *test_read(struct ast_channel *chan);
static int test_write(struct ast_channel *chan, struct ast_frame *f);
static int test_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen);
static int test_digit_begin(struct ast_channel *chan, char digit);
static int test_digit_end(struct ast_channel *chan, char digit, unsigned int duration);

// The capabilities stay NULL until load_module has allocated the set.
static struct ast_channel_tech test_tech = {
	.type = "TEST",
	.description = "Stand-in host test channel",
	.capabilities = NULL,
	.properties = 0,
	.requester = test_request,
	.send_digit_begin = test_digit_begin,
	.send_digit_end = test_digit_end,
	.call = test_call,
	.hangup = test_hangup,
	.read = test_read,
	.write = test_write,
	.indicate = test_indicate,
};

// Accepts a half-built record: entries still at -1 are skipped, so test_request can call it as
// soon as it has filled fds with -1.
static void free_pvt(struct test_pvt *p)
{
	for (int i = 0; i < TEST_SLOTS; i++)
		if (p->fds[i] >= 0)
			close(p->fds[i]);
	ast_free(p);
}

static struct ast_channel *test_request(const char *type, struct ast_format_cap *cap,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, const char *addr,
		int *cause)
{
	(void)type;
	(void)cause;
	// test_caps holds signed linear only, so a request that cannot be met with it is refused
	// before a record exists.
	if (!ast_format_cap_iscompatible(cap, test_caps)) {
		struct ast_str *names = ast_str_create(AST_FORMAT_CAP_NAMES_LEN);
		ast_log(LOG_NOTICE, "TEST: refused formats %s\n", names ? ast_format_cap_get_names(cap, &names) : "");
		ast_free(names);
		return NULL;
	}
	if (!strcmp(addr, "fail")) {
		ast_log(LOG_WARNING, "TEST/%s: refusing as asked\n", addr);
		return NULL;
	}
	struct test_pvt *p = (struct test_pvt *)ast_calloc(1, sizeof(*p));
	if (!p)
		return NULL;
	p->quiet = !strncmp(addr, "quiet", 5);
	// The zeros from calloc would pass for descriptor 0. If the first eventfd failed, free_pvt
	// would then close descriptor 0 on behalf of the second entry.
	for (int i = 0; i < TEST_SLOTS; i++)
		p->fds[i] = -1;
	for (int i = 0; i < TEST_SLOTS; i++) {
		// Non-blocking, so that a test_read with no poke pending returns at once instead of
		// stalling its caller.
		if ((p->fds[i] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) {
			free_pvt(p);
			return NULL;
		}
	}
	struct ast_channel *chan = ast_channel_alloc(1, AST_STATE_DOWN, NULL, NULL, "", "s", "default", assignedids,
			requestor, AST_AMA_NONE, "TEST/%s", addr);
	if (!chan) {
		free_pvt(p);
		return NULL;
	}
	p->chan = chan;
	for (int i = 0; i < TEST_SLOTS; i++)
		ast_channel_set_fd(chan, test_slot[i], p->fds[i]);
	ast_channel_tech_set(chan, &test_tech);
	ast_channel_nativeformats_set(chan, test_caps);
	ast_channel_set_rawreadformat(chan, ast_format_slin);
	ast_channel_set_rawwriteformat(chan, ast_format_slin);
	ast_channel_set_readformat(chan, ast_format_slin);
	ast_channel_set_writeformat(chan, ast_format_slin);
	ast_channel_tech_pvt_set(chan, p);
	// ast_channel_alloc hands the channel over locked; descriptors, formats and the private
	// pointer are all in place before others can take the lock.
	ast_channel_unlock(chan);
	p->user = ast_module_user_add(chan);
	// The record is listed once it is complete, since a command may pick it up as soon as the lock
	// is free.
	ast_mutex_lock(&pvts_lock);
	p->next = pvts;
	pvts = p;
	ast_mutex_unlock(&pvts_lock);
	channels_made++;
	ast_verb(3, "TEST/%s: channel made\n", addr);
	return chan;
}

// Ignores the timeout, because the answer is queued as a control frame before this returns and
// nothing is left to wait for.
static int test_call(struct ast_channel *chan, const char *addr, int timeout)
{
	(void)timeout;
	ast_setstate(chan, AST_STATE_UP);
	/* "noanswer" leaves the answer out, to show that the state alone is
	 * not an answer to the host. */
	if (strcmp(addr, "noanswer"))
		ast_queue_control(chan, AST_CONTROL_ANSWER);
	return 0;
}

// Takes the record off the list first, so that no command can find it, and only then gives up the
// module use, the descriptors and the memory.
static int test_hangup(struct ast_channel *chan)
{
	struct test_pvt *p = (struct test_pvt *)ast_channel_tech_pvt(chan);
	ast_verb(3, "%s: hung up after %d echoes\n", ast_channel_name(chan), p->echoed);
	ast_mutex_lock(&pvts_lock);
	// at holds the address of the link that leads to a record, so the head and a later record are
	// unlinked in the same way.
	for (struct test_pvt **at = &pvts; *at; at = &(*at)->next) {
		if (*at == p) {
			*at = p->next;
			break;
		}
	}
	ast_mutex_unlock(&pvts_lock);
	ast_module_user_remove(p->user);
	// The channel must forget the descriptors before free_pvt closes them, or the host could go on
	// polling numbers that are closed or already reused.
	for (int i = 0; i < TEST_SLOTS; i++)
		ast_channel_set_fd(chan, test_slot[i], -1);
	free_pvt(p);
	ast_channel_tech_pvt_set(chan, NULL);
	return 0;
}

static struct ast_frame *test_read(struct ast_channel *chan)
{
	struct test_pvt *p = (struct test_pvt *)ast_channel_tech_pvt(chan);
	// The slot that woke the host; one that is not in test_slot falls through to the null frame.
	int slot = ast_channel_fdno(chan);
	for (int i = 0; i < TEST_SLOTS; i++) {
		if (test_slot[i] != slot)
			continue;
		uint64_t count;
		// Reading an eventfd returns its count and sets it back to 0, so three pokes before one
		// read give a single frame. With no poke pending the read fails and the null frame is
		// returned.
		if (read(p->fds[i], &count, sizeof(count)) < 0)
			return &ast_null_frame;
		ast_verb(3, "%s: read on descriptor %d\n", ast_channel_name(chan), slot);
		int16_t *samples = p->samples + AST_FRIENDLY_OFFSET / 2;
		for (int n = 0; n < 160; n++)
			samples[n] = (int16_t)(100 + slot);
		// The frame is part of the record, so it stays valid after the return, until the next read
		// overwrites it or hangup frees it.
		memset(&p->frame, 0, sizeof(p->frame));
		p->frame.frametype = AST_FRAME_VOICE;
		p->frame.subclass.format = ast_format_slin;
		// 160 samples of two bytes each, which is 20 ms at 8 kHz.
		p->frame.datalen = 320;
		p->frame.samples = 160;
		p->frame.offset = AST_FRIENDLY_OFFSET;
		p->frame.data.ptr = samples;
		p->frame.src = "test_read";
		return &p->frame;
	}
	return &ast_null_frame;
}

static int test_write(struct ast_channel *chan, struct ast_frame *f)
{
	struct test_pvt *p = (struct test_pvt *)ast_channel_tech_pvt(chan);
	if (f->frametype != AST_FRAME_VOICE)
		return 0;
	if (p->quiet) {
		// A frame too short to hold one sample is logged with 0 instead of reading past its data.
		ast_verb(3, "%s: voice of %d bytes, first sample %d\n", ast_channel_name(chan), f->datalen,
				f->datalen >= 2 ? *(const int16_t *)f->data.ptr : 0);
		return 0;
	}
	// The frame belongs to the caller, so src is changed on a duplicate. Freeing that right after
	// queueing relies on ast_queue_frame keeping a copy of its own.
	struct ast_frame *copy = ast_frdup(f);
	if (!copy)
		return -1;
	copy->src = "test_write";
	ast_queue_frame(chan, copy);
	ast_frfree(copy);
	p->echoed++;
	return 0;
}

static int test_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen)
{
	struct test_pvt *p = (struct test_pvt *)ast_channel_tech_pvt(chan);
	(void)data;
	(void)datalen;
	// Tested before quiet, so this condition is refused on both kinds of channel and never logged
	// here.
	if (condition == AST_CONTROL_HANGUP)
		return -1;
	if (p->quiet)
		ast_verb(3, "%s: indicated %d\n", ast_channel_name(chan), condition);
	else if (condition == AST_CONTROL_RADIO_KEY || condition == AST_CONTROL_RADIO_UNKEY)
		ast_queue_control(chan, (enum ast_control_frame_type)condition);
	return 0;
}

static int test_digit_begin(struct ast_channel *chan, char digit)
{
	ast_verb(3, "%s: digit %c begins\n", ast_channel_name(chan), digit);
	return 0;
}

static int test_digit_end(struct ast_channel *chan, char digit, unsigned int duration)
{
	ast_verb(3, "%s: digit %c ends after %u ms\n", ast_channel_name(chan), digit, duration);
	return 0;
}

/* Queues what "testmod queue" names on p's channel; -1 for a bad word. */
static int queue_named(struct test_pvt *p, int argc, const char *const *argv)
{
	// Frame and samples live on the stack, which again relies on the queue taking a copy before
	// this function returns.
	struct ast_frame f;
	int16_t buf[AST_FRIENDLY_OFFSET / 2 + 160];
	memset(&f, 0, sizeof(f));
	// argv starts at the word testmod: in "testmod queue TEST/a voice 500" the channel is argv[2],
	// the verb argv[3] and the sample argv[4], five words in all.
	if (argc == 5 && !strcmp(argv[3], "voice")) {
		for (int i = 0; i < 160; i++)
			buf[AST_FRIENDLY_OFFSET / 2 + i] = (int16_t)atoi(argv[4]);
		f.frametype = AST_FRAME_VOICE;
		f.subclass.format = ast_format_slin;
		f.datalen = 320;
		f.samples = 160;
		f.offset = AST_FRIENDLY_OFFSET;
		f.data.ptr = buf + AST_FRIENDLY_OFFSET / 2;
		return ast_queue_frame(p->chan, &f);
	}
	if (argc == 4 && !strcmp(argv[3], "key"))
		return ast_queue_control(p->chan, AST_CONTROL_RADIO_KEY);
	if (argc == 4 && !strcmp(argv[3], "unkey"))
		return ast_queue_control(p->chan, AST_CONTROL_RADIO_UNKEY);
	if (argc == 4 && !strcmp(argv[3], "hangup"))
		return ast_queue_hangup(p->chan);
	// Only the first character of the digit word is used, and an empty word is refused. "dtmf 5
	// 80" queues a begin frame for 5 and then an end frame for 5 with a length of 80.
	if (argc == 6 && !strcmp(argv[3], "dtmf") && argv[4][0]) {
		f.frametype = AST_FRAME_DTMF_BEGIN;
		f.subclass.integer = argv[4][0];
		ast_queue_frame(p->chan, &f);
		f.frametype = AST_FRAME_DTMF_END;
		f.len = atoi(argv[5]);
		return ast_queue_frame(p->chan, &f);
	}
	return -1;
}

/* Makes p's descriptor in slot readable; -1 for a slot it has not. */
static int poke(struct test_pvt *p, int slot)
{
	// An eventfd takes an eight-byte integer and adds it to its count; any count above 0 makes it
	// readable.
	uint64_t one = 1;
	for (int i = 0; i < TEST_SLOTS; i++)
		if (test_slot[i] == slot)
			return write(p->fds[i], &one, sizeof(one)) == sizeof(one) ? 0 : -1;
	return -1;
}

// The host calls a handler with CLI_INIT to have command and usage filled in, with CLI_GENERATE
// for completion, and otherwise to run the command.
static char *handle_testmod(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	static const char *const verbs[] = { "loads", "fail", "conf", NULL };

	switch (cmd) {
	case CLI_INIT:
		e->command = (char *)"testmod";
		e->usage = "Usage: testmod loads|fail|conf <file> <section> <key>\n";
		return NULL;
	case CLI_GENERATE:
		return a->pos == 1 ? ast_cli_complete(a->word, verbs, a->n) : NULL;
	}
	if (a->argc == 2 && !strcmp(a->argv[1], "loads")) {
		ast_cli(a->fd, "loads=%d channels=%d\n", load_count, channels_made.load());
		return CLI_SUCCESS;
	}
	if (a->argc == 2 && !strcmp(a->argv[1], "fail")) {
		ast_cli(a->fd, "failing as asked\n");
		return CLI_FAILURE;
	}
	if (a->argc == 5 && !strcmp(a->argv[1], "conf")) {
		struct ast_flags flags = { 0 };
		struct ast_config *cfg = ast_config_load(a->argv[2], flags);
		// These two results are status markers and not configurations, so they must be neither
		// searched nor destroyed. The missing marker is NULL, which is how the test on cfg picks
		// the word.
		if (cfg == CONFIG_STATUS_FILEMISSING || cfg == CONFIG_STATUS_FILEINVALID) {
			ast_cli(a->fd, "%s\n", cfg ? "invalid" : "missing");
			return CLI_FAILURE;
		}
		const char *v = ast_variable_retrieve(cfg, a->argv[3], a->argv[4]);
		// v points into cfg, so it has to be printed before the destroy.
		ast_cli(a->fd, "%s=%s\n", a->argv[4], v ? v : "(none)");
		ast_config_destroy(cfg);
		return CLI_SUCCESS;
	}
	return CLI_SHOWUSAGE;
}

/* "testmod queue" and "testmod poke": what they do to the named channel. */
static char *on_channel(struct ast_cli_args *a, int poking)
{
	int res = -1, found = 0;
	if (a->argc < 4)
		return CLI_SHOWUSAGE;
	// Held through the action as well as the search: test_hangup needs this lock before it can
	// free the record, so p and its descriptors stay valid meanwhile.
	ast_mutex_lock(&pvts_lock);
	for (struct test_pvt *p = pvts; p && !found; p = p->next) {
		if (strcmp(ast_channel_name(p->chan), a->argv[2]))
			continue;
		found = 1;
		res = poking ? poke(p, atoi(a->argv[3])) : queue_named(p, a->argc, a->argv);
	}
	ast_mutex_unlock(&pvts_lock);
	if (!found)
		ast_cli(a->fd, "%s is not a test channel\n", a->argv[2]);
	// res is still -1 when no name matched, so an unknown channel fails the command too.
	return res ? CLI_FAILURE : CLI_SUCCESS;
}

static char *handle_queue(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	switch (cmd) {
	case CLI_INIT:
		e->command = (char *)"testmod queue";
		e->usage = "Usage: testmod queue <channel> voice <sample>|key|unkey|hangup|dtmf <digit> <ms>\n";
		return NULL;
	case CLI_GENERATE:
		return NULL;
	}
	return on_channel(a, 0);
}

static char *handle_poke(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	switch (cmd) {
	case CLI_INIT:
		e->command = (char *)"testmod poke";
		e->usage = "Usage: testmod poke <channel> <slot>\n";
		return NULL;
	case CLI_GENERATE:
		return NULL;
	}
	return on_channel(a, 1);
}

/* Readable once "testevent release" has run; a held TestCount waits on it. */
static int hold_fd = -1;

static char *handle_testevent(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	switch (cmd) {
	case CLI_INIT:
		e->command = (char *)"testevent";
		e->usage = "Usage: testevent system|call|system,call <name> <count> [<pad bytes>]\n"
			   "       testevent bad\n"
			   "       testevent release\n";
		return NULL;
	case CLI_GENERATE:
		return NULL;
	}
	if (a->argc == 2 && !strcmp(a->argv[1], "bad")) {
		/* What a driver that passes outside text on unchecked would send. */
		manager_event(EVENT_FLAG_CALL, "TestBad", "Callsign: X\r\n\r\nEvent: Injected\r\n");
		return CLI_SUCCESS;
	}
	if (a->argc == 2 && !strcmp(a->argv[1], "release")) {
		uint64_t one = 1;
		ssize_t n = write(hold_fd, &one, sizeof(one));
		ast_cli(a->fd, n == (ssize_t)sizeof(one) ? "released\n" : "not released\n");
		return CLI_SUCCESS;
	}
	if (a->argc != 4 && a->argc != 5)
		return CLI_SHOWUSAGE;
	int category = !strcmp(a->argv[1], "system")         ? EVENT_FLAG_SYSTEM
			: !strcmp(a->argv[1], "call")        ? EVENT_FLAG_CALL
			: !strcmp(a->argv[1], "system,call") ? EVENT_FLAG_SYSTEM | EVENT_FLAG_CALL
							     : 0;
	int count = atoi(a->argv[3]);
	static char padding[4096];
	int pad = a->argc == 5 ? atoi(a->argv[4]) : 0;
	if (!category || count < 1 || pad < 0 || pad > (int)sizeof(padding))
		return CLI_SHOWUSAGE;
	memset(padding, 'x', sizeof(padding));
	for (int i = 1; i <= count; i++)
		manager_event(category, a->argv[2], "Seq: %d\r\nChannel: TEST/%s\r\n%s%.*s%s", i, a->argv[2],
				pad ? "Pad: " : "", pad, padding, pad ? "\r\n" : "");
	ast_cli(a->fd, "raised %d\n", count);
	return CLI_SUCCESS;
}

static int action_count(struct mansession *s, const struct message *m)
{
	const char *id = astman_get_header(m, (char *)"ActionID");
	int count = atoi(astman_get_header(m, (char *)"Count"));

	if (ast_true(astman_get_header(m, (char *)"Hold"))) {
		/* Bounded, so that a test that never releases it still ends. */
		struct pollfd pfd = { hold_fd, POLLIN, 0 };
		uint64_t count;
		if (poll(&pfd, 1, 10000) == 1 && read(hold_fd, &count, sizeof(count)) < 0)
			return 0;
	}
	astman_send_listack(s, m, (char *)"Items will follow", (char *)"start");
	for (int i = 1; i <= count; i++)
		astman_append(s, "Event: TestItem\r\n%s%s%sSeq: %d\r\n\r\n", *id ? "ActionID: " : "", id,
				*id ? "\r\n" : "", i);
	astman_send_list_complete_start(s, m, "TestComplete", count);
	astman_send_list_complete_end(s);
	return ast_true(astman_get_header(m, (char *)"End")) ? -1 : 0;
}

static struct ast_cli_entry test_cli[] = {
	AST_CLI_DEFINE(handle_testmod, "Stand-in host test module"),
	AST_CLI_DEFINE(handle_queue, "Queue a frame on a test channel"),
	AST_CLI_DEFINE(handle_poke, "Wake a test channel's descriptor"),
	AST_CLI_DEFINE(handle_testevent, "Raise manager events"),
};

static void answer_form(struct ast_tcptls_session_instance *ser, struct ast_variable *headers, struct ast_str **out)
{
	struct ast_variable *vars = ast_http_get_post_vars(ser, headers);
	ast_str_append(out, 0, "form errno=%d\n", vars ? 0 : errno);
	for (struct ast_variable *v = vars; v; v = v->next)
		ast_str_append(out, 0, "%s=%s\n", v->name, v->value);
	ast_variables_destroy(vars);
}

static void answer_json(struct ast_tcptls_session_instance *ser, struct ast_variable *headers, struct ast_str **out)
{
	struct ast_json *json = ast_http_get_json(ser, headers);
	char *text = json ? ast_json_dump_string(json) : NULL;
	ast_str_append(out, 0, "json errno=%d %s\n", json ? 0 : errno, text ? text : "(none)");
	ast_json_free(text);
	ast_json_unref(json);
}

static int body_page(struct ast_tcptls_session_instance *ser, const struct ast_http_uri *urih, const char *uri,
		enum ast_http_method method, struct ast_variable *get_params, struct ast_variable *headers)
{
	(void)urih;
	(void)get_params;
	struct ast_str *out = ast_str_create(256);
	struct ast_str *head = ast_str_create(64);
	if (!out || !head) {
		ast_free(out);
		ast_free(head);
		return -1;
	}
	if (!strcmp(uri, "form") || !strcmp(uri, "both"))
		answer_form(ser, headers, &out);
	if (!strcmp(uri, "json") || !strcmp(uri, "both"))
		answer_json(ser, headers, &out);
	if (!strcmp(uri, "peer"))
		ast_str_append(&out, 0, "%s\n", ast_sockaddr_stringify_addr(&ser->remote_address));
	if (!strcmp(uri, "method"))
		ast_str_append(&out, 0, "%s\n", ast_get_http_method(method));
	if (!strcmp(uri, "cookies")) {
		struct ast_variable *cookies = ast_http_get_cookies(headers);
		for (struct ast_variable *c = cookies; c; c = c->next)
			ast_str_append(&out, 0, "%s=%s\n", c->name, c->value);
		ast_variables_destroy(cookies);
	}
	ast_str_set(&head, 0, "Content-Type: text/plain\r\n");
	ast_http_send(ser, method, 200, "OK", head, out, 0, 0);
	return 0;
}

static struct ast_http_uri body_uri = {
	.entry = { NULL },
	.description = "test module body reader",
	.uri = "testbody",
	.prefix = NULL,
	.callback = body_page,
	.has_subtree = 1,
	.mallocd = 0,
	.dmallocd = 0,
	.no_decode_uri = 0,
	.data = NULL,
	.key = __FILE__,
};

static int unload_module(void)
{
	ast_http_uri_unlink(&body_uri);
	ast_cli_unregister_multiple(test_cli, (int)(sizeof(test_cli) / sizeof(test_cli[0])));
	ast_manager_unregister("TestCount");
	close(hold_fd);
	hold_fd = -1;
	ast_channel_unregister(&test_tech);
	ao2_cleanup(test_caps);
	test_caps = NULL;
	test_tech.capabilities = NULL;
	return 0;
}

static enum ast_module_load_result load_module(void)
{
	load_count++;
	test_caps = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	if (!test_caps)
		return AST_MODULE_LOAD_DECLINE;
	ast_format_cap_append(test_caps, ast_format_slin, 0);
	test_tech.capabilities = test_caps;
	hold_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (hold_fd < 0 || ast_channel_register(&test_tech)) {
		if (hold_fd >= 0)
			close(hold_fd);
		hold_fd = -1;
		ao2_ref(test_caps, -1);
		test_caps = NULL;
		return AST_MODULE_LOAD_DECLINE;
	}
	ast_cli_register_multiple(test_cli, (int)(sizeof(test_cli) / sizeof(test_cli[0])));
	ast_manager_register_xml("TestCount", EVENT_FLAG_CONFIG, action_count);
	ast_http_uri_link(&body_uri);
	ast_verb(2, "TEST: loaded (load %d)\n", load_count);
	return AST_MODULE_LOAD_SUCCESS;
}

// The NULL after the load and unload functions is the reload handler: the module has none.
AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_LOAD_ORDER, "Stand-in host test module", load_module, unload_module, NULL,
		AST_MODPRI_DEFAULT, AST_MODULE_SUPPORT_EXTENDED);
