/* What the manager interface offers the host. */
#ifndef PBX_MANAGER_H
#define PBX_MANAGER_H

struct ast_module;

/* manager.cpp: the manager interface, when manager.conf in the
 * configuration directory enables it. Start registers its command either
 * way; -1 when the file or the listener is unusable (logged), and the host
 * runs on without it. */
int host_manager_start(void);
void host_manager_stop(void);
/* Drops the manager actions a module left registered. */
void host_manager_drop_module(struct ast_module *mod);

#endif
