/* The NodeInfo JSON text with which a link announces its node. */
#ifndef ZELK_NODEINFO_H
#define ZELK_NODEINFO_H

#include <stddef.h>

/* Writes the NodeInfo JSON text for callsign, merged with the node
 * description file at path (empty: none), into out (out_size bytes). Only a
 * regular file holding one JSON object whose merged text fits gives its
 * members, once each comma before a closing brace or bracket (outside a
 * string) is dropped; anything else gives the default text, and problem (problem_size
 * bytes) says why in words that follow the path ("is not a regular file"),
 * or is empty when there is nothing to report, as for a missing file. */
void zelk_node_info_json(
		const char *callsign, const char *path, char *out, size_t out_size, char *problem, size_t problem_size);

#endif
