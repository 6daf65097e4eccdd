/* The web page's files, embedded into the module when it is built from
 * the files under web/ (the build writes web_assets.cpp). */
#ifndef ZELK_WEB_ASSETS_H
#define ZELK_WEB_ASSETS_H

#include <stddef.h>

/* One file of the page. */
typedef struct zelk_web_asset {
	const char *name; /* its path below the page's own, as "page.js" */
	const char *type; /* its Content-Type */
	const unsigned char *data;
	size_t size;
} zelk_web_asset;

extern const zelk_web_asset zelk_web_assets[];
extern const size_t zelk_web_asset_count;

#endif
