/* Loadable modules. A module describes itself with AST_MODULE_INFO, which
 * registers the description with the host when the library is loaded and
 * unregisters it when the library is unloaded; the host then calls the
 * module's load entry, and its unload entry before closing the library. */
#ifndef ASTERISK_MODULE_H
#define ASTERISK_MODULE_H

#include "asterisk/utils.h"

/* Ties a shared library to the host through one static ast_module_info that AST_MODULE_INFO fills
   in at compile time. The library's constructor passes its address to ast_module_register, and the
   handle stored in self then reaches the module's own code through the function named by
   AST_MODULE_SELF_SYM. The use-count macros pass that handle on, so they need the registration to
   have happened first. The C and C++ forms of the macro fill the same structure, one by member
   name and the other by position. */
struct ast_module;
struct ast_module_user;
struct ast_channel;

/* Text a module hands over to state its licence. */
#define ASTERISK_GPL_KEY                                                                       \
	"This module is free software, distributed under the terms of the GNU General Public " \
	"License version 2, and is loaded by the host only under those terms."

/* The unload entry takes no argument, so a module is not told through it which of these modes
   applies. */
enum ast_module_unload_mode {
	AST_FORCE_SOFT = 0,
	AST_FORCE_FIRM = 1,
	AST_FORCE_HARD = 2,
};

/* Only AST_MODULE_LOAD_FAILURE is negative: a test for below 0 misses DECLINE, SKIP and PRIORITY,
   while a test for nonzero catches them too. */
enum ast_module_load_result {
	AST_MODULE_LOAD_SUCCESS = 0,
	AST_MODULE_LOAD_DECLINE = 1,
	AST_MODULE_LOAD_SKIP = 2,
	AST_MODULE_LOAD_PRIORITY = 3,
	AST_MODULE_LOAD_FAILURE = -1,
};

/* UNKNOWN is 0, so it is also what a C description gets when it leaves support_level out. */
enum ast_module_support_level {
	AST_MODULE_SUPPORT_UNKNOWN,
	AST_MODULE_SUPPORT_CORE,
	AST_MODULE_SUPPORT_EXTENDED,
	AST_MODULE_SUPPORT_DEPRECATED,
};

/* Bits to be combined with |; DEFAULT is the absence of them all. The standard macros below set
   LOAD_ORDER together with a load_pri. */
enum ast_module_flags {
	AST_MODFLAG_DEFAULT = 0,
	AST_MODFLAG_GLOBAL_SYMBOLS = (1 << 0),
	AST_MODFLAG_LOAD_ORDER = (1 << 1),
};

/* The value is kept in the unsigned char load_pri, so a new one must stay within 0 to 255. A C
   description that omits load_pri gets 0, below the lowest value named here. */
enum ast_module_load_priority {
	AST_MODPRI_REALTIME_DEPEND = 10,
	AST_MODPRI_REALTIME_DEPEND2 = 20,
	AST_MODPRI_REALTIME_DRIVER = 30,
	AST_MODPRI_CORE = 40,
	AST_MODPRI_TIMING = 45,
	AST_MODPRI_CHANNEL_DEPEND = 50,
	AST_MODPRI_CHANNEL_DRIVER = 60,
	AST_MODPRI_APP_DEPEND = 70,
	AST_MODPRI_DEVSTATE_PROVIDER = 80,
	AST_MODPRI_DEVSTATE_PLUGIN = 90,
	AST_MODPRI_CDR_DRIVER = 100,
	AST_MODPRI_DEFAULT = 128,
	AST_MODPRI_DEVSTATE_CONSUMER = 150,
};

/* The order of the members matters: the C++ AST_MODULE_INFO fills them by position, so a member
   added, removed or moved here needs the same change there. The object must stay writable although
   registration takes a const pointer, because self is set after it was initialised. */
struct ast_module_info {
	/* The host's handle of the module, set at registration. */
	struct ast_module *self;
	enum ast_module_load_result (*load)(void);
	/* Null in modules described by the standard macros, which offer no reload. */
	int (*reload)(void);
	int (*unload)(void);
	/* Filled from AST_MODULE, which the module's build must define before AST_MODULE_INFO is used. */
	const char *name;
	const char *description;
	const char *key;
	unsigned int flags;
	/* Room for 32 characters and the terminating zero. Being const, it can be given only in the
	   initialiser, not assigned later. */
	const char buildopt_sum[33];
	unsigned char load_pri;
	/* This member and the next six, up to reserved4, are the seven NULLs in the C++ initialiser;
	   they keep support_level in its place. A C module can name the ones it needs in the macro's
	   fields. */
	const char *requires;
	const char *optional_modules;
	const char *enhances;
	void *reserved1;
	void *reserved2;
	void *reserved3;
	void *reserved4;
	enum ast_module_support_level support_level;
};

void ast_module_register(const struct ast_module_info *info);

/* Adds updater to the functions run after every module load and unload and
 * every change of a module's use count; they run with the loader's locks
 * held. 0, or -1 when memory ran out. */
int ast_loader_register(int (*updater)(void));
/* Removes updater: 0, or -1 when it was not registered. */
int ast_loader_unregister(int (*updater)(void));
/* Runs the registered updaters. */
void ast_update_use_count(void);
void ast_module_unregister(const struct ast_module_info *info);

/* Counts a use of mod by chan: while any remain, the module is not
 * unloaded unless forced. Null when memory ran out. */
struct ast_module_user *__ast_module_user_add(struct ast_module *mod, struct ast_channel *chan);
/* Takes the record that the matching add returned, with the same mod. A use that is never removed
   keeps an unforced unload from going through. */
void __ast_module_user_remove(struct ast_module *mod, struct ast_module_user *u);

/* The host's own code has no module handle; a module built outside the
 * host's tree names the function that returns its own. */
#if defined(AST_IN_CORE) ||                       \
		(!defined(AST_MODULE_SELF_SYM) && \
				(defined(STANDALONE) || defined(STANDALONE2) || defined(AST_NOT_MODULE)))
#define AST_MODULE_SELF NULL
#elif defined(AST_MODULE_SELF_SYM)
/* A call rather than a constant, because the handle is known only once the host has registered the
   module; until then it yields null. */
#define AST_MODULE_SELF AST_MODULE_SELF_SYM()
struct ast_module *AST_MODULE_SELF_SYM(void);
#else
#error "Externally compiled modules must declare AST_MODULE_SELF_SYM."
#endif

/* Keep the result: ast_module_user_remove needs it to end this use. */
#define ast_module_user_add(chan) __ast_module_user_add(AST_MODULE_SELF, chan)
#define ast_module_user_remove(user) __ast_module_user_remove(AST_MODULE_SELF, user)

/* The module's description, registered from the library's constructor and
 * unregistered from its destructor. */
#define __AST_MODULE_REGISTRATION                                    \
	static void __attribute__((constructor)) __reg_module(void)  \
	{                                                            \
		ast_module_register(&__mod_info);                    \
	}                                                            \
	static void __attribute__((destructor)) __unreg_module(void) \
	{                                                            \
		ast_module_unregister(&__mod_info);                  \
	}                                                            \
	struct ast_module *AST_MODULE_SELF_SYM(void)                 \
	{                                                            \
		return __mod_info.self;                              \
	}                                                            \
	static const __attribute__((unused)) struct ast_module_info *ast_module_info = &__mod_info

/* C++ has no designated initialisers in any order, so there every member
 * is given in place. */
#if defined(__cplusplus)

#define AST_MODULE_INFO(keystr, flags_to_set, desc, load_func, unload_func, reload_func, load_pri, support_level) \
	static struct ast_module_info __mod_info = {                                                              \
		NULL,                                                                                             \
		load_func,                                                                                        \
		reload_func,                                                                                      \
		unload_func,                                                                                      \
		AST_MODULE,                                                                                       \
		desc,                                                                                             \
		keystr,                                                                                           \
		flags_to_set,                                                                                     \
		AST_BUILDOPT_SUM,                                                                                 \
		load_pri,                                                                                         \
		NULL,                                                                                             \
		NULL,                                                                                             \
		NULL,                                                                                             \
		NULL,                                                                                             \
		NULL,                                                                                             \
		NULL,                                                                                             \
		NULL,                                                                                             \
		support_level,                                                                                    \
	};                                                                                                        \
	__AST_MODULE_REGISTRATION

/* The module must have declared functions named exactly load_module and unload_module before this
   line. The NULL between them and the priority is the reload entry. */
#define AST_MODULE_INFO_STANDARD(keystr, desc)                                                                      \
	AST_MODULE_INFO(keystr, AST_MODFLAG_LOAD_ORDER, desc, load_module, unload_module, NULL, AST_MODPRI_DEFAULT, \
			AST_MODULE_SUPPORT_CORE)

/* Differs from AST_MODULE_INFO_STANDARD only in the support level. */
#define AST_MODULE_INFO_STANDARD_EXTENDED(keystr, desc)                                                             \
	AST_MODULE_INFO(keystr, AST_MODFLAG_LOAD_ORDER, desc, load_module, unload_module, NULL, AST_MODPRI_DEFAULT, \
			AST_MODULE_SUPPORT_EXTENDED)

#else

/* Whatever follows desc is pasted into the initialiser as further designated members, and members
   not named become zero or null. The expansion ends in a declaration without its semicolon, which
   the user of the macro writes. */
#define AST_MODULE_INFO(keystr, flags_to_set, desc, fields...)           \
	static struct ast_module_info __mod_info = { .name = AST_MODULE, \
		.flags = flags_to_set,                                   \
		.description = desc,                                     \
		.key = keystr,                                           \
		.buildopt_sum = AST_BUILDOPT_SUM,                        \
		fields };                                                \
	__AST_MODULE_REGISTRATION

/* The comma after the last member becomes part of fields and ends up before the closing brace,
   where C allows it. */
#define AST_MODULE_INFO_STANDARD(keystr, desc)                                                              \
	AST_MODULE_INFO(keystr, AST_MODFLAG_LOAD_ORDER, desc, .load = load_module, .unload = unload_module, \
			.load_pri = AST_MODPRI_DEFAULT, .support_level = AST_MODULE_SUPPORT_CORE, )

/* Takes the same two entry functions as the standard form and sets the extended support level. */
#define AST_MODULE_INFO_STANDARD_EXTENDED(keystr, desc)                                                     \
	AST_MODULE_INFO(keystr, AST_MODFLAG_LOAD_ORDER, desc, .load = load_module, .unload = unload_module, \
			.load_pri = AST_MODPRI_DEFAULT, .support_level = AST_MODULE_SUPPORT_EXTENDED, )

#endif

#endif
