/* Reading zelk.conf: the section a channel request names, and the lists
 * its keys hold. */
#ifndef ZELK_CONFIG_H
#define ZELK_CONFIG_H

#include <stdint.h>

#include "core/zelk_pvt.h"

/* Fills a zero-filled record from the section named by dial data
 * "<section>[/<tg>]" of zelk.conf and from [general]; -1 after logging the
 * reason, with *cause set to the AST_CAUSE_ the dial plan should see. An
 * empty or non-numeric talk group in the dial string means none. The
 * record's name is the section's as the file writes it. */
int zelk_load_section(zelk_pvt *p, const char *data, int *cause);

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

/* Reads a talk group: its leading decimal number, what follows it ignored.
 * 1 with *tg set for 1 to 4294967295; 0 when the text holds no number or
 * 0; -1 when the number does not fit in 32 bits or is negative. */
int zelk_parse_tg(const char *text, uint32_t *tg);

/* Offers every link section of zelk.conf whose name begins with word
 * (letter case aside) to the command-line completion being answered. */
void zelk_complete_conf_section(const char *word);

/* Appends the talk groups of a comma/space/tab separated list to
 * monitor_tgs from monitor_count on, which must be below ZELK_MAX_MONITOR,
 * until the array is full. */
void zelk_parse_monitor_list(zelk_pvt *p, const char *text);

#endif
