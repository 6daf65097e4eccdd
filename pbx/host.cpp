/* Starting and stopping the host, and the in-process API around it. */
#include <string>

#include "core/host_api.h"
#include "channels/channels.h"
#include "cli/cli.h"
#include "core/core.h"
#include "dialplan/dialplan.h"
#include "host.h"
#include "http/http.h"
#include "manager/manager.h"

// Brings the host's services up and down in a fixed order and wraps them for programs that run the
// host in-process. The pbxhost functions fill host_dirs or convert units, then pass the work on. A
// flag allows one running host at a time, and a second one records whether the command socket has
// to be closed at stop.
static int host_running;
static int host_has_socket;

/* What each subsystem does when a module goes: the calls and dial plan
 * runs on its channels end before the channels themselves are hung up. */
static const host_module_hook module_hangup_hooks[] = {
	host_call_hangup_module,
	host_pbx_hangup_module,
	host_channel_hangup_module,
	NULL,
};
static const host_module_hook module_drop_hooks[] = {
	host_tech_drop_module,
	host_manager_drop_module,
	NULL,
};

/* Starts the host with dirs already in host_dirs. */
int host_start(int console, int with_socket)
{
	if (host_running)
		return -1;
	host_module_hooks_set(module_hangup_hooks, module_drop_hooks);
	host_log_open(host_dirs.log_dir, console);
	host_cli_core_register();
	host_dialplan_start();
	host_manager_start();
	host_http_start();
	if (with_socket && host_socket_start(host_dirs.run_dir)) {
		host_http_stop();
		host_manager_stop();
		host_dialplan_stop();
		host_cli_core_unregister();
		host_log_close();
		return -1;
	}
	host_has_socket = with_socket;
	host_running = 1;
	return 0;
}

void host_stop(void)
{
	if (!host_running)
		return;
	if (host_has_socket)
		host_socket_stop();
	host_call_hangup_module(NULL);
	host_dialplan_stop();
	host_module_unload_all();
	/* After the modules, so that what they raise while unloading still
	 * reaches the clients. */
	host_http_stop();
	host_manager_stop();
	host_cli_core_unregister();
	host_log_close();
	host_running = 0;
}

extern "C" {

int pbxhost_start(const struct pbxhost_dirs *dirs)
{
	// Checked before host_dirs is overwritten, because a running host's directories must stay
	// fixed.
	if (host_running)
		return -1;
	struct host_dirs d;
	// Yields the default directories; the ones the caller gave replace them below, and null
	// entries keep the default.
	host_dirs_load(&d, "/nonexistent/asterisk.conf");
	const char *src[] = { dirs->config_dir, dirs->module_dir, dirs->log_dir, dirs->run_dir };
	char *dst[] = { d.config_dir, d.module_dir, d.log_dir, d.run_dir };
	for (int i = 0; i < 4; i++)
		if (src[i])
			ast_copy_string(dst[i], src[i], PATH_MAX);
	std::string conf = std::string(d.config_dir) + "/asterisk.conf";
	ast_copy_string(d.config_file, conf.c_str(), sizeof(d.config_file));
	host_dirs = d;
	/* Every in-process host starts on the real time of day. */
	host_clock_advance_us(-host_clock_offset_us());
	pbxhost_set_verbose(0);
	return host_start(0, dirs->run_dir != NULL);
}

void pbxhost_stop(void)
{
	host_stop();
	host_clock_hold(false);
}

int pbxhost_load_module(const char *file)
{
	return host_module_load(file);
}

int pbxhost_load_modules(const char *const *files, int count)
{
	return host_module_load_set(std::vector<std::string>(files, files + count));
}

int pbxhost_unload_module(const char *name, int force)
{
	return host_module_unload(name, force);
}

char *pbxhost_command(const char *line)
{
	return host_cli_capture(line);
}
}
