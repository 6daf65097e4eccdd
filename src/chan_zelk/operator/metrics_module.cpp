/* The metrics module is found among the libraries of the process, which
 * takes no reference to it; its functions are looked up in its own library,
 * through a handle that is given back at once. A reference bound from the
 * driver's library (a weak symbol, or a lookup across every library) would
 * hold the metrics module's library loaded after the PBX unloads it, and
 * the PBX could then neither finish that unload nor load the module again.
 *
 * The PBX tells of every change among its modules through its loader
 * callback, which it runs with its own locks held; the callback only wakes
 * the watch thread, which looks again with no lock held. The module starts
 * its list of callbacks empty when its load begins, which at the PBX's
 * start comes after the driver's, so the callback is registered only once
 * the module has its settings in force, which its load reaches after that
 * point. A registration lives in the library it was made in: when any
 * library has left the process since, the metrics module may have gone and
 * come back with an empty list, so the callback is registered afresh. */
#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <poll.h>
#include <unistd.h>

#include "core/zelk_host.h"

#include "operator/metrics_module.h"

typedef int (*register_fn)(struct prometheus_callback *callback);
typedef void (*unregister_fn)(struct prometheus_callback *callback);
typedef struct prometheus_general_config *(*config_fn)(void);

/* Set before the watch starts and cleared after it ends. */
static struct prometheus_callback *watched;
/* The watch thread's and, before it starts and after it ends, the
 * module-loading thread's: whether watched is registered, and the count of
 * libraries unloaded from the process when it was. */
static int registered;
static unsigned long long registered_unloads;
/* One more than the unload count when a metrics module without the
 * functions was reported, so that it is reported once; 0: never. */
static unsigned long long warned_unloads;

/* [0] is read by the watch thread, [1] written by the loader callback and
 * by unwatch; both ends non-blocking, so a full pipe (a wake already
 * pending) costs the writer nothing. */
static int wake[2] = { -1, -1 };
static pthread_t watch_thread;
static int watch_running;
/* Set by unwatch before its last wake; read by the watch thread. */
static std::atomic<int> watch_stop;

/* Where the metrics module's library is loaded from, when it is, and how
 * many libraries have left the process so far. */
typedef struct library_scan {
	char path[PATH_MAX];
	unsigned long long unloads;
} library_scan;

static int scan_library(struct dl_phdr_info *info, size_t size, void *data)
{
	library_scan *scan = (library_scan *)data;
	const char *slash = info->dlpi_name ? strrchr(info->dlpi_name, '/') : NULL;

	(void)size;
	scan->unloads = info->dlpi_subs;
	if (!slash || strcmp(slash + 1, "res_prometheus.so"))
		return 0;
	ast_copy_string(scan->path, info->dlpi_name, sizeof(scan->path));
	return 1;
}

/* Registers watched with the metrics module there now, unless it is
 * already registered with that library. */
static void sync_registration(void)
{
	library_scan scan = { "", 0 };
	void *lib;

	dl_iterate_phdr(scan_library, &scan);
	if (!scan.path[0]) {
		registered = 0;
		return;
	}
	if (registered && scan.unloads == registered_unloads)
		return;
	registered = 0;
	lib = dlopen(scan.path, RTLD_LAZY | RTLD_NOLOAD | RTLD_LOCAL);
	if (!lib)
		return;
	register_fn reg = (register_fn)dlsym(lib, "prometheus_callback_register");
	unregister_fn unreg = (unregister_fn)dlsym(lib, "prometheus_callback_unregister");
	config_fn config = (config_fn)dlsym(lib, "prometheus_general_config_get");
	if (!reg || !unreg || !config) {
		if (warned_unloads != scan.unloads + 1)
			ast_log(LOG_WARNING,
					"ZELK: the metrics module lacks its callback registration; the links' metrics are not exported\n");
		warned_unloads = scan.unloads + 1;
		dlclose(lib);
		return;
	}
	struct prometheus_general_config *running = config();
	if (running) {
		ao2_cleanup(running);
		/* A registration that outlived a library unload elsewhere may
		 * still be in this one; a second would show every series twice. */
		unreg(watched);
		if (reg(watched)) {
			ast_log(LOG_WARNING, "ZELK: unable to register the links' metrics\n");
		} else {
			registered = 1;
			registered_unloads = scan.unloads;
			ast_verb(3, "ZELK: the links' metrics are on the metrics module's page\n");
		}
	}
	dlclose(lib);
}

static void unregister_now(void)
{
	library_scan scan = { "", 0 };
	void *lib;

	if (!registered)
		return;
	registered = 0;
	dl_iterate_phdr(scan_library, &scan);
	/* Whatever left since the registration, the callback may be in the
	 * library there now; one not there is not found. */
	if (!scan.path[0])
		return;
	lib = dlopen(scan.path, RTLD_LAZY | RTLD_NOLOAD | RTLD_LOCAL);
	if (!lib)
		return;
	unregister_fn unreg = (unregister_fn)dlsym(lib, "prometheus_callback_unregister");
	if (unreg)
		unreg(watched);
	dlclose(lib);
}

static void wake_watch(void)
{
	char byte = 0;
	ssize_t written = write(wake[1], &byte, 1);
	(void)written;
}

/* Runs with the PBX's loader locks held: it may only wake the thread. */
static int modules_changed(void)
{
	wake_watch();
	return 0;
}

static void *watch(void *data)
{
	(void)data;
	while (!watch_stop) {
		struct pollfd pfd = { .fd = wake[0], .events = POLLIN, .revents = 0 };
		char drain[64];

		if (poll(&pfd, 1, -1) < 0 && errno != EINTR)
			break;
		while (read(wake[0], drain, sizeof(drain)) > 0)
			;
		if (!watch_stop)
			sync_registration();
	}
	return NULL;
}

static void close_wake(void)
{
	close(wake[0]);
	close(wake[1]);
	wake[0] = wake[1] = -1;
}

static void stop_watch(void)
{
	if (!watch_running)
		return;
	watch_stop = 1;
	wake_watch();
	pthread_join(watch_thread, NULL);
	watch_running = 0;
	close_wake();
}

int zelk_metrics_module_watch(struct prometheus_callback *callback)
{
	watched = callback;
	registered = 0;
	sync_registration();
	if (!registered)
		ast_verb(2, "ZELK: no metrics module running; the links' metrics are exported once one runs\n");

	watch_stop = 0;
	if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) {
		wake[0] = wake[1] = -1;
		goto fail;
	}
	if (ast_pthread_create_background(&watch_thread, NULL, watch, NULL)) {
		close_wake();
		goto fail;
	}
	watch_running = 1;
	if (ast_loader_register(modules_changed)) {
		stop_watch();
		goto fail;
	}
	/* For a module that came or went while the watch started. */
	wake_watch();
	return 0;

fail:
	ast_log(LOG_WARNING, "ZELK: cannot follow the metrics module; the links' metrics stay as they are now\n");
	return -1;
}

void zelk_metrics_module_unwatch(void)
{
	ast_loader_unregister(modules_changed);
	stop_watch();
	unregister_now();
	watched = NULL;
}
