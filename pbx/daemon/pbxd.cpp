/* pbxd: the stand-in PBX daemon. Reads its directories from asterisk.conf
 * (-C), loads the modules that modules.conf lists ("load => x.so"), serves
 * the command line on asterisk.ctl in the run directory and runs until
 * "core stop now", SIGINT or SIGTERM. Logs to the console and to
 * <log dir>/messages. */
#include <getopt.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>

#include "core/host_api.h"
#include "cli/cli.h"
#include "core/core.h"
#include "host.h"

static volatile sig_atomic_t got_signal;

static void on_signal(int sig)
{
	(void)sig;
	got_signal = 1;
}

static void load_listed_modules(void)
{
	struct ast_flags flags = { 0 };
	struct ast_config *cfg = ast_config_load2("modules.conf", "pbxd", flags);
	if (cfg == CONFIG_STATUS_FILEMISSING || cfg == CONFIG_STATUS_FILEINVALID)
		return;
	std::vector<std::string> files;
	for (struct ast_variable *v = ast_variable_browse(cfg, "modules"); v; v = v->next)
		if (!strcasecmp(v->name, "load"))
			files.push_back(v->value);
	ast_config_destroy(cfg);
	if (host_module_load_set(files))
		ast_log(LOG_WARNING, "Some modules listed in modules.conf did not start\n");
}

int main(int argc, char **argv)
{
	const char *config_file = NULL;
	int verbose = 0, opt;
	while ((opt = getopt(argc, argv, "C:vfcq")) != -1) {
		switch (opt) {
		case 'C':
			config_file = optarg;
			break;
		case 'v':
			verbose++;
			break;
		case 'f':
		case 'c':
		case 'q':
			break;
		default:
			fprintf(stderr, "Usage: %s [-C asterisk.conf] [-v...]\n", argv[0]);
			return 1;
		}
	}
	if (host_dirs_load(&host_dirs, config_file)) {
		fprintf(stderr, "Unable to read the settings in %s\n", config_file ? config_file : "asterisk.conf");
		return 1;
	}
	mkdir(host_dirs.run_dir, 0755);
	mkdir(host_dirs.log_dir, 0755);
	signal(SIGPIPE, SIG_IGN);
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sigaction(SIGINT, &sa, NULL);
	sigaction(SIGTERM, &sa, NULL);
	pbxhost_set_verbose(verbose);
	if (host_start(1, 1)) {
		fprintf(stderr, "Unable to start: is another daemon using %s/asterisk.ctl?\n", host_dirs.run_dir);
		return 1;
	}
	load_listed_modules();
	ast_verb(1, "PBX Ready.\n");
	while (!got_signal && !host_wait_stop(200))
		;
	ast_verb(1, "Executing last minute cleanups\n");
	host_stop();
	return 0;
}
