/* The web page at /zelk/ on the PBX's HTTP server: its files only. The
 * page reads and changes through the module's own endpoints beside them
 * (web_api.h), behind a login of its own. */
#ifndef ZELK_WEB_PAGE_H
#define ZELK_WEB_PAGE_H

/* Links and unlinks the page's path; linking cannot fail. */
void zelk_web_page_link(void);
void zelk_web_page_unlink(void);

#endif
