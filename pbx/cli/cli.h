/* What the host's own commands and its command socket offer the host. */
#ifndef PBX_CLI_H
#define PBX_CLI_H

/* cli_core.cpp: the host's own commands. */
void host_cli_core_register(void);
void host_cli_core_unregister(void);

/* socket.cpp: the command socket in the run directory. */
int host_socket_start(const char *run_dir);
void host_socket_stop(void);
/* Set by "core stop"; the daemon waits for it. */
void host_request_stop(void);
int host_wait_stop(int timeout_ms);

#endif
