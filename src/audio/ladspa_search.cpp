// Search path and library walk for LADSPA plug-ins.
#include "ladspa_search.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char standard_dirs[] = "/usr/lib/ladspa:/usr/local/lib/ladspa";

void zelk_ladspa_search_path(char *out, size_t out_len)
{
	if (!out || out_len == 0)
		return;
	const char *extra = getenv("LADSPA_PATH");
	if (extra && *extra)
		snprintf(out, out_len, "%s:%s", extra, standard_dirs);
	else
		snprintf(out, out_len, "%s", standard_dirs);
}

static int is_library_name(const char *name)
{
	size_t len = strlen(name);
	return len >= 4 && strcmp(name + len - 3, ".so") == 0;
}

/* Returns 1 when visit kept the library. */
static int walk_file(const char *dir, const char *name, zelk_ladspa_visit_fn visit, void *ctx)
{
	char file[ZELK_LADSPA_FILE_MAX];
	int len = snprintf(file, sizeof(file), "%s/%s", dir, name);
	/* A cut path would name some other file. */
	if (len < 0 || (size_t)len >= sizeof(file))
		return 0;
	void *lib = dlopen(file, RTLD_NOW);
	if (!lib)
		return 0;
	LADSPA_Descriptor_Function descriptors = (LADSPA_Descriptor_Function)dlsym(lib, "ladspa_descriptor");
	if (descriptors && visit(lib, descriptors, file, ctx))
		return 1;
	dlclose(lib);
	return 0;
}

static int walk_dir(const char *dir, zelk_ladspa_visit_fn visit, void *ctx)
{
	DIR *d = opendir(dir);
	if (!d)
		return 0;
	int kept = 0;
	/* readdir on a stream of our own is safe while other threads list
	 * other streams; listing order is kept as the system gives it. */
	struct dirent *entry;
	while (!kept && (entry = readdir(d)) != NULL) {
		if (is_library_name(entry->d_name))
			kept = walk_file(dir, entry->d_name, visit, ctx);
	}
	closedir(d);
	return kept;
}

/* One walk at a time. Nothing promises that a library's descriptor
 * function may run on two threads at once (some build their descriptors on
 * the first call), and a walk must see the descriptors another thread's
 * load built. */
static pthread_mutex_t walk_lock = PTHREAD_MUTEX_INITIALIZER;

int zelk_ladspa_walk(const char *path, zelk_ladspa_visit_fn visit, void *ctx)
{
	if (!path || !visit)
		return 0;
	char dirs[ZELK_LADSPA_PATH_MAX];
	snprintf(dirs, sizeof(dirs), "%s", path);
	char *save = NULL;
	int kept = 0;
	pthread_mutex_lock(&walk_lock);
	for (char *dir = strtok_r(dirs, ":", &save); dir && !kept; dir = strtok_r(NULL, ":", &save))
		kept = walk_dir(dir, visit, ctx);
	pthread_mutex_unlock(&walk_lock);
	return kept;
}
