/* A small channel driver for exercising the stand-in host: technology
 * "TEST" whose channels answer when called, echo every voice frame written
 * to them back to the host, and report radio key and un-key as control
 * frames; plus the command "testmod", the command "testevent" that raises
 * manager events, and a load counter that shows whether a reload started from fresh static
 * state. Built with the same include point and compile definitions as the
 * real driver. */
#include "zelk_host.h"

extern "C" {
#include "asterisk/manager.h"
}

#include <atomic>

struct test_pvt {
	struct ast_module_user *user;
	int echoed;
};

/* Written by load_module only: a reload that reused the old library image
 * would show 2. */
static int load_count;
static std::atomic<int> channels_made;
static struct ast_format_cap *test_caps;

static struct ast_channel *test_request(const char *type, struct ast_format_cap *cap,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, const char *addr,
		int *cause);
static int test_call(struct ast_channel *chan, const char *addr, int timeout);
static int test_hangup(struct ast_channel *chan);
static struct ast_frame *test_read(struct ast_channel *chan);
static int test_write(struct ast_channel *chan, struct ast_frame *f);
static int test_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen);

static struct ast_channel_tech test_tech = {
	.type = "TEST",
	.description = "Stand-in host test channel",
	.capabilities = NULL,
	.properties = 0,
	.requester = test_request,
	.call = test_call,
	.hangup = test_hangup,
	.read = test_read,
	.write = test_write,
	.indicate = test_indicate,
};

static struct ast_channel *test_request(const char *type, struct ast_format_cap *cap,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, const char *addr,
		int *cause)
{
	(void)type;
	(void)cause;
	if (!ast_format_cap_iscompatible(cap, test_caps)) {
		struct ast_str *names = ast_str_alloca(AST_FORMAT_CAP_NAMES_LEN);
		ast_log(LOG_NOTICE, "TEST: refused formats %s\n", ast_format_cap_get_names(cap, &names));
		return NULL;
	}
	if (!strcmp(addr, "fail")) {
		ast_log(LOG_WARNING, "TEST/%s: refusing as asked\n", addr);
		return NULL;
	}
	struct test_pvt *p = (struct test_pvt *)ast_calloc(1, sizeof(*p));
	if (!p)
		return NULL;
	struct ast_channel *chan = ast_channel_alloc(1, AST_STATE_DOWN, NULL, NULL, "", "s", "default", assignedids,
			requestor, AST_AMA_NONE, "TEST/%s", addr);
	if (!chan) {
		ast_free(p);
		return NULL;
	}
	ast_channel_tech_set(chan, &test_tech);
	ast_channel_nativeformats_set(chan, test_caps);
	ast_channel_set_rawreadformat(chan, ast_format_slin);
	ast_channel_set_rawwriteformat(chan, ast_format_slin);
	ast_channel_set_readformat(chan, ast_format_slin);
	ast_channel_set_writeformat(chan, ast_format_slin);
	ast_channel_tech_pvt_set(chan, p);
	ast_channel_unlock(chan);
	p->user = ast_module_user_add(chan);
	channels_made++;
	ast_verb(3, "TEST/%s: channel made\n", addr);
	return chan;
}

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

static int test_hangup(struct ast_channel *chan)
{
	struct test_pvt *p = (struct test_pvt *)ast_channel_tech_pvt(chan);
	ast_verb(3, "%s: hung up after %d echoes\n", ast_channel_name(chan), p->echoed);
	ast_module_user_remove(p->user);
	ast_free(p);
	ast_channel_tech_pvt_set(chan, NULL);
	return 0;
}

static struct ast_frame *test_read(struct ast_channel *chan)
{
	(void)chan;
	return &ast_null_frame;
}

static int test_write(struct ast_channel *chan, struct ast_frame *f)
{
	struct test_pvt *p = (struct test_pvt *)ast_channel_tech_pvt(chan);
	if (f->frametype != AST_FRAME_VOICE)
		return 0;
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
	(void)data;
	(void)datalen;
	if (condition == AST_CONTROL_HANGUP)
		return -1;
	if (condition == AST_CONTROL_RADIO_KEY || condition == AST_CONTROL_RADIO_UNKEY)
		ast_queue_control(chan, (enum ast_control_frame_type)condition);
	return 0;
}

static char *handle_testmod(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	switch (cmd) {
	case CLI_INIT:
		e->command = "testmod";
		e->usage = "Usage: testmod loads|fail|conf <file> <section> <key>\n";
		return NULL;
	case CLI_GENERATE:
		return NULL;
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
		if (cfg == CONFIG_STATUS_FILEMISSING || cfg == CONFIG_STATUS_FILEINVALID) {
			ast_cli(a->fd, "%s\n", cfg ? "invalid" : "missing");
			return CLI_FAILURE;
		}
		const char *v = ast_variable_retrieve(cfg, a->argv[3], a->argv[4]);
		ast_cli(a->fd, "%s=%s\n", a->argv[4], v ? v : "(none)");
		ast_config_destroy(cfg);
		return CLI_SUCCESS;
	}
	return CLI_SHOWUSAGE;
}

static char *handle_testevent(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	switch (cmd) {
	case CLI_INIT:
		e->command = "testevent";
		e->usage = "Usage: testevent system|call|system,call <name> <count> [<pad bytes>]\n"
			   "       testevent bad\n";
		return NULL;
	case CLI_GENERATE:
		return NULL;
	}
	if (a->argc == 2 && !strcmp(a->argv[1], "bad")) {
		/* What a driver that passes outside text on unchecked would send. */
		manager_event(EVENT_FLAG_CALL, "TestBad", "Callsign: X\r\n\r\nEvent: Injected\r\n");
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

static struct ast_cli_entry test_cli[] = {
	AST_CLI_DEFINE(handle_testmod, "Stand-in host test module"),
	AST_CLI_DEFINE(handle_testevent, "Raise manager events"),
};

static int unload_module(void)
{
	ast_cli_unregister_multiple(test_cli, 2);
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
	if (ast_channel_register(&test_tech)) {
		ao2_ref(test_caps, -1);
		test_caps = NULL;
		return AST_MODULE_LOAD_DECLINE;
	}
	ast_cli_register_multiple(test_cli, 2);
	ast_verb(2, "TEST: loaded (load %d)\n", load_count);
	return AST_MODULE_LOAD_SUCCESS;
}

AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_LOAD_ORDER, "Stand-in host test module",
		.support_level = AST_MODULE_SUPPORT_EXTENDED, .load = load_module, .unload = unload_module,
		.load_pri = AST_MODPRI_DEFAULT, );
