// Finding the library that offers a label: a search of the directories in
// order, every time. It opens every library ahead of the match, a few
// milliseconds with the usual plug-in packages installed; chains are built
// when a channel is made or an operator changes its override, never in the
// audio path, so nothing is remembered between searches and a plug-in
// added, removed or replaced is seen at the next build.
#include "ladspa_search.h"

#include <string.h>

#include "audio.h"

typedef struct label_search {
	const char *label;
	void *lib;
	const LADSPA_Descriptor *descriptor;
} label_search;

static int match_label(void *lib, LADSPA_Descriptor_Function descriptors, const char *file, void *ctx)
{
	label_search *s = (label_search *)ctx;
	(void)file;
	const LADSPA_Descriptor *d;
	for (unsigned long i = 0; (d = descriptors(i)) != NULL; i++) {
		if (d->Label && strcmp(d->Label, s->label) == 0) {
			s->lib = lib;
			s->descriptor = d;
			return 1;
		}
	}
	return 0;
}

int zelk_ladspa_find(const char *label, void **lib, const LADSPA_Descriptor **descriptor)
{
	if (!label || !lib || !descriptor)
		return -1;
	char path[ZELK_LADSPA_PATH_MAX];
	zelk_ladspa_search_path(path, sizeof(path));

	label_search s;
	memset(&s, 0, sizeof(s));
	s.label = label;
	if (!zelk_ladspa_walk(path, match_label, &s))
		return -1;
	*lib = s.lib;
	*descriptor = s.descriptor;
	return 0;
}
