/* The NodeInfo JSON text with which a link announces its node. */
#ifndef ZELK_NODEINFO_H
#define ZELK_NODEINFO_H

#include <stddef.h>

/* Writes the NodeInfo JSON text for callsign, merged with the node
 * description file at path, into out (out_size bytes). A file that cannot
 * be read, holds no object or does not fit gives the default text. */
void zelk_node_info_json(const char *callsign, const char *path, char *out, size_t out_size);

#endif
