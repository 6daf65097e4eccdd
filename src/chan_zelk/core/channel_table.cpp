/* The module-wide channel table through which operator commands find the
 * links of a section.
 *
 * Lock order: zelk_channels_lock before a record's locks. */
#include <string.h>

#include "core/channel_table.h"

zelk_pvt **zelk_channels;
size_t zelk_channel_count;
ast_mutex_t zelk_channels_lock = AST_MUTEX_INIT_VALUE;
/* Slots allocated; under zelk_channels_lock. */
static size_t capacity;

int zelk_list(zelk_pvt *p, int *cause)
{
	int result = 0;

	ast_mutex_lock(&zelk_channels_lock);
	if (p->conf.channel_limit > 0 && zelk_channel_count >= (size_t)p->conf.channel_limit) {
		ast_log(LOG_WARNING,
				"ZELK/%s: refused: %d channels are open, max_channels in [general] allows no more\n",
				p->label, (int)zelk_channel_count);
		*cause = AST_CAUSE_CONGESTION;
		result = -1;
	} else if (zelk_channel_count == capacity) {
		size_t grown = capacity ? capacity * 2 : 16;
		zelk_pvt **table = (zelk_pvt **)ast_realloc(zelk_channels, grown * sizeof(*table));
		if (table) {
			zelk_channels = table;
			capacity = grown;
		} else {
			ast_log(LOG_ERROR, "ZELK/%s: refused: the channel table cannot grow\n", p->label);
			*cause = AST_CAUSE_CONGESTION;
			result = -1;
		}
	}
	if (result == 0)
		zelk_channels[zelk_channel_count++] = p;
	ast_mutex_unlock(&zelk_channels_lock);
	return result;
}

void zelk_unlist(zelk_pvt *p)
{
	ast_mutex_lock(&zelk_channels_lock);
	for (size_t i = 0; i < zelk_channel_count; i++) {
		if (zelk_channels[i] == p) {
			/* Kept in order, so listings show channels oldest first. */
			memmove(&zelk_channels[i], &zelk_channels[i + 1], (zelk_channel_count - i - 1) * sizeof(p));
			zelk_channel_count--;
			break;
		}
	}
	ast_mutex_unlock(&zelk_channels_lock);
}

void zelk_channel_table_free(void)
{
	ast_mutex_lock(&zelk_channels_lock);
	/* A table that still lists a channel stays: its record still
	 * unlists itself when it goes. */
	if (zelk_channel_count == 0) {
		ast_free(zelk_channels);
		zelk_channels = NULL;
		capacity = 0;
	}
	ast_mutex_unlock(&zelk_channels_lock);
}
