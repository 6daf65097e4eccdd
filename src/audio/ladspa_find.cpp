// Finding the library that offers a label. A full search opens every
// library ahead of the match, which costs more than a 20 ms frame with the
// usual plug-in packages installed; since the chain is rebuilt in the audio
// path whenever a live override changes, the file each label was found in
// is remembered for as long as the search directories stay as they were.
#include "ladspa_search.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "audio.h"

#define FOUND_SLOTS 64
/* A directory changed this recently may change again within the same
 * timestamp tick, unseen; its search results are not remembered. */
#define SETTLE_SECONDS 2

typedef struct found_file {
	char label[ZELK_LADSPA_LABEL];
	/* Empty when no library offers the label. */
	char file[ZELK_LADSPA_FILE_MAX];
} found_file;

/* Results of earlier searches, valid while the search path and the state of
 * its directories hash to found_state. Guarded by found_lock, which is
 * never held while a library is opened. */
static pthread_mutex_t found_lock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t found_state;
static found_file found[FOUND_SLOTS];
static int found_count;
static int found_next;

static uint64_t hash_bytes(uint64_t h, const void *data, size_t len)
{
	const unsigned char *p = (const unsigned char *)data;
	for (size_t i = 0; i < len; i++) {
		h ^= p[i];
		h *= 1099511628211ull;
	}
	return h;
}

/* Hashes the path and each directory's identity and change times; returns
 * 0 when a directory is too fresh to trust its times. */
static int path_state(const char *path, uint64_t *state)
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	uint64_t h = hash_bytes(14695981039346656037ull, path, strlen(path) + 1);
	char dirs[ZELK_LADSPA_PATH_MAX];
	snprintf(dirs, sizeof(dirs), "%s", path);
	char *save = NULL;
	for (char *dir = strtok_r(dirs, ":", &save); dir; dir = strtok_r(NULL, ":", &save)) {
		struct stat st;
		if (stat(dir, &st) != 0) {
			h = hash_bytes(h, "-", 1);
			continue;
		}
		if (st.st_mtim.tv_sec >= now.tv_sec - SETTLE_SECONDS ||
				st.st_ctim.tv_sec >= now.tv_sec - SETTLE_SECONDS)
			return 0;
		const uint64_t id[] = { (uint64_t)st.st_dev, (uint64_t)st.st_ino, (uint64_t)st.st_mtim.tv_sec,
			(uint64_t)st.st_mtim.tv_nsec, (uint64_t)st.st_ctim.tv_sec, (uint64_t)st.st_ctim.tv_nsec };
		h = hash_bytes(h, id, sizeof(id));
	}
	*state = h;
	return 1;
}

/* Copies the remembered file for label; 1 when there is one. */
static int recall(uint64_t state, const char *label, char *file, size_t file_len)
{
	int hit = 0;
	pthread_mutex_lock(&found_lock);
	if (found_state == state) {
		for (int i = 0; i < found_count && !hit; i++) {
			if (strcmp(found[i].label, label) == 0) {
				snprintf(file, file_len, "%s", found[i].file);
				hit = 1;
			}
		}
	}
	pthread_mutex_unlock(&found_lock);
	return hit;
}

static void remember(uint64_t state, const char *label, const char *file)
{
	pthread_mutex_lock(&found_lock);
	if (found_state != state) {
		found_state = state;
		found_count = 0;
		found_next = 0;
	}
	int slot = -1;
	for (int i = 0; i < found_count && slot < 0; i++) {
		if (strcmp(found[i].label, label) == 0)
			slot = i;
	}
	if (slot < 0) {
		slot = found_count < FOUND_SLOTS ? found_count++ : found_next;
		found_next = (slot + 1) % FOUND_SLOTS;
	}
	snprintf(found[slot].label, sizeof(found[slot].label), "%s", label);
	snprintf(found[slot].file, sizeof(found[slot].file), "%s", file);
	pthread_mutex_unlock(&found_lock);
}

typedef struct label_search {
	const char *label;
	void *lib;
	const LADSPA_Descriptor *descriptor;
	char file[ZELK_LADSPA_FILE_MAX];
} label_search;

static int match_label(void *lib, LADSPA_Descriptor_Function descriptors, const char *file, void *ctx)
{
	label_search *s = (label_search *)ctx;
	const LADSPA_Descriptor *d;
	for (unsigned long i = 0; (d = descriptors(i)) != NULL; i++) {
		if (d->Label && strcmp(d->Label, s->label) == 0) {
			s->lib = lib;
			s->descriptor = d;
			snprintf(s->file, sizeof(s->file), "%s", file);
			return 1;
		}
	}
	return 0;
}

/* Opens file and looks for label in it; 0 when it is there. */
static int open_known(const char *file, label_search *s)
{
	void *lib = dlopen(file, RTLD_NOW);
	if (!lib)
		return -1;
	LADSPA_Descriptor_Function descriptors = (LADSPA_Descriptor_Function)dlsym(lib, "ladspa_descriptor");
	if (descriptors && match_label(lib, descriptors, file, s))
		return 0;
	dlclose(lib);
	return -1;
}

int zelk_ladspa_find(const char *label, void **lib, const LADSPA_Descriptor **descriptor)
{
	if (!label || !lib || !descriptor)
		return -1;
	char path[ZELK_LADSPA_PATH_MAX];
	zelk_ladspa_search_path(path, sizeof(path));
	uint64_t state = 0;
	int settled = path_state(path, &state);

	label_search s;
	memset(&s, 0, sizeof(s));
	s.label = label;
	char file[ZELK_LADSPA_FILE_MAX];
	int known = settled && recall(state, label, file, sizeof(file));
	if (known && file[0] == '\0')
		return -1;
	/* A remembered file that lost the label was replaced in place: the
	 * full search below finds where the label went. */
	if (!(known && open_known(file, &s) == 0)) {
		int hit = zelk_ladspa_walk(path, match_label, &s);
		if (settled)
			remember(state, label, hit ? s.file : "");
		if (!hit)
			return -1;
	}
	*lib = s.lib;
	*descriptor = s.descriptor;
	return 0;
}
