/* The operator commands that list and steer links; the host's command line
 * calls them on its own threads. "zelk eq" lives with the override
 * (override.h). */
#ifndef ZELK_COMMANDS_H
#define ZELK_COMMANDS_H

#include "core/zelk_host.h"

char *zelk_cli_show(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *zelk_cli_levels(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *zelk_cli_response(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *zelk_cli_ladspa_list(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *zelk_cli_settg(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *zelk_cli_revert(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *zelk_cli_down(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *zelk_cli_up(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);

#endif
