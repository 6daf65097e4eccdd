/* A module that names the metrics module among its optional modules and
 * does nothing else, for the loader's rule on optional modules. */
#include "core/zelk_host.h"

static enum ast_module_load_result load_module(void)
{
	return AST_MODULE_LOAD_SUCCESS;
}

static int unload_module(void)
{
	return 0;
}

AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_LOAD_ORDER, "Optional-module user", load_module, unload_module, NULL,
		AST_MODPRI_DEFAULT, AST_MODULE_SUPPORT_EXTENDED);

/* The C++ form of the description has no place for the list; it is read
 * at load, after the library's constructors have run. */
static void __attribute__((constructor)) name_optional(void)
{
	__mod_info.optional_modules = "res_prometheus";
}
