/* The plug-in catalogue as the JSON text that "zelk ladspa list" prints and
 * ZelkLadspaList answers: an array with one object per plug-in ("label",
 * "name", "mono", "controls"), each control an object ("name", "min",
 * "max", "def", "integer", "toggled"), members in that order. */
#ifndef ZELK_LADSPA_LIST_H
#define ZELK_LADSPA_LIST_H

struct ast_json;

/* The catalogue as a JSON array the caller owns; null when memory runs
 * out. */
struct ast_json *zelk_ladspa_list(void);

/* The compact text, on one line, freed with ast_json_free; null when memory
 * runs out. */
char *zelk_ladspa_list_json(void);

#endif
