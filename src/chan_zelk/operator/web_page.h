/* The web page at /zelk/ on the PBX's HTTP server: its files only. The
 * page reads and changes nothing itself; it runs the manager actions over
 * the PBX's own manager sessions (the server's /rawman), so an account and
 * a login stand behind everything it shows or does. */
#ifndef ZELK_WEB_PAGE_H
#define ZELK_WEB_PAGE_H

/* Links and unlinks the page's path; linking cannot fail. */
void zelk_web_page_link(void);
void zelk_web_page_unlink(void);

#endif
