/* Channel callbacks of the audio path and the operator command handlers,
 * referenced by the technology record and the command table. */
#ifndef ZELK_CALLBACKS_H
#define ZELK_CALLBACKS_H

#include "zelk_host.h"

struct zelk_pvt;

struct ast_frame *zelk_read(struct ast_channel *ast);
int zelk_xwrite(struct ast_channel *ast, struct ast_frame *frame);
int zelk_indicate(struct ast_channel *ast, int condition, const void *data, size_t datalen);
int zelk_setoption(struct ast_channel *ast, int option, void *data, int datalen);

/* The receive step of one voice write: 1 with 160 samples in out (decoded,
 * rebuilt from FEC data or concealed), or 0 when nothing plays this time. */
int zelk_rx_next_frame(struct zelk_pvt *p, int16_t *out);

char *handle_zelk_show(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_ladspa_list(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_settg(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_revert(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_down(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_up(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);
char *handle_zelk_eq(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a);

#endif
