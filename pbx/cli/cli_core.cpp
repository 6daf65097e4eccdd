/* The host's own commands: the real host's replies where it has the
 * command, and the stand-in's "host" verbs that tests and the
 * demonstration use to feed, record and key channels and to move the
 * clock. */
#include <ctype.h>
#include <string>
#include <strings.h>
#include <sys/utsname.h>

#include "core/host_api.h"
#include "channels/channels.h"
#include "cli/cli.h"
#include "core/core.h"
#include "dialplan/dialplan.h"

#define HOST_VERSION "20.0.0-pbxhost"

static const char *verbose_text(int level, char *buf, size_t len)
{
	if (!level)
		return "OFF";
	snprintf(buf, len, "%d", level);
	return buf;
}

static int parse_int(const char *s, long *out)
{
	char *end;
	errno = 0;
	long v = strtol(s, &end, 10);
	if (errno || end == s || *end)
		return -1;
	*out = v;
	return 0;
}

static char *handle_show_settings(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"core show settings";
		e->usage = "Usage: core show settings\n       Show core misc settings\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	char pid_file[PATH_MAX + 16];
	snprintf(pid_file, sizeof(pid_file), "%s/asterisk.pid", host_dirs.run_dir);
	ast_cli(a->fd, "\nPBX Core settings\n");
	ast_cli(a->fd, "-----------------\n");
	ast_cli(a->fd, "  %-29.29s%s\n", "Version:", HOST_VERSION);
	ast_cli(a->fd, "  %-29.29s%s\n", "Build Options:", "");
	ast_cli(a->fd, "  %-29.29s%d\n", "Verbosity:", ast_verb_sys_level);
	ast_cli(a->fd, "  %-29.29s%d\n", "Debug level:", 0);
	ast_cli(a->fd, "  %-29.29s%s\n", "System name:", "");
	ast_cli(a->fd, "  %-29.29s%s\n", "Default language:", "en");
	ast_cli(a->fd, "\n* Directories\n");
	ast_cli(a->fd, "  -------------\n");
	ast_cli(a->fd, "  %-29.29s%s\n", "Configuration file:", host_dirs.config_file);
	ast_cli(a->fd, "  %-29.29s%s\n", "Configuration directory:", host_dirs.config_dir);
	ast_cli(a->fd, "  %-29.29s%s\n", "Module directory:", host_dirs.module_dir);
	ast_cli(a->fd, "  %-29.29s%s\n", "Spool directory:", host_dirs.spool_dir);
	ast_cli(a->fd, "  %-29.29s%s\n", "Log directory:", host_dirs.log_dir);
	ast_cli(a->fd, "  %-29.29s%s\n", "Run/Sockets directory:", host_dirs.run_dir);
	ast_cli(a->fd, "  %-29.29s%s\n", "PID file:", pid_file);
	ast_cli(a->fd, "  %-29.29s%s\n", "VarLib directory:", host_dirs.varlib_dir);
	ast_cli(a->fd, "  %-29.29s%s\n", "Data directory:", host_dirs.data_dir);
	ast_cli(a->fd, "\n");
	return CLI_SUCCESS;
}

static char *handle_show_version(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"core show version";
		e->usage = "Usage: core show version\n       Shows version information.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	struct utsname u;
	if (uname(&u))
		memset(&u, 0, sizeof(u));
	ast_cli(a->fd, "Asterisk %s built by pbxhost @ %s on a %s running %s\n", HOST_VERSION, u.nodename, u.machine,
			u.sysname);
	return CLI_SUCCESS;
}

static char *handle_show_help(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"core show help";
		e->usage = "Usage: core show help [topic]\n       When called with a topic as an argument, displays usage\n"
			   "       information on the given command. If called without a\n       topic, it provides a list of commands.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	host_cli_help(a->fd, a->argc - 3, a->argv + 3);
	return CLI_SUCCESS;
}

static char *handle_set_verbose(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"core set verbose";
		e->usage = "Usage: core set verbose <level>\n       Sets level of verbose messages to be displayed.\n"
			   "       0 or off means no messages should be displayed.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 4)
		return CLI_SHOWUSAGE;
	long level;
	if (!strcasecmp(a->argv[3], "off"))
		level = 0;
	else if (parse_int(a->argv[3], &level) || level < 0 || level > 1000)
		return CLI_SHOWUSAGE;
	int old = ast_verb_sys_level;
	pbxhost_set_verbose((int)level);
	char b1[16], b2[16];
	ast_cli(a->fd, "Console verbose was %s and is now %s.\n", verbose_text(old, b1, sizeof(b1)),
			verbose_text((int)level, b2, sizeof(b2)));
	return CLI_SUCCESS;
}

static char *handle_stop(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"core stop";
		e->usage = "Usage: core stop now|gracefully\n       Shuts down a running Asterisk immediately, hanging up all active calls .\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 3 || (strcasecmp(a->argv[2], "now") && strcasecmp(a->argv[2], "gracefully")))
		return CLI_SHOWUSAGE;
	host_request_stop();
	return CLI_SUCCESS;
}

static char *handle_module_load(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"module load";
		e->usage = "Usage: module load <module name>\n       Loads the specified module into Asterisk.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	if (host_module_load(a->argv[2])) {
		ast_cli(a->fd, "Unable to load module %s\n", a->argv[2]);
		return CLI_FAILURE;
	}
	ast_cli(a->fd, "Loaded %s\n", a->argv[2]);
	return CLI_SUCCESS;
}

static char *handle_module_unload(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"module unload";
		e->usage = "Usage: module unload [-f|-h] <module_1> [<module_2> ... ]\n"
			   "       Unloads the specified module from Asterisk. The -f\n"
			   "       option causes the module to be unloaded even if it is\n"
			   "       in use (may cause a crash) and the -h module causes the\n"
			   "       module to be unloaded even if the module says it cannot, \n"
			   "       which almost always will cause a crash.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	int x = 2, force = 0;
	if (a->argc > x && (!strcmp(a->argv[x], "-f") || !strcmp(a->argv[x], "-h"))) {
		force = 1;
		x++;
	}
	if (a->argc <= x)
		return CLI_SHOWUSAGE;
	for (; x < a->argc; x++) {
		if (host_module_unload(a->argv[x], force)) {
			ast_cli(a->fd, "Unable to unload resource %s\n", a->argv[x]);
			return CLI_FAILURE;
		}
		ast_cli(a->fd, "Unloaded %s\n", a->argv[x]);
	}
	return CLI_SUCCESS;
}

static char *handle_module_show(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"module show";
		e->usage = "Usage: module show [like keyword]\n       Shows Asterisk modules currently in use, and usage statistics.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc == 2)
		host_module_show(a->fd, NULL);
	else if (a->argc == 4 && !strcasecmp(a->argv[2], "like"))
		host_module_show(a->fd, a->argv[3]);
	else
		return CLI_SHOWUSAGE;
	return CLI_SUCCESS;
}

static char *handle_show_channels(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"core show channels";
		e->usage = "Usage: core show channels\n       Lists currently defined channels and some information about them.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	host_channel_show(a->fd);
	return CLI_SUCCESS;
}

static char *handle_originate(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"channel originate";
		e->usage = "Usage: channel originate <tech/data> [application <appname> [appdata]]\n"
			   "       Requests and calls a channel, whose audio is then played\n"
			   "       by the host's media endpoint (see 'host media').\n"
			   "       channel originate <tech/data> extension [exten@][context]\n"
			   "       Requests and calls a channel and, once it answers, runs the\n"
			   "       dial plan of extensions.conf at that extension on it.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc < 3)
		return CLI_SHOWUSAGE;
	char err[256];
	if (a->argc > 3 && !strcasecmp(a->argv[3], "extension")) {
		if (a->argc > 5)
			return CLI_SHOWUSAGE;
		if (host_originate_exten(a->argv[2], a->argc == 5 ? a->argv[4] : NULL, err, sizeof(err))) {
			ast_cli(a->fd, "%s\n", err);
			return CLI_FAILURE;
		}
		return CLI_SUCCESS;
	}
	struct pbxhost_chan *call = host_call_start(a->argv[2], PBXHOST_AUTO, 0, NULL, err, sizeof(err));
	if (!call) {
		ast_cli(a->fd, "%s\n", err);
		return CLI_FAILURE;
	}
	return CLI_SUCCESS;
}

static char *handle_request_hangup(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"channel request hangup";
		e->usage = "Usage: channel request hangup <channel>|<all>\n"
			   "       Request that a channel be hung up. The hangup takes effect\n"
			   "       the next time the driver reads or writes from the channel.\n"
			   "       If 'all' is specified instead of a channel name, all channels\n"
			   "       will see the hangup request.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 4)
		return CLI_SHOWUSAGE;
	if (!strcasecmp(a->argv[3], "all")) {
		int count = 0;
		struct ast_channel **list = host_channel_list(&count);
		for (int i = 0; i < count; i++) {
			ast_cli(a->fd, "Requested Hangup on channel '%s'\n", ast_channel_name(list[i]));
			host_channel_softhangup(list[i]);
			ao2_ref(list[i], -1);
		}
		free(list);
		return CLI_SUCCESS;
	}
	struct ast_channel *chan = host_channel_find(a->argv[3]);
	if (!chan) {
		ast_cli(a->fd, "%s is not a known channel\n", a->argv[3]);
		return CLI_SUCCESS;
	}
	ast_cli(a->fd, "Requested Hangup on channel '%s'\n", ast_channel_name(chan));
	host_channel_softhangup(chan);
	ao2_ref(chan, -1);
	return CLI_SUCCESS;
}

/* The call driving the named channel, or null after telling the console. */
static struct pbxhost_chan *find_call(int fd, const char *name)
{
	struct pbxhost_chan *call = host_call_find(name);
	if (!call)
		ast_cli(fd, "%s is not a known channel\n", name);
	return call;
}

static int check_path(int fd, const char *path)
{
	if (path[0] == '/')
		return 0;
	ast_cli(fd, "Path must be absolute: %s\n", path);
	return -1;
}

static char *handle_media_source(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"host media source";
		e->usage = "Usage: host media source <channel> silence|tone <hz> [<dBFS>]|wav <file>\n"
			   "       Sets the audio the host writes to an originated channel once\n"
			   "       it is answered. WAV files must be 16-bit mono 8000 Hz PCM;\n"
			   "       silence follows their end.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc < 5)
		return CLI_SHOWUSAGE;
	const char *kind = a->argv[4];
	double hz = 0, dbfs = -10;
	if (!strcasecmp(kind, "silence") && a->argc == 5) {
	} else if (!strcasecmp(kind, "tone") && (a->argc == 6 || a->argc == 7)) {
		char *end;
		hz = strtod(a->argv[5], &end);
		if (*end || hz <= 0 || hz >= 4000)
			return CLI_SHOWUSAGE;
		if (a->argc == 7 && ((dbfs = strtod(a->argv[6], &end)), *end || dbfs > 0))
			return CLI_SHOWUSAGE;
	} else if (!strcasecmp(kind, "wav") && a->argc == 6) {
		if (check_path(a->fd, a->argv[5]))
			return CLI_FAILURE;
	} else {
		return CLI_SHOWUSAGE;
	}
	struct pbxhost_chan *call = find_call(a->fd, a->argv[3]);
	if (!call)
		return CLI_FAILURE;
	char err[256] = "";
	int res = 0;
	if (!strcasecmp(kind, "silence"))
		res = pbxhost_source_silence(call);
	else if (!strcasecmp(kind, "tone"))
		res = pbxhost_source_tone(call, hz, dbfs);
	else
		res = host_call_source_wav(call, a->argv[5], err, sizeof(err));
	host_call_release(call);
	if (res) {
		ast_cli(a->fd, "%s\n", err);
		return CLI_FAILURE;
	}
	ast_cli(a->fd, "Source of %s set to %s\n", a->argv[3], kind);
	return CLI_SUCCESS;
}

static char *handle_media_sink(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"host media sink";
		e->usage = "Usage: host media sink <channel> <wav file>|- [<frame log file>]\n"
			   "       host media sink <channel> off\n"
			   "       Records the voice frames the channel's driver queues to a\n"
			   "       WAV file and logs every queued frame, one line each.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 5 && a->argc != 6)
		return CLI_SHOWUSAGE;
	int off = a->argc == 5 && !strcasecmp(a->argv[4], "off");
	const char *wav = off || !strcmp(a->argv[4], "-") ? NULL : a->argv[4];
	const char *log = a->argc == 6 ? a->argv[5] : NULL;
	if (!off && !wav && !log)
		return CLI_SHOWUSAGE;
	if ((wav && check_path(a->fd, wav)) || (log && check_path(a->fd, log)))
		return CLI_FAILURE;
	struct pbxhost_chan *call = find_call(a->fd, a->argv[3]);
	if (!call)
		return CLI_FAILURE;
	char err[256] = "";
	int res = host_call_sink(call, wav, log, err, sizeof(err));
	host_call_release(call);
	if (res) {
		ast_cli(a->fd, "%s\n", err);
		return CLI_FAILURE;
	}
	ast_cli(a->fd, off ? "Sink of %s stopped\n" : "Sink of %s set\n", a->argv[3]);
	return CLI_SUCCESS;
}

static char *handle_indicate(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"host indicate";
		e->usage = "Usage: host indicate <channel> key|unkey\n"
			   "       Indicates radio key or un-key to the channel's driver.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 4)
		return CLI_SHOWUSAGE;
	int condition;
	if (!strcasecmp(a->argv[3], "key"))
		condition = AST_CONTROL_RADIO_KEY;
	else if (!strcasecmp(a->argv[3], "unkey"))
		condition = AST_CONTROL_RADIO_UNKEY;
	else
		return CLI_SHOWUSAGE;
	struct pbxhost_chan *call = find_call(a->fd, a->argv[2]);
	if (!call)
		return CLI_FAILURE;
	int res = pbxhost_indicate(call, condition);
	host_call_release(call);
	ast_cli(a->fd, "Indicated %s on %s: %d\n", a->argv[3], a->argv[2], res);
	return CLI_SUCCESS;
}

/* "90", "90s", "1500ms" or "2m" as milliseconds; -1 when malformed. */
static int64_t parse_duration_ms(const char *s)
{
	char *end;
	errno = 0;
	long long v = strtoll(s, &end, 10);
	if (errno || end == s || v < 0 || v > 100LL * 365 * 86400)
		return -1;
	if (!*end || !strcmp(end, "s"))
		return v * 1000;
	if (!strcmp(end, "ms"))
		return v;
	if (!strcmp(end, "m"))
		return v * 60000;
	return -1;
}

static char *handle_clock(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"host clock";
		e->usage = "Usage: host clock advance [monotonic] <n>[ms|s|m]\n       host clock show\n"
			   "       host clock hold|release\n"
			   "       Moves the host's wall clock, or its monotonic clocks, forward (seconds by default);\n"
			   "       holds both still, so that only advances move them, or lets them run again.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc == 3 && !strcasecmp(a->argv[2], "show")) {
		ast_cli(a->fd, "Clock offset %lld ms\n", (long long)pbxhost_clock_offset_ms());
		return CLI_SUCCESS;
	}
	if (a->argc == 3 && (!strcasecmp(a->argv[2], "hold") || !strcasecmp(a->argv[2], "release"))) {
		bool hold = !strcasecmp(a->argv[2], "hold");
		host_clock_hold(hold);
		ast_cli(a->fd, hold ? "Clocks held\n" : "Clocks running\n");
		return CLI_SUCCESS;
	}
	bool monotonic = a->argc == 5 && !strcasecmp(a->argv[3], "monotonic");
	if ((a->argc != 4 && !monotonic) || strcasecmp(a->argv[2], "advance"))
		return CLI_SHOWUSAGE;
	int64_t ms = parse_duration_ms(a->argv[a->argc - 1]);
	if (ms < 0)
		return CLI_SHOWUSAGE;
	if (monotonic) {
		pbxhost_clock_advance_monotonic_ms(ms);
		ast_cli(a->fd, "Monotonic clocks advanced by %lld ms\n", (long long)ms);
		return CLI_SUCCESS;
	}
	pbxhost_clock_advance_ms(ms);
	ast_cli(a->fd, "Clock advanced by %lld ms (offset %lld ms)\n", (long long)ms,
			(long long)pbxhost_clock_offset_ms());
	return CLI_SUCCESS;
}

/* What the remote console asks when the operator presses Tab: the matches
 * separated by blanks, the longest common beginning first, then the end
 * marker. */
static char *handle_matchesarray(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)"_command matchesarray";
		e->usage = "Usage: _command matchesarray \"<line>\" text \n"
			   "       This function is used internally to help with command completion and should.\n"
			   "       never be called by the user directly.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE)
		return NULL;
	if (a->argc != 4)
		return CLI_SHOWUSAGE;
	std::string reply;
	char **matches = ast_cli_completion_matches(a->argv[2], a->argv[3]);
	for (size_t i = 0; matches && matches[i]; i++) {
		reply += matches[i];
		reply += ' ';
		free(matches[i]);
	}
	free(matches);
	ast_cli(a->fd, "%s%s", reply.c_str(), AST_CLI_COMPLETE_EOF);
	return CLI_SUCCESS;
}

static struct ast_cli_entry core_cli[] = {
	AST_CLI_DEFINE(handle_show_settings, "Show some core settings"),
	AST_CLI_DEFINE(handle_show_version, "Display version info"),
	AST_CLI_DEFINE(handle_show_help, "Display help list, or specific help on a command"),
	AST_CLI_DEFINE(handle_set_verbose, "Set level of verbose chatter"),
	AST_CLI_DEFINE(handle_stop, "Shut down Asterisk"),
	AST_CLI_DEFINE(handle_module_load, "Load a module by name"),
	AST_CLI_DEFINE(handle_module_unload, "Unload a module by name"),
	AST_CLI_DEFINE(handle_module_show, "List modules and info"),
	AST_CLI_DEFINE(handle_show_channels, "Display information on channels"),
	AST_CLI_DEFINE(handle_originate, "Originate a call"),
	AST_CLI_DEFINE(handle_request_hangup, "Request a hangup on a given channel"),
	AST_CLI_DEFINE(handle_media_source, "Set the audio the host plays into a channel"),
	AST_CLI_DEFINE(handle_media_sink, "Record what a channel's driver queues"),
	AST_CLI_DEFINE(handle_indicate, "Indicate radio key or un-key on a channel"),
	AST_CLI_DEFINE(handle_clock, "Advance or show the host's wall clock"),
	AST_CLI_DEFINE(handle_matchesarray, "Returns command matches array"),
};

void host_cli_core_register(void)
{
	__ast_cli_register_multiple(core_cli, (int)(sizeof(core_cli) / sizeof(core_cli[0])), NULL);
}

void host_cli_core_unregister(void)
{
	ast_cli_unregister_multiple(core_cli, (int)(sizeof(core_cli) / sizeof(core_cli[0])));
}
