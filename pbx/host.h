/* Starting and stopping the whole host, for whatever runs it in its own
 * process. */
#ifndef PBX_HOST_H
#define PBX_HOST_H

/* host.cpp: start with host_dirs set (console: log lines to stderr too;
 * with_socket: serve asterisk.ctl); stop hangs up, unloads and closes. */
int host_start(int console, int with_socket);
void host_stop(void);

#endif
