/* The dial plan: extensions.conf read at start and on "dialplan reload",
 * and the threads that run it on originated channels. A context is a
 * section; its lines are "exten => <exten>,<priority>,<App>(<args>)" and
 * "same => <priority>,<App>(<args>)", with "n" for the next priority.
 * Applications: Answer, Dial(<TECH/data>[,<seconds>]), Hangup, NoOp and
 * Wait(<seconds>). Names of contexts and extensions match exactly.
 *
 * Each originated channel gets a thread of its own that waits for its
 * answer, runs its extension and drives whatever Dial bridged to it. Lock
 * order: runs_lock before the module lock; dp_lock is taken alone. */
#include <string>
#include <strings.h>
#include <vector>

#include "dialplan/bridge.h"
#include "channels/channels.h"
#include "core/core.h"
#include "dialplan/dialplan.h"
#include "channels/reader.h"

/* An originated channel that does not answer within this is hung up. */
#define ORIGINATE_ANSWER_MS 30000
/* Hangup requests wake threads through the channel's alert; their waits
 * are bounded all the same. */
#define WAKE_MS 200

struct dp_priority {
	int priority;
	std::string app;
	std::string args;
};

struct dp_extension {
	std::string name;
	std::vector<dp_priority> priorities;
};

struct dp_context {
	std::string name;
	std::vector<dp_extension> extensions;
};

static pthread_mutex_t dp_lock = PTHREAD_MUTEX_INITIALIZER;
static std::vector<dp_context> dialplan;

/* A channel the dial plan runs on, and the one its Dial bridged to it. */
struct pbx_run {
	/* Both under runs_lock, each with a reference of its own; the caller
	 * is cleared before its thread releases it. */
	struct ast_channel *caller;
	struct ast_channel *callee;
	std::string context;
	std::string exten;
};

static pthread_mutex_t runs_lock = PTHREAD_MUTEX_INITIALIZER;
/* Signalled whenever a run leaves the list. */
static pthread_cond_t runs_gone = PTHREAD_COND_INITIALIZER;
static std::vector<struct pbx_run *> runs;

static std::string trim(const std::string &s)
{
	size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
	return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

/* "<App>(<args>)" or "<App>". */
static void split_app(const std::string &text, std::string *app, std::string *args)
{
	size_t open = text.find('(');
	if (open == std::string::npos) {
		*app = trim(text);
		args->clear();
		return;
	}
	*app = trim(text.substr(0, open));
	size_t close = text.rfind(')');
	*args = close != std::string::npos && close > open ? text.substr(open + 1, close - open - 1)
							   : text.substr(open + 1);
}

/* Adds one "exten" or "same" line to ctx; last is the extension the
 * previous line added to (null before the first). */
static void add_line(dp_context *ctx, const struct ast_variable *v, std::string *last_exten, int *last_prio)
{
	int same = !strcasecmp(v->name, "same");
	std::string value = v->value;
	std::string exten = *last_exten;
	if (!same) {
		size_t comma = value.find(',');
		if (comma == std::string::npos) {
			ast_log(LOG_WARNING, "Invalid extension at line %d of %s\n", v->lineno, v->file);
			return;
		}
		exten = trim(value.substr(0, comma));
		value = value.substr(comma + 1);
	} else if (exten.empty()) {
		ast_log(LOG_WARNING, "Can't use 'same' without an extension at line %d of %s\n", v->lineno, v->file);
		return;
	}
	size_t comma = value.find(',');
	/* A label after the priority, "n(label)", names it; nothing here
	 * jumps to labels. */
	std::string prio = trim(value.substr(0, comma == std::string::npos ? value.size() : comma));
	prio = prio.substr(0, prio.find('('));
	if (!strcasecmp(prio.c_str(), "hint"))
		return;
	if (exten.empty() || comma == std::string::npos) {
		ast_log(LOG_WARNING, "Invalid extension at line %d of %s\n", v->lineno, v->file);
		return;
	}
	int number;
	if (prio == "n") {
		if (exten != *last_exten) {
			ast_log(LOG_WARNING, "Can't use 'n' for the first priority of '%s' at line %d of %s\n",
					exten.c_str(), v->lineno, v->file);
			return;
		}
		number = *last_prio + 1;
	} else {
		char *end;
		long n = strtol(prio.c_str(), &end, 10);
		if (prio.empty() || *end || n < 1 || n > 100000) {
			ast_log(LOG_WARNING, "Invalid priority '%s' at line %d of %s\n", prio.c_str(), v->lineno,
					v->file);
			return;
		}
		number = (int)n;
	}
	*last_exten = exten;
	*last_prio = number;
	dp_priority p;
	p.priority = number;
	split_app(value.substr(comma + 1), &p.app, &p.args);
	dp_extension *ext = NULL;
	for (dp_extension &e : ctx->extensions)
		if (e.name == exten)
			ext = &e;
	if (!ext) {
		ctx->extensions.push_back(dp_extension{ exten, {} });
		ext = &ctx->extensions.back();
	}
	for (const dp_priority &q : ext->priorities) {
		if (q.priority == number) {
			ast_log(LOG_WARNING, "Unable to register extension '%s' priority %d in '%s', already in use\n",
					exten.c_str(), number, ctx->name.c_str());
			return;
		}
	}
	ext->priorities.push_back(p);
}

/* Reads extensions.conf; a missing file is an empty dial plan. */
static int dialplan_load(void)
{
	struct ast_flags flags = { 0 };
	struct ast_config *cfg = ast_config_load2("extensions.conf", "pbx_config", flags);
	if (cfg == CONFIG_STATUS_FILEINVALID) {
		ast_log(LOG_ERROR, "Unable to parse extensions.conf; the dial plan is unchanged\n");
		return -1;
	}
	std::vector<dp_context> plan;
	for (char *cat = cfg ? ast_category_browse(cfg, NULL) : NULL; cat; cat = ast_category_browse(cfg, cat)) {
		if (!strcasecmp(cat, "general") || !strcasecmp(cat, "globals"))
			continue;
		plan.push_back(dp_context{ cat, {} });
		std::string last_exten;
		int last_prio = 0;
		for (struct ast_variable *v = ast_variable_browse(cfg, cat); v; v = v->next) {
			if (!strcasecmp(v->name, "exten") || !strcasecmp(v->name, "same"))
				add_line(&plan.back(), v, &last_exten, &last_prio);
			else
				ast_log(LOG_WARNING, "'%s' at line %d of %s is not supported by this host; ignored\n",
						v->name, v->lineno, v->file);
		}
	}
	if (cfg)
		ast_config_destroy(cfg);
	pthread_mutex_lock(&dp_lock);
	dialplan.swap(plan);
	pthread_mutex_unlock(&dp_lock);
	return 0;
}

/* Copies the priority out, so that a reload may replace the plan while it
 * runs. 0, or -1 when there is none. */
static int find_priority(const std::string &context, const std::string &exten, int priority, dp_priority *out)
{
	int res = -1;
	pthread_mutex_lock(&dp_lock);
	for (const dp_context &c : dialplan) {
		if (c.name != context)
			continue;
		for (const dp_extension &e : c.extensions) {
			if (e.name != exten)
				continue;
			for (const dp_priority &p : e.priorities) {
				if (p.priority == priority) {
					*out = p;
					res = 0;
				}
			}
		}
	}
	pthread_mutex_unlock(&dp_lock);
	return res;
}

static void free_frames(struct ast_frame *f)
{
	while (f) {
		struct ast_frame *next = f->frame_list.next;
		ast_frfree(f);
		f = next;
	}
}

/* Waits for the originated channel's answer; 0 once answered. */
static int wait_answer(struct pbx_run *run)
{
	struct host_reader reader;
	host_reader_init(&reader, run->caller);
	int64_t until = host_mono_ms() + ORIGINATE_ANSWER_MS;
	int res = 1;
	while (res > 0) {
		if (host_channel_softhangup_requested(run->caller) || host_mono_ms() >= until ||
				host_readers_wait(&reader, 1, WAKE_MS) < 0) {
			res = -1;
			break;
		}
		for (struct ast_frame *f = reader.frames; f && res > 0; f = f->frame_list.next) {
			if (f->frametype != AST_FRAME_CONTROL)
				continue;
			if (f->subclass.integer == AST_CONTROL_ANSWER)
				res = 0;
			else if (f->subclass.integer == AST_CONTROL_BUSY ||
					f->subclass.integer == AST_CONTROL_CONGESTION)
				res = -1;
		}
		host_reader_clear(&reader);
	}
	if (res)
		ast_log(LOG_NOTICE, "Channel %s was never answered.\n", ast_channel_name(run->caller));
	else
		ast_verb(4, "Channel %s was answered.\n", ast_channel_name(run->caller));
	return res;
}

static int app_answer(struct pbx_run *run, const std::string &args)
{
	(void)args;
	return host_channel_answer(run->caller);
}

static int app_noop(struct pbx_run *run, const std::string &args)
{
	(void)run;
	(void)args;
	return 0;
}

static int app_hangup(struct pbx_run *run, const std::string &args)
{
	(void)run;
	(void)args;
	return -1;
}

/* Reads the caller and drops what it sends, for seconds. */
static int app_wait(struct pbx_run *run, const std::string &args)
{
	char *end;
	double seconds = strtod(args.c_str(), &end);
	if (args.empty() || *end || !(seconds >= 0) || seconds > 86400) {
		ast_log(LOG_WARNING, "Wait requires an argument (number of seconds to wait)\n");
		return 0;
	}
	struct host_reader reader;
	host_reader_init(&reader, run->caller);
	int64_t until = host_mono_ms() + (int64_t)(seconds * 1000);
	for (;;) {
		if (host_channel_softhangup_requested(run->caller))
			return -1;
		int64_t left = until - host_mono_ms();
		if (left <= 0)
			return 0;
		if (host_readers_wait(&reader, 1, left < WAKE_MS ? (int)left : WAKE_MS) < 0)
			return -1;
		host_reader_clear(&reader);
	}
}

static void set_callee(struct pbx_run *run, struct ast_channel *callee)
{
	pthread_mutex_lock(&runs_lock);
	run->callee = callee;
	pthread_mutex_unlock(&runs_lock);
}

enum ring_result { RING_ANSWERED, RING_FAILED, RING_CALLER_GONE };

/* Waits for the callee's answer, passing its progress to the caller. */
static enum ring_result ring(struct pbx_run *run, struct ast_channel *callee, int timeout_s)
{
	struct host_reader readers[2];
	host_reader_init(&readers[0], callee);
	host_reader_init(&readers[1], run->caller);
	int64_t until = timeout_s > 0 ? host_mono_ms() + (int64_t)timeout_s * 1000 : INT64_MAX;
	for (;;) {
		if (host_channel_softhangup_requested(run->caller))
			return RING_CALLER_GONE;
		if (host_channel_softhangup_requested(callee)) {
			ast_verb(2, "Everyone is busy/congested at this time (1:0/0/1)\n");
			return RING_FAILED;
		}
		if (host_mono_ms() >= until) {
			ast_verb(3, "Nobody picked up in %d ms\n", timeout_s * 1000);
			return RING_FAILED;
		}
		if (host_readers_wait(readers, 2, WAKE_MS) < 0)
			return RING_FAILED;
		host_reader_clear(&readers[1]);
		struct ast_frame *frames = host_reader_take(&readers[0]);
		enum ring_result res = RING_FAILED;
		int decided = 0;
		for (struct ast_frame *f = frames; f && !decided; f = f->frame_list.next) {
			if (f->frametype != AST_FRAME_CONTROL)
				continue;
			switch (f->subclass.integer) {
			case AST_CONTROL_ANSWER:
				res = RING_ANSWERED;
				decided = 1;
				break;
			case AST_CONTROL_BUSY:
				ast_verb(3, "%s is busy\n", ast_channel_name(callee));
				res = RING_FAILED;
				decided = 1;
				break;
			case AST_CONTROL_CONGESTION:
				ast_verb(3, "%s is circuit-busy\n", ast_channel_name(callee));
				res = RING_FAILED;
				decided = 1;
				break;
			case AST_CONTROL_RINGING:
				ast_verb(3, "%s is ringing\n", ast_channel_name(callee));
				host_channel_tech_indicate(run->caller, AST_CONTROL_RINGING);
				break;
			case AST_CONTROL_PROGRESS:
			case AST_CONTROL_PROCEEDING:
				host_channel_tech_indicate(run->caller, f->subclass.integer);
				break;
			default:
				break;
			}
		}
		free_frames(frames);
		if (decided)
			return res;
	}
}

/* Dial(<TECH/data>[,<seconds>[,<options>]]): calls one channel and, once
 * it answers, bridges it to the caller until either hangs up. The dial
 * plan goes on after the callee's hangup or a failed call, and ends with
 * the caller's. */
static int app_dial(struct pbx_run *run, const std::string &args)
{
	std::vector<std::string> fields;
	size_t from = 0;
	for (size_t comma; (comma = args.find(',', from)) != std::string::npos; from = comma + 1)
		fields.push_back(trim(args.substr(from, comma - from)));
	fields.push_back(trim(args.substr(from)));
	const std::string &target = fields[0];
	if (target.empty() || target.find('/') == std::string::npos) {
		ast_log(LOG_WARNING, "Dial requires an argument (technology/resource)\n");
		return -1;
	}
	if (target.find('&') != std::string::npos) {
		ast_log(LOG_WARNING, "Dial of more than one channel ('%s') is not supported by this host\n",
				target.c_str());
		return 0;
	}
	int timeout_s = fields.size() > 1 ? atoi(fields[1].c_str()) : 0;
	if (fields.size() > 2 && !fields[2].empty())
		ast_log(LOG_WARNING, "Dial options '%s' are not supported by this host; ignored\n", fields[2].c_str());

	char err[256];
	struct ast_channel *callee = host_channel_request(target.c_str(), run->caller, NULL, err, sizeof(err));
	if (!callee) {
		ast_log(LOG_WARNING, "%s\n", err);
		return 0;
	}
	host_channel_mark_dialed(callee);
	set_callee(run, callee);
	int res = 0;
	if (host_channel_tech_call(callee, strchr(target.c_str(), '/') + 1, 0)) {
		ast_log(LOG_WARNING, "Unable to call channel %s\n", target.c_str());
	} else {
		ast_verb(3, "Called %s\n", target.c_str());
		switch (ring(run, callee, timeout_s)) {
		case RING_ANSWERED:
			ast_verb(3, "%s answered %s\n", ast_channel_name(callee), ast_channel_name(run->caller));
			if (host_channel_answer(run->caller) || host_bridge(run->caller, callee) == run->caller)
				res = -1;
			break;
		case RING_CALLER_GONE:
			res = -1;
			break;
		case RING_FAILED:
			break;
		}
	}
	set_callee(run, NULL);
	host_channel_hangup(callee);
	ao2_ref(callee, -1);
	return res;
}

struct dp_app {
	const char *name;
	int (*run)(struct pbx_run *run, const std::string &args);
};

static const dp_app apps[] = {
	{ "Answer", app_answer },
	{ "Dial", app_dial },
	{ "Hangup", app_hangup },
	{ "NoOp", app_noop },
	{ "Wait", app_wait },
};

static void run_extension(struct pbx_run *run)
{
	const char *name = ast_channel_name(run->caller);
	for (int priority = 1; !host_channel_softhangup_requested(run->caller); priority++) {
		dp_priority p;
		if (find_priority(run->context, run->exten, priority, &p)) {
			if (priority == 1)
				ast_log(LOG_WARNING,
						"Channel '%s' sent to invalid extension but no invalid handler: "
						"context,exten,priority=%s,%s,%d\n",
						name, run->context.c_str(), run->exten.c_str(), priority);
			else
				ast_verb(2, "Auto fallthrough, channel '%s' status is 'UNKNOWN'\n", name);
			return;
		}
		const dp_app *app = NULL;
		for (const dp_app &a : apps)
			if (!strcasecmp(a.name, p.app.c_str()))
				app = &a;
		if (!app) {
			ast_log(LOG_WARNING, "No application '%s' for extension (%s, %s, %d)\n", p.app.c_str(),
					run->context.c_str(), run->exten.c_str(), priority);
			return;
		}
		ast_verb(3, "Executing [%s@%s:%d] %s(\"%s\", \"%s\") in new stack\n", run->exten.c_str(),
				run->context.c_str(), priority, app->name, name, p.args.c_str());
		host_channel_set_app(run->caller, (std::string(app->name) + "(" + p.args + ")").c_str());
		if (app->run(run, p.args) < 0) {
			ast_verb(2, "Spawn extension (%s, %s, %d) exited non-zero on '%s'\n", run->context.c_str(),
					run->exten.c_str(), priority, name);
			return;
		}
	}
}

static void *pbx_thread(void *arg)
{
	struct pbx_run *run = (struct pbx_run *)arg;
	if (!wait_answer(run))
		run_extension(run);
	struct ast_channel *caller = run->caller;
	host_channel_hangup(caller);
	pthread_mutex_lock(&runs_lock);
	run->caller = NULL;
	pthread_mutex_unlock(&runs_lock);
	ao2_ref(caller, -1);
	pthread_mutex_lock(&runs_lock);
	for (size_t i = 0; i < runs.size(); i++)
		if (runs[i] == run)
			runs.erase(runs.begin() + (long)i);
	delete run;
	pthread_cond_broadcast(&runs_gone);
	pthread_mutex_unlock(&runs_lock);
	return NULL;
}

int host_originate_exten(const char *dial, const char *where, char *err, size_t errlen)
{
	/* "[exten@][context]": the extension defaults to s, the context to
	 * default. */
	std::string exten = where ? where : "", context;
	size_t at = exten.find('@');
	if (at != std::string::npos) {
		context = exten.substr(at + 1);
		exten.erase(at);
	}
	if (exten.empty())
		exten = "s";
	if (context.empty())
		context = "default";

	struct ast_channel *chan = host_channel_request(dial, NULL, NULL, err, errlen);
	if (!chan)
		return -1;
	ast_channel_lock(chan);
	ast_channel_context_set(chan, context.c_str());
	ast_channel_exten_set(chan, exten.c_str());
	ast_channel_unlock(chan);
	if (host_channel_tech_call(chan, strchr(dial, '/') + 1, ORIGINATE_ANSWER_MS)) {
		snprintf(err, errlen, "Unable to call channel %s", dial);
		host_channel_hangup(chan);
		ao2_ref(chan, -1);
		return -1;
	}
	struct pbx_run *run = new pbx_run();
	run->caller = chan;
	run->context = context;
	run->exten = exten;
	pthread_t thread;
	pthread_mutex_lock(&runs_lock);
	runs.push_back(run);
	int failed = ast_pthread_create_detached_stack(
			&thread, NULL, pbx_thread, run, 0, __FILE__, __FUNCTION__, __LINE__, "pbx_thread");
	if (failed)
		runs.pop_back();
	pthread_mutex_unlock(&runs_lock);
	if (failed) {
		snprintf(err, errlen, "Unable to start the dial plan of %s", dial);
		delete run;
		host_channel_hangup(chan);
		ao2_ref(chan, -1);
		return -1;
	}
	return 0;
}

void host_pbx_hangup_module(struct ast_module *mod)
{
	std::vector<struct pbx_run *> doomed;
	pthread_mutex_lock(&runs_lock);
	for (struct pbx_run *run : runs) {
		/* A run without its caller is already ending: wait for it, since
		 * whose module it used can no longer be told. */
		if (!run->caller) {
			doomed.push_back(run);
			continue;
		}
		if (mod && !host_module_uses_channel(mod, run->caller) &&
				!(run->callee && host_module_uses_channel(mod, run->callee)))
			continue;
		host_channel_softhangup(run->caller);
		if (run->callee)
			host_channel_softhangup(run->callee);
		doomed.push_back(run);
	}
	/* A run's thread leaves the list last of all, so one that is gone has
	 * released every channel. */
	for (;;) {
		size_t left = 0;
		for (struct pbx_run *d : doomed)
			for (struct pbx_run *r : runs)
				left += r == d;
		if (!left)
			break;
		pthread_cond_wait(&runs_gone, &runs_lock);
	}
	pthread_mutex_unlock(&runs_lock);
}

static char *handle_dialplan_reload(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"dialplan reload";
		e->usage = "Usage: dialplan reload\n       Reload extensions.conf without reloading any other\n"
			   "       modules.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 2)
		return CLI_SHOWUSAGE;
	if (dialplan_load())
		return CLI_FAILURE;
	ast_cli(a->fd, "Dialplan reloaded.\n");
	return CLI_SUCCESS;
}

static struct ast_cli_entry dialplan_cli[] = {
	AST_CLI_DEFINE(handle_dialplan_reload, "Reload extensions and *only* extensions"),
};

void host_dialplan_start(void)
{
	dialplan_load();
	__ast_cli_register_multiple(dialplan_cli, 1, NULL);
}

void host_dialplan_stop(void)
{
	host_pbx_hangup_module(NULL);
	ast_cli_unregister_multiple(dialplan_cli, 1);
	pthread_mutex_lock(&dp_lock);
	dialplan.clear();
	pthread_mutex_unlock(&dp_lock);
}
