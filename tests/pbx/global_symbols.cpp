/* A module whose symbols serve the modules loaded after it: it counts in
 * the environment, which outlives its library, how often its library was
 * opened, and exports one function. */
#include "core/zelk_host.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" __attribute__((visibility("default"))) int pbx_test_global_symbol(void)
{
	return 42;
}

static void __attribute__((constructor)) count_open(void)
{
	const char *was = getenv("PBX_TEST_GLOBAL_OPENS");
	char now[16];
	snprintf(now, sizeof(now), "%d", (was ? atoi(was) : 0) + 1);
	setenv("PBX_TEST_GLOBAL_OPENS", now, 1);
}

static enum ast_module_load_result load_module(void)
{
	return AST_MODULE_LOAD_SUCCESS;
}

static int unload_module(void)
{
	return 0;
}

AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_GLOBAL_SYMBOLS | AST_MODFLAG_LOAD_ORDER, "Global-symbols module",
		load_module, unload_module, NULL, AST_MODPRI_DEFAULT, AST_MODULE_SUPPORT_EXTENDED);
