/* The settings of zelk.conf a channel is made from: one table of every
 * setting of a link's section and of [general], each with its field in the
 * settings record, its default, its range and how its value is read, and
 * the readers of the values that commands read too. */
#ifndef ZELK_SETTINGS_TABLE_H
#define ZELK_SETTINGS_TABLE_H

#include <stdint.h>

#include "core/settings.h"
#include "core/zelk_host.h"

/* Fills a zero-filled s, whose name is set, from section (as the request
 * names it) and [general] of cfg: a setting the file leaves out takes its
 * default, a value out of range its bound, and the fields derived from
 * others follow them. -1 after logging a value that, cut or clamped, would
 * name another port, talk group or file, or never log in. Writes nothing
 * but s. */
int zelk_settings_read(zelk_settings *s, struct ast_config *cfg, const char *section);

/* Reads a talk group: its leading decimal number, what follows it ignored.
 * 1 with *tg set for 1 to 4294967295; 0 when the text holds no number or
 * 0; -1 when the number does not fit in 32 bits or is negative. */
int zelk_parse_tg(const char *text, uint32_t *tg);

/* Appends the talk groups of a comma/space/tab separated list to
 * monitor_tgs from monitor_count on, which must be below ZELK_MAX_MONITOR,
 * until the array is full. */
void zelk_parse_monitor_list(zelk_settings *s, const char *text);

#endif
