/* What the HTTP server offers the host. */
#ifndef PBX_HTTP_H
#define PBX_HTTP_H

/* http/http.cpp: the HTTP server, when http.conf in the configuration
 * directory enables it; -1 when the file or the listener is unusable
 * (logged), and the host runs on without it. Stop waits for every
 * connection's thread. */
int host_http_start(void);
void host_http_stop(void);

#endif
