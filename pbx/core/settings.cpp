/* Host directories: the real defaults, overridden by the [directories]
 * section of asterisk.conf ("astetcdir => /etc/asterisk" and so on). */
#include <string>
#include <strings.h>

#include "core/host_api.h"
#include "core/core.h"

// Fills a struct of directory paths in two passes over one table: the defaults first, then the
// non-empty values of the config file. An absent key or a missing default file thus still leaves
// each directory in the table set.
struct host_dirs host_dirs;

#define DEFAULT_CONFIG_FILE "/etc/asterisk/asterisk.conf"

// offset finds the field inside struct host_dirs. The loader copies up to PATH_MAX bytes there, so
// a field added to the table must be that large.
struct dir_key {
	const char *key;
	size_t offset;
	const char *def;
};

static const struct dir_key dir_keys[] = {
	{ "astetcdir", offsetof(struct host_dirs, config_dir), "/etc/asterisk" },
	{ "astmoddir", offsetof(struct host_dirs, module_dir), "/usr/lib/asterisk/modules" },
	{ "astlogdir", offsetof(struct host_dirs, log_dir), "/var/log/asterisk" },
	{ "astrundir", offsetof(struct host_dirs, run_dir), "/var/run/asterisk" },
	{ "astspooldir", offsetof(struct host_dirs, spool_dir), "/var/spool/asterisk" },
	{ "astvarlibdir", offsetof(struct host_dirs, varlib_dir), "/var/lib/asterisk" },
	{ "astdatadir", offsetof(struct host_dirs, data_dir), "/var/lib/asterisk" },
};

int host_dirs_load(struct host_dirs *dirs, const char *config_file)
{
	memset(dirs, 0, sizeof(*dirs));
	for (const struct dir_key &k : dir_keys)
		ast_copy_string((char *)dirs + k.offset, k.def, PATH_MAX);
	// A missing file is an error only when the caller named it; otherwise the defaults stand.
	int named = config_file != NULL;
	if (!config_file)
		config_file = DEFAULT_CONFIG_FILE;
	std::string path = config_file;
	if (config_file[0] != '/') {
		char cwd[PATH_MAX];
		if (!getcwd(cwd, sizeof(cwd)))
			return -1;
		path = std::string(cwd) + "/" + config_file;
	}
	ast_copy_string(dirs->config_file, path.c_str(), sizeof(dirs->config_file));
	struct ast_flags flags = { 0 };
	struct ast_config *cfg = ast_config_load2(path.c_str(), "asterisk", flags);
	if (cfg == CONFIG_STATUS_FILEMISSING)
		return named ? -1 : 0;
	if (cfg == CONFIG_STATUS_FILEINVALID)
		return -1;
	// Keys match in either case, and when a key is repeated the last non-empty value wins.
	for (struct ast_variable *v = ast_variable_browse(cfg, "directories"); v; v = v->next)
		for (const struct dir_key &k : dir_keys)
			if (!strcasecmp(v->name, k.key) && !ast_strlen_zero(v->value))
				ast_copy_string((char *)dirs + k.offset, v->value, PATH_MAX);
	ast_config_destroy(cfg);
	return 0;
}
