/* The operator commands that list and steer links; the host's command line
 * calls them on its own threads. "zelk eq" lives with the override
 * (override.h). */
#ifndef ZELK_COMMANDS_H
#define ZELK_COMMANDS_H

#include "core/zelk_host.h"

char *handle_zelk_show(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_ladspa_list(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_settg(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_revert(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_down(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_up(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);

#endif
