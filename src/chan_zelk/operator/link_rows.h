/* The listed links as monitoring sees them: one row per channel, copied
 * under the channel table's lock and read after it is let go, so that
 * neither a slow manager client nor a metrics scrape holds up a PBX thread
 * that lists or unlists a channel. Every text in a row is printable ASCII. */
#ifndef ZELK_LINK_ROWS_H
#define ZELK_LINK_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "operator/link_figures.h"
#include "core/zelk_pvt.h"

/* Room for the keys of an override in force. */
#define ZELK_ROW_OVERRIDE 512

typedef struct zelk_link_row {
	char section[ZELK_SECTION_SIZE];
	char channel[ZELK_CHAN_NAME_SIZE];
	char reflector[ZELK_HOST_LEN + 16];
	uint32_t tg;
	uint32_t default_tg;
	int64_t temp_tg_left_s;          /* until a temporary talk group reverts; -1 when none will */
	char talker[32];                 /* the remote node talking now; "" nobody */
	char last_talker[32];            /* the last one whose talk ended; "" none */
	zelk_talk heard[ZELK_HEARD_LOG]; /* the last talks that ended, newest first */
	uint32_t heard_count;
	int64_t at_ms;  /* zelk_mono_ms, when the row was copied */
	int32_t tx_key; /* enum zelk_keying */
	struct zelk_link_figures fig;
	int override;                              /* an override is in force for the section */
	char override_settings[ZELK_ROW_OVERRIDE]; /* what it sets */
	int64_t override_lapses_s;                 /* until it lapses */
} zelk_link_row;

/* The rows of every listed link, or of those of section when it is not
 * NULL (matched as section names are), in listing order: 0 with *rows (for
 * ast_free; NULL when there are none) and *count set, -1 when memory ran out
 * (logged). The caller holds no lock of the driver. */
int zelk_link_rows(const char *section, zelk_link_row **rows, size_t *count);

#endif
