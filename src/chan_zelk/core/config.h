/* Reading zelk.conf: the section a channel request names, and the names
 * of its sections. */
#ifndef ZELK_CONFIG_H
#define ZELK_CONFIG_H

#include "core/settings.h"

/* Fills s whole from the section named by dial data "<section>[/<tg>]" of
 * zelk.conf and from [general] (settings_table.h), and writes nothing
 * else; -1 after logging the reason, with *cause set to the AST_CAUSE_ the
 * dial plan should see. An empty talk group in the dial string means none;
 * one given replaces the section's. The name is the section's as the file
 * writes it. */
int zelk_load_section(zelk_settings *s, const char *data, int *cause);

/* 1 when two section names name the same section: the configuration
 * reader's rule (letter case aside), which every lookup by name follows. */
int zelk_section_eq(const char *a, const char *b);

/* 1 when name may name a link: 1 or more letters, digits, '-', '_' and '.'
 * only, so that it goes into a channel's name, a log line, a metrics label
 * or the page as it is; 0 otherwise. */
int zelk_section_name_valid(const char *name);

/* What zelk.conf holds under a name an operator gives for a link. */
typedef enum zelk_link_section {
	ZELK_LINK_SECTION = 0,      /* a section that can be a link */
	ZELK_LINK_SECTION_BAD_NAME, /* a name no link can have */
	ZELK_LINK_SECTION_GENERAL,  /* [general], the module's settings */
	ZELK_LINK_SECTION_MISSING,  /* no such section, or no readable file */
} zelk_link_section;

/* Looks the name up in zelk.conf, as a channel request would. */
zelk_link_section zelk_find_link_section(const char *name);

/* Offers every link section of zelk.conf whose name begins with word
 * (letter case aside) to the command-line completion being answered. */
void zelk_complete_conf_section(const char *word);

#endif
