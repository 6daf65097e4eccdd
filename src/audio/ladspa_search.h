/* Finding plug-in libraries: the search path, a walk over every library in
 * it, and the lookup of one label (internal to the audio unit). Shared by
 * the chain loader and the catalogue; channels that search at once take
 * turns. */
#ifndef ZELK_LADSPA_SEARCH_H
#define ZELK_LADSPA_SEARCH_H

#include <stddef.h>

#include <ladspa.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELK_LADSPA_PATH_MAX 2048
#define ZELK_LADSPA_FILE_MAX 1024

/* Writes the ':'-separated directory list, cut to out_len - 1 characters. */
void zelk_ladspa_search_path(char *out, size_t out_len);

/* Sees one opened library and its file name; returns 1 to keep it open and
 * end the walk, 0 to have it unloaded and the walk go on. */
typedef int (*zelk_ladspa_visit_fn)(void *lib, LADSPA_Descriptor_Function descriptors, const char *file, void *ctx);

/* Opens every plug-in library of path (directories in order, files in
 * listing order) and hands it to visit; returns 1 when a visit kept one.
 * Walks on several threads take turns; visit must not walk again. */
int zelk_ladspa_walk(const char *path, zelk_ladspa_visit_fn visit, void *ctx);

/* Opens the first library in search order that offers label; -1 when
 * none does. The caller unloads *lib. */
int zelk_ladspa_find(const char *label, void **lib, const LADSPA_Descriptor **descriptor);

#ifdef __cplusplus
}
#endif

#endif
