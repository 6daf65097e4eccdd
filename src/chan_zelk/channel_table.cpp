/* The module-wide channel table through which operator commands find a link
 * by its section name.
 *
 * Lock order: zelk_channels_lock before a record's tcp_lock. */
#include <strings.h>

#include "channel_table.h"

zelk_pvt *zelk_channels[ZELK_MAX_CHANNELS];
ast_mutex_t zelk_channels_lock = AST_MUTEX_INIT_VALUE;

zelk_pvt *zelk_find(const char *name)
{
	zelk_pvt *found = NULL;

	ast_mutex_lock(&zelk_channels_lock);
	for (int i = 0; i < ZELK_MAX_CHANNELS; i++) {
		if (zelk_channels[i] && !strcasecmp(zelk_channels[i]->name, name)) {
			found = zelk_channels[i];
			break;
		}
	}
	ast_mutex_unlock(&zelk_channels_lock);
	return found;
}

void zelk_list(zelk_pvt *p)
{
	ast_mutex_lock(&zelk_channels_lock);
	for (int i = 0; i < ZELK_MAX_CHANNELS; i++) {
		if (!zelk_channels[i]) {
			zelk_channels[i] = p;
			ast_mutex_unlock(&zelk_channels_lock);
			return;
		}
	}
	ast_mutex_unlock(&zelk_channels_lock);
	ast_log(LOG_WARNING, "ZELK: no free channel slot\n");
}

void zelk_unlist(zelk_pvt *p)
{
	ast_mutex_lock(&zelk_channels_lock);
	for (int i = 0; i < ZELK_MAX_CHANNELS; i++) {
		if (zelk_channels[i] == p) {
			zelk_channels[i] = NULL;
			break;
		}
	}
	ast_mutex_unlock(&zelk_channels_lock);
}
