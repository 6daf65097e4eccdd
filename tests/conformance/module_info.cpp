/* A module description in the form the test names (FORM_...). */
#include "asterisk.h"

#include "asterisk/module.h"

#if defined(FORM_STANDARD) || defined(FORM_STANDARD_EXTENDED)
// Provides minimal load and unload functions and one module description, both selected by the
// FORM_ macro. The standard forms take no function arguments and rely on the names load_module and
// unload_module, while the other forms use start, stop and reread.
static enum ast_module_load_result load_module(void)
{
	return AST_MODULE_LOAD_SUCCESS;
}

static int unload_module(void)
{
	return 0;
}
#else
static enum ast_module_load_result start(void)
{
	return AST_MODULE_LOAD_SUCCESS;
}

static int stop(void)
{
	return 0;
}

static int reread(void)
{
	return 0;
}
#endif

#if defined(FORM_POSITIONAL)
// Arguments are matched by position here, so their order is significant.
AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_LOAD_ORDER, "Conformance", start, stop, reread, AST_MODPRI_DEFAULT,
		AST_MODULE_SUPPORT_EXTENDED);
#elif defined(FORM_DESIGNATED)
AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_LOAD_ORDER, "Conformance", .load = start, .unload = stop,
		.reload = reread, .support_level = AST_MODULE_SUPPORT_EXTENDED, );
#elif defined(FORM_STANDARD)
AST_MODULE_INFO_STANDARD(ASTERISK_GPL_KEY, "Conformance");
#elif defined(FORM_STANDARD_EXTENDED)
AST_MODULE_INFO_STANDARD_EXTENDED(ASTERISK_GPL_KEY, "Conformance");
#elif defined(FORM_STANDARD_OTHER_NAMES)
// In this form the functions are called start and stop, not the names the standard macro refers
// to.
AST_MODULE_INFO_STANDARD(ASTERISK_GPL_KEY, "Conformance");
#endif
