/*
 * Brings up the in-process host on a temporary directory tree and rewrites files in its
 * configuration directory. fuzz_host_start fills config_dir, which the other two public functions
 * use, so it must run first. base_dir is set only after the host has started, just before the exit
 * handler that deletes the tree is registered.
 */
#include "fuzz_host.h"

#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../fuzz_scratch.h"
#include "pbxhost.h"

static char base_dir[PATH_MAX];
static char config_dir[PATH_MAX];

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	(void)st;
	(void)flag;
	(void)ftw;
	remove(path);
	return 0;
}

static void remove_base_dir(void)
{
	// FTW_DEPTH visits a directory's contents before the directory itself, so remove finds it
	// already empty. FTW_PHYS reports the messages link itself instead of following it.
	nftw(base_dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

void fuzz_host_start(void)
{
	char base[PATH_MAX];
	char log_dir[PATH_MAX];
	char messages[PATH_MAX];

	fuzz_scratch_template(base, sizeof(base), "zelk-fuzz-");
	if (!mkdtemp(base))
		abort();
	snprintf(config_dir, sizeof(config_dir), "%s/etc", base);
	snprintf(log_dir, sizeof(log_dir), "%s/log", base);
	snprintf(messages, sizeof(messages), "%s/messages", log_dir);
	if (mkdir(config_dir, 0700) != 0 || mkdir(log_dir, 0700) != 0 || symlink("/dev/null", messages) != 0)
		abort();

	struct pbxhost_dirs dirs = { config_dir, base, log_dir, NULL };
	if (pbxhost_start(&dirs) != 0)
		abort();
	snprintf(base_dir, sizeof(base_dir), "%s", base);
	atexit(remove_base_dir);
}

const char *fuzz_host_config_dir(void)
{
	return config_dir;
}

void fuzz_host_write_config(const char *name, const void *data, size_t size)
{
	char path[PATH_MAX];

	snprintf(path, sizeof(path), "%s/%s", config_dir, name);
	FILE *f = fopen(path, "wb");
	if (!f)
		abort();
	if (size && fwrite(data, 1, size, f) != size)
		abort();
	if (fclose(f) != 0)
		abort();
}
