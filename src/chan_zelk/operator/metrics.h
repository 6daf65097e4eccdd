/* The driver's figures on the PBX's metrics page, per link and labelled
 * with its section and channel, while the PBX's metrics module is loaded.
 * Without that module the driver loads and runs as it does with it, and
 * exports nothing. */
#ifndef ZELK_METRICS_H
#define ZELK_METRICS_H

#include <stddef.h>

#include "operator/link_rows.h"

/* Registers the metrics callback with the metrics module, now and whenever
 * it comes later or comes back. On the module-loading thread. */
void zelk_metrics_start(void);
/* Unregisters it, once no page that runs it is being built. */
void zelk_metrics_stop(void);

/* Appends the metrics of count rows in the Prometheus text format (HELP and
 * TYPE once per series, then one line per link) to *out. */
void zelk_metrics_text(const zelk_link_row *rows, size_t count, struct ast_str **out);

#endif
