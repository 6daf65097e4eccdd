/* Module loader. A module registers its description from its library
 * constructor while the host is inside dlopen; the host then calls its
 * load entry. A module that declines, or whose dependencies are not
 * running, stays listed as not running with its library open, until it is
 * unloaded or loaded again. A module that names others as required or
 * optional is started only when each of them it names is running; an
 * optional one may be absent, but one that is there and not running fails
 * the module as a missing required one does. A started module holds a use
 * of each module it named. Unloading calls the unload entry and closes the
 * library, so a later load starts from fresh static state. Channels count
 * uses of a module; a module in use is unloaded only when forced, after its
 * channels are hung up. At the host's start, as at the PBX's, every listed
 * library is opened first and the modules are then started in the order of
 * their load priority, one that names another still waiting after it.
 * Registered loader callbacks run after every load, unload and change of a
 * use count. Lock order: load_lock before mod_lock before updaters_lock. */
#include <algorithm>
#include <dlfcn.h>
#include <limits.h>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "core/host_api.h"
#include "core/core.h"

struct ast_module_user {
	struct ast_channel *chan;
	struct ast_module_user *next;
};

struct ast_module {
	char name[256];
	char path[PATH_MAX];
	void *lib;
	const struct ast_module_info *info;
	/* Under mod_lock: the channels' uses, and the uses held by modules
	 * that named this one. */
	int usecount;
	int dependent_uses;
	struct ast_module_user *users;
	int running;
	/* The modules this one holds a use of while it runs. */
	std::vector<struct ast_module *> uses;
};

/* Serialises loads and unloads; held across dlopen and dlclose. */
static pthread_mutex_t load_lock = PTHREAD_MUTEX_INITIALIZER;
/* Guards the list, use counts and user lists. */
static pthread_mutex_t mod_lock = PTHREAD_MUTEX_INITIALIZER;
static std::vector<struct ast_module *> modules;
/* The module whose library is being opened (under load_lock). */
static struct ast_module *loading;

struct ast_module *host_loading_module;

static pthread_mutex_t updaters_lock = PTHREAD_MUTEX_INITIALIZER;
static std::vector<int (*)(void)> updaters;

static std::string module_file_name(const char *name)
{
	const char *slash = strrchr(name, '/');
	std::string base = slash ? slash + 1 : name;
	if (base.size() < 3 || base.compare(base.size() - 3, 3, ".so"))
		base += ".so";
	return base;
}

/* Caller holds mod_lock. */
static struct ast_module *find_module(const std::string &file)
{
	for (struct ast_module *m : modules)
		if (!strcasecmp(m->name, file.c_str()))
			return m;
	return NULL;
}

static const char *support_name(enum ast_module_support_level level)
{
	switch (level) {
	case AST_MODULE_SUPPORT_CORE:
		return "core";
	case AST_MODULE_SUPPORT_EXTENDED:
		return "extended";
	case AST_MODULE_SUPPORT_DEPRECATED:
		return "deprecated";
	default:
		return "unknown";
	}
}

/* The module files a comma-separated module list names (each with or
 * without ".so"). */
static std::vector<std::string> named_modules(const char *list)
{
	std::vector<std::string> files;
	std::string text = list ? list : "";
	size_t start = 0;
	while (start < text.size()) {
		size_t comma = text.find(',', start);
		if (comma == std::string::npos)
			comma = text.size();
		std::string word = text.substr(start, comma - start);
		word.erase(0, word.find_first_not_of(" \t"));
		word.erase(word.find_last_not_of(" \t") + 1);
		if (!word.empty())
			files.push_back(module_file_name(word.c_str()));
		start = comma + 1;
	}
	return files;
}

/* A running module that holds a use of mod, and may call into it; null
 * when there is none. Caller holds mod_lock. */
static struct ast_module *dependent_of(const struct ast_module *mod)
{
	for (struct ast_module *m : modules)
		for (const struct ast_module *used : m->uses)
			if (used == mod)
				return m;
	return NULL;
}

/* Set by the host before any module loads. */
static const host_module_hook *hangup_hooks;
static const host_module_hook *drop_hooks;

void host_module_hooks_set(const host_module_hook *hangup, const host_module_hook *drop)
{
	hangup_hooks = hangup;
	drop_hooks = drop;
}

/* Gives back the uses mod holds of the modules it named. */
static void release_uses(struct ast_module *mod)
{
	pthread_mutex_lock(&mod_lock);
	for (struct ast_module *used : mod->uses)
		used->dependent_uses--;
	mod->uses.clear();
	pthread_mutex_unlock(&mod_lock);
}

/* Closes a library whose module is not (or no longer) listed. A library
 * that another reference keeps loaded keeps its static state, and its
 * constructor does not run at the next load. */
static void close_module(struct ast_module *mod)
{
	release_uses(mod);
	host_cli_drop_module(mod);
	for (const host_module_hook *drop = drop_hooks; drop && *drop; drop++)
		(*drop)(mod);
	if (mod->lib && dlclose(mod->lib))
		ast_log(LOG_WARNING, "Failure closing library for module '%s': %s\n", mod->name, dlerror());
	else if (mod->lib) {
		void *still = dlopen(mod->path, RTLD_LAZY | RTLD_NOLOAD);
		if (still) {
			dlclose(still);
			ast_log(LOG_WARNING, "Module '%s' could not be completely unloaded\n", mod->name);
		}
	}
	while (mod->users) {
		struct ast_module_user *u = mod->users;
		mod->users = u->next;
		free(u);
	}
	delete mod;
}

/* Takes mod off the list and closes it. Caller holds load_lock. */
static void drop_module(struct ast_module *mod)
{
	pthread_mutex_lock(&mod_lock);
	for (size_t i = 0; i < modules.size(); i++)
		if (modules[i] == mod)
			modules.erase(modules.begin() + (long)i);
	pthread_mutex_unlock(&mod_lock);
	close_module(mod);
}

/* Lists the modules that mod names and that are not running, logging each
 * as the PBX does; with none, mod holds a use of each it named. 0 when it
 * may start. Caller holds load_lock and mod_lock. */
static int take_dependencies(struct ast_module *mod)
{
	std::vector<struct ast_module *> found;
	std::vector<struct ast_module *> stopped;
	int unknown = 0;
	const char *lists[2] = { mod->info->requires, mod->info->optional_modules };

	for (int optional = 0; optional < 2; optional++)
		for (const std::string &named : named_modules(lists[optional])) {
			struct ast_module *dep = find_module(named);
			if (!dep)
				unknown |= !optional;
			else if (!dep->running)
				stopped.push_back(dep);
			else
				found.push_back(dep);
		}
	if (unknown)
		ast_log(LOG_ERROR, "%s has one or more unknown dependencies.\n", mod->info->name);
	for (struct ast_module *dep : stopped)
		ast_log(LOG_ERROR, "%s loaded before dependency %s!\n", mod->info->name,
				dep->info ? dep->info->name : dep->name);
	if (unknown || !stopped.empty())
		return -1;
	for (struct ast_module *dep : found)
		dep->dependent_uses++;
	mod->uses = found;
	return 0;
}

/* Lists mod as not running, with its library open: what the PBX keeps of a
 * module that declined or could not start. Caller holds load_lock. */
static void list_stopped(struct ast_module *mod)
{
	pthread_mutex_lock(&mod_lock);
	modules.push_back(mod);
	pthread_mutex_unlock(&mod_lock);
}

/* Opens mod's library with flags, its constructors registering it; 0, or
 * -1 (logged) with mod freed. */
static int open_library(struct ast_module *mod, int flags)
{
	loading = mod;
	mod->lib = dlopen(mod->path, flags);
	loading = NULL;
	if (!mod->lib) {
		ast_log(LOG_WARNING, "Error loading module '%s': %s\n", mod->name, dlerror());
		delete mod;
		return -1;
	}
	if (!mod->info || !mod->info->load) {
		ast_log(LOG_WARNING, "Module '%s' did not register itself during load\n", mod->name);
		close_module(mod);
		return -1;
	}
	return 0;
}

/* Opens the library of file and lists its module as not running; null
 * (logged) when it cannot be used. Caller holds load_lock. */
static struct ast_module *open_module(const char *file)
{
	std::string name = module_file_name(file);
	std::string path = strchr(file, '/') ? std::string(file) : std::string(host_dirs.module_dir) + "/" + name;
	pthread_mutex_lock(&mod_lock);
	struct ast_module *old = find_module(name);
	int running = old && old->running;
	pthread_mutex_unlock(&mod_lock);
	if (running) {
		ast_log(LOG_WARNING, "Module '%s' already loaded and running.\n", name.c_str());
		return NULL;
	}
	/* One that did not start is opened afresh, so that a rebuilt library
	 * is the one loaded. */
	if (old)
		drop_module(old);
	struct ast_module *mod = new (std::nothrow) ast_module();
	if (!mod)
		return NULL;
	ast_copy_string(mod->name, name.c_str(), sizeof(mod->name));
	ast_copy_string(mod->path, path.c_str(), sizeof(mod->path));
	if (open_library(mod, RTLD_NOW | RTLD_LOCAL))
		return NULL;
	/* Its symbols serve the modules loaded after it. As the PBX does, the
	 * library is closed and opened again with them global, so its
	 * constructors run a second time, on fresh static state; one that a
	 * reference elsewhere keeps loaded does not register again. */
	if (mod->info->flags & AST_MODFLAG_GLOBAL_SYMBOLS) {
		dlclose(mod->lib);
		mod->info = NULL;
		if (open_library(mod, RTLD_NOW | RTLD_GLOBAL))
			return NULL;
	}
	list_stopped(mod);
	return mod;
}

/* Starts a listed module that is not running; 0 when it runs. Caller
 * holds load_lock. */
static int start_module(struct ast_module *mod)
{
	pthread_mutex_lock(&mod_lock);
	int blocked = take_dependencies(mod);
	pthread_mutex_unlock(&mod_lock);
	if (blocked)
		return -1;
	host_loading_module = mod;
	enum ast_module_load_result res = mod->info->load();
	host_loading_module = NULL;
	if (res != AST_MODULE_LOAD_SUCCESS) {
		ast_log(LOG_WARNING, "Module '%s' %s.\n", mod->name,
				res == AST_MODULE_LOAD_DECLINE ? "declined to load" : "could not be loaded");
		release_uses(mod);
		return -1;
	}
	mod->running = 1;
	ast_verb(1, "Loaded %s => (%s)\n", mod->name, mod->info->description);
	ast_update_use_count();
	return 0;
}

int host_module_load(const char *file)
{
	pthread_mutex_lock(&load_lock);
	struct ast_module *mod = open_module(file);
	int res = mod ? start_module(mod) : -1;
	pthread_mutex_unlock(&load_lock);
	return res;
}

/* The load priority the PBX starts a module at. */
static int load_priority(const struct ast_module *mod)
{
	return mod->info->flags & AST_MODFLAG_LOAD_ORDER ? (int)mod->info->load_pri : (int)AST_MODPRI_DEFAULT;
}

/* True while mod names a module that is still waiting among pending. */
static int waits_for(const struct ast_module *mod, const std::vector<struct ast_module *> &pending)
{
	for (const char *list : { mod->info->requires, mod->info->optional_modules })
		for (const std::string &named : named_modules(list))
			for (const struct ast_module *other : pending)
				if (other != mod && !strcasecmp(other->name, named.c_str()))
					return 1;
	return 0;
}

int host_module_load_set(const std::vector<std::string> &files)
{
	int failed = 0;
	std::vector<struct ast_module *> pending;
	pthread_mutex_lock(&load_lock);
	for (const std::string &file : files) {
		struct ast_module *mod = open_module(file.c_str());
		if (mod)
			pending.push_back(mod);
		else
			failed++;
	}
	std::stable_sort(pending.begin(), pending.end(), [](const struct ast_module *a, const struct ast_module *b) {
		return load_priority(a) < load_priority(b);
	});
	while (!pending.empty()) {
		size_t next = 0;
		while (next < pending.size() && waits_for(pending[next], pending))
			next++;
		/* With every one waiting for another, the first fails. */
		if (next == pending.size())
			next = 0;
		struct ast_module *mod = pending[next];
		pending.erase(pending.begin() + (long)next);
		failed += start_module(mod) != 0;
	}
	pthread_mutex_unlock(&load_lock);
	return failed ? -1 : 0;
}

/* Hangs up every channel that still counts a use of mod. */
static void hangup_users(struct ast_module *mod)
{
	for (const host_module_hook *hangup = hangup_hooks; hangup && *hangup; hangup++)
		(*hangup)(mod);
}

int host_module_unload(const char *name, int force)
{
	std::string file = module_file_name(name);
	pthread_mutex_lock(&load_lock);
	pthread_mutex_lock(&mod_lock);
	struct ast_module *mod = find_module(file);
	int usecount = mod ? mod->usecount : 0;
	int uses = mod ? mod->usecount + mod->dependent_uses : 0;
	struct ast_module *dependent = mod ? dependent_of(mod) : NULL;
	pthread_mutex_unlock(&mod_lock);
	if (!mod) {
		ast_log(LOG_WARNING, "Unload failed, '%s' could not be found\n", file.c_str());
		pthread_mutex_unlock(&load_lock);
		return -1;
	}
	if (!mod->running) {
		ast_log(LOG_NOTICE, "Unloading module '%s' that previously declined to load\n", name);
		drop_module(mod);
		ast_update_use_count();
		pthread_mutex_unlock(&load_lock);
		return 0;
	}
	if (uses > 0 && !force) {
		ast_log(LOG_WARNING, "Soft unload failed, '%s' has use count %d\n", mod->name, uses);
		pthread_mutex_unlock(&load_lock);
		return -1;
	}
	/* Even forced: the dependent may call into it at any time. */
	if (dependent) {
		ast_log(LOG_WARNING, "Unload failed, '%s' is used by '%s'\n", mod->name, dependent->name);
		pthread_mutex_unlock(&load_lock);
		return -1;
	}
	if (usecount > 0) {
		hangup_users(mod);
		pthread_mutex_lock(&mod_lock);
		usecount = mod->usecount;
		pthread_mutex_unlock(&mod_lock);
		if (usecount > 0)
			ast_log(LOG_WARNING, "Warning:  Forcing removal of module '%s' with use count %d\n", mod->name,
					usecount);
	}
	if (mod->info && mod->info->unload && mod->info->unload()) {
		ast_log(LOG_WARNING, "Firm unload failed for %s\n", mod->name);
		if (!force) {
			pthread_mutex_unlock(&load_lock);
			return -1;
		}
	}
	mod->running = 0;
	ast_verb(1, "Unloaded %s\n", mod->name);
	drop_module(mod);
	ast_update_use_count();
	pthread_mutex_unlock(&load_lock);
	return 0;
}

void host_module_unload_all(void)
{
	/* What never started goes without a word, as at the PBX's shutdown. */
	pthread_mutex_lock(&load_lock);
	for (;;) {
		struct ast_module *stopped = NULL;
		pthread_mutex_lock(&mod_lock);
		for (struct ast_module *m : modules)
			if (!m->running)
				stopped = m;
		pthread_mutex_unlock(&mod_lock);
		if (!stopped)
			break;
		drop_module(stopped);
	}
	pthread_mutex_unlock(&load_lock);
	for (;;) {
		/* The last loaded first, but never one that another still uses. */
		pthread_mutex_lock(&mod_lock);
		std::string name;
		for (size_t i = modules.size(); i-- > 0 && name.empty();)
			if (!dependent_of(modules[i]))
				name = modules[i]->name;
		pthread_mutex_unlock(&mod_lock);
		if (name.empty() || host_module_unload(name.c_str(), 1))
			return;
	}
}

void host_module_show(int fd, const char *like)
{
	static const char *const format = "%-30s %-40.40s %-10d %-11s %13s\n";
	static const char *const format2 = "%-30s %-40.40s %-10s %-11s %13s\n";
	ast_cli(fd, format2, "Module", "Description", "Use Count", "Status", "Support Level");
	int count = 0;
	pthread_mutex_lock(&mod_lock);
	for (struct ast_module *m : modules) {
		if (like && !strcasestr(m->name, like))
			continue;
		ast_cli(fd, format, m->name, m->info ? m->info->description : "", m->usecount + m->dependent_uses,
				m->running ? "Running" : "Not Running",
				support_name(m->info ? m->info->support_level : AST_MODULE_SUPPORT_UNKNOWN));
		count++;
	}
	pthread_mutex_unlock(&mod_lock);
	ast_cli(fd, "%d modules loaded\n", count);
}

extern "C" {

void ast_module_register(const struct ast_module_info *info)
{
	if (!loading) {
		ast_log(LOG_ERROR, "Module '%s' registered outside a module load\n", info->name);
		return;
	}
	loading->info = info;
	((struct ast_module_info *)info)->self = loading;
}

int ast_loader_register(int (*updater)(void))
{
	pthread_mutex_lock(&updaters_lock);
	updaters.push_back(updater);
	pthread_mutex_unlock(&updaters_lock);
	return 0;
}

int ast_loader_unregister(int (*updater)(void))
{
	int res = -1;
	pthread_mutex_lock(&updaters_lock);
	for (size_t i = 0; i < updaters.size() && res; i++)
		if (updaters[i] == updater) {
			updaters.erase(updaters.begin() + (long)i);
			res = 0;
		}
	pthread_mutex_unlock(&updaters_lock);
	return res;
}

void ast_update_use_count(void)
{
	pthread_mutex_lock(&updaters_lock);
	for (int (*updater)(void) : updaters)
		updater();
	pthread_mutex_unlock(&updaters_lock);
}

void ast_module_unregister(const struct ast_module_info *info)
{
	/* Runs from the library's destructor inside dlclose, after the host
	 * has already unlisted the module; nothing is left to undo. */
	((struct ast_module_info *)info)->self = NULL;
}

struct ast_module_user *__ast_module_user_add(struct ast_module *mod, struct ast_channel *chan)
{
	if (!mod) {
		ast_log(LOG_ERROR, "Module use added without a module\n");
		return NULL;
	}
	struct ast_module_user *u = (struct ast_module_user *)calloc(1, sizeof(*u));
	if (!u)
		return NULL;
	u->chan = chan;
	pthread_mutex_lock(&mod_lock);
	u->next = mod->users;
	mod->users = u;
	mod->usecount++;
	pthread_mutex_unlock(&mod_lock);
	ast_update_use_count();
	return u;
}

void __ast_module_user_remove(struct ast_module *mod, struct ast_module_user *u)
{
	if (!mod || !u)
		return;
	pthread_mutex_lock(&mod_lock);
	for (struct ast_module_user **pp = &mod->users; *pp; pp = &(*pp)->next) {
		if (*pp == u) {
			*pp = u->next;
			mod->usecount--;
			free(u);
			break;
		}
	}
	pthread_mutex_unlock(&mod_lock);
	ast_update_use_count();
}
}

int host_module_uses_channel(struct ast_module *mod, struct ast_channel *chan)
{
	int found = 0;
	pthread_mutex_lock(&mod_lock);
	for (struct ast_module_user *u = mod->users; u && !found; u = u->next)
		found = u->chan == chan;
	pthread_mutex_unlock(&mod_lock);
	return found;
}

struct ast_channel **host_module_users(struct ast_module *mod, int *count)
{
	*count = 0;
	pthread_mutex_lock(&mod_lock);
	int n = 0;
	for (struct ast_module_user *u = mod->users; u; u = u->next)
		n += u->chan != NULL;
	struct ast_channel **chans = n ? (struct ast_channel **)malloc(n * sizeof(*chans)) : NULL;
	if (n && !chans)
		ast_log(LOG_ERROR, "Unable to list the channels of module '%s'\n", mod->name);
	for (struct ast_module_user *u = mod->users; u && chans; u = u->next)
		if (u->chan) {
			ao2_ref(u->chan, +1);
			chans[(*count)++] = u->chan;
		}
	pthread_mutex_unlock(&mod_lock);
	return chans;
}
