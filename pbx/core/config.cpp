/* Configuration reader. Files live in the configuration directory:
 * "[section]" headers, "key = value" or "key => value" entries, ";"
 * comments ("\;" is a literal semicolon), ";-- ... --;" block comments
 * (which nest) and "#include" of further files. Names match without regard
 * to letter case. */
#include <ctype.h>
#include <string>
#include <strings.h>
#include <vector>

#include "core/host_api.h"
#include "core/core.h"

// One section of a configuration, with its entries in file order. The last pointer makes appending
// direct, without a walk of the list. Sections with the same name stay separate nodes.
struct ast_category {
	char *name;
	struct ast_variable *root;
	struct ast_variable *last;
	struct ast_category *next;
};

struct ast_config {
	struct ast_category *root;
	struct ast_category *last;
};

/* Deeper includes are taken for a loop. */
#define INCLUDE_DEPTH_MAX 10

// What parsing carries from line to line. Included files share it, so entries after an #include go
// into whichever section the included file opened last, and a block comment can span the file
// boundary.
struct parse_state {
	struct ast_config *cfg;
	struct ast_category *cat;
	int comment_depth;
};

// Puts the entry and its three strings in one allocation, so a single free releases it all. With
// name "a" and value "bc", the name starts at stuff, the value at stuff + 2 and the file at stuff
// + 5. The calloc leaves next null and object 0.
static struct ast_variable *variable_new(const char *name, const char *value, const char *file, int lineno)
{
	size_t nl = strlen(name) + 1, vl = strlen(value) + 1, fl = strlen(file) + 1;
	struct ast_variable *v = (struct ast_variable *)calloc(1, sizeof(*v) + nl + vl + fl);
	if (!v)
		return NULL;
	char *p = v->stuff;
	memcpy(p, name, nl);
	v->name = p;
	memcpy(p + nl, value, vl);
	v->value = p + nl;
	memcpy(p + nl + vl, file, fl);
	v->file = p + nl + vl;
	v->lineno = lineno;
	return v;
}

static struct ast_category *category_new(struct ast_config *cfg, const char *name)
{
	struct ast_category *cat = (struct ast_category *)calloc(1, sizeof(*cat));
	// The section is linked only once it has its name, so lookups can compare names without a null
	// check.
	if (!cat || !(cat->name = strdup(name))) {
		free(cat);
		return NULL;
	}
	if (cfg->last)
		cfg->last->next = cat;
	else
		cfg->root = cat;
	cfg->last = cat;
	return cat;
}

// Also removes the newline that getline leaves at the end of each line. The casts matter because
// isspace is undefined for negative char values.
static std::string trim(const std::string &s)
{
	size_t b = 0, e = s.size();
	while (b < e && isspace((unsigned char)s[b]))
		b++;
	while (e > b && isspace((unsigned char)s[e - 1]))
		e--;
	return s.substr(b, e - b);
}

/* Removes comments from one line, carrying block-comment depth across
 * lines; turns "\;" into ";". */
static std::string strip_comments(const std::string &line, int *depth)
{
	std::string out;
	for (size_t i = 0; i < line.size(); i++) {
		if (*depth > 0) {
			// compare stops at the end of the line, so a marker cut short there doesn't match.
			// Adding 2 here and 1 in the loop steps over all three characters.
			if (line.compare(i, 3, ";--") == 0) {
				(*depth)++;
				i += 2;
			} else if (line.compare(i, 3, "--;") == 0) {
				(*depth)--;
				i += 2;
			}
			continue;
		}
		// Tested before the comment markers, or the semicolon after the backslash would start a
		// comment. Inside a block comment the escape has no meaning.
		if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ';') {
			out += ';';
			i++;
		} else if (line.compare(i, 3, ";--") == 0) {
			(*depth)++;
			i += 2;
		} else if (line[i] == ';') {
			break;
		} else {
			out += line[i];
		}
	}
	return out;
}

static int parse_file(struct parse_state *st, const char *filename, int depth);

// Resolves the name after #include, which may be bare, in double quotes or in angle brackets. The
// main file has depth 0, so the check lets includes nest ten deep and refuses the eleventh.
static int include_file(struct parse_state *st, const std::string &arg, const char *file, int lineno, int depth)
{
	std::string name = trim(arg);
	if (name.size() >= 2 &&
			((name.front() == '"' && name.back() == '"') || (name.front() == '<' && name.back() == '>')))
		name = name.substr(1, name.size() - 2);
	if (name.empty()) {
		ast_log(LOG_WARNING, "Empty #include on line %d of %s\n", lineno, file);
		return -1;
	}
	if (depth >= INCLUDE_DEPTH_MAX) {
		ast_log(LOG_WARNING, "#include nested too deeply (loop?) on line %d of %s\n", lineno, file);
		return -1;
	}
	return parse_file(st, name.c_str(), depth + 1);
}

// Returns 0 to go on and -1 to abandon the whole load. Blank lines and unknown directives go on; a
// malformed header or entry, or a failed include, does not.
static int parse_line(struct parse_state *st, const std::string &raw, const char *file, int lineno, int depth)
{
	std::string line = trim(strip_comments(raw, &st->comment_depth));
	if (line.empty())
		return 0;
	if (line[0] == '#') {
		if (line.compare(0, 8, "#include") == 0 && (line.size() == 8 || isspace((unsigned char)line[8])))
			return include_file(st, line.substr(8), file, lineno, depth);
		/* Running commands from configuration text is not supported. */
		ast_log(LOG_WARNING, "Unknown directive '%s' at line %d of %s\n", line.c_str(), lineno, file);
		return 0;
	}
	if (line[0] == '[') {
		size_t close = line.find(']');
		// For "[ab]" the bracket is at 3, so two characters are taken from position 1. Text after
		// the bracket is ignored.
		std::string name = close == std::string::npos ? "" : trim(line.substr(1, close - 1));
		if (close == std::string::npos || name.empty()) {
			ast_log(LOG_WARNING, "parse error: no closing ']', line %d of %s\n", lineno, file);
			return -1;
		}
		st->cat = category_new(st->cfg, name.c_str());
		return st->cat ? 0 : -1;
	}
	size_t eq = line.find('=');
	if (eq == std::string::npos || eq == 0) {
		ast_log(LOG_WARNING, "No '=' (equal sign) in line %d of %s\n", lineno, file);
		return -1;
	}
	if (!st->cat) {
		ast_log(LOG_WARNING, "parse error: No category context for line %d of %s\n", lineno, file);
		return -1;
	}
	// Only the first '=' splits the line, so a value may hold more of them. In "k => v", eq is 2
	// and object is 1, so the value is read from position 4; an empty value is accepted.
	int object = eq + 1 < line.size() && line[eq + 1] == '>';
	std::string name = trim(line.substr(0, eq));
	std::string value = trim(line.substr(eq + 1 + object));
	if (name.empty()) {
		ast_log(LOG_WARNING, "No name before '=' in line %d of %s\n", lineno, file);
		return -1;
	}
	struct ast_variable *v = variable_new(name.c_str(), value.c_str(), file, lineno);
	if (!v)
		return -1;
	v->object = object;
	if (st->cat->last)
		st->cat->last->next = v;
	else
		st->cat->root = v;
	st->cat->last = v;
	return 0;
}

/* 1 when the file is missing, -1 when it is malformed, 0 when read. */
static int parse_file(struct parse_state *st, const char *filename, int depth)
{
	std::string path = filename[0] == '/' ? filename : std::string(host_dirs.config_dir) + "/" + filename;
	FILE *f = fopen(path.c_str(), "r");
	// Only the main file may be missing quietly; a missing include is logged and fails the load.
	if (!f)
		return depth ? (ast_log(LOG_WARNING, "Unable to open included file %s: %s\n", path.c_str(),
						strerror(errno)),
					       -1)
			     : 1;
	char *buf = NULL;
	size_t cap = 0;
	int lineno = 0, res = 0;
	// getline reuses and grows one buffer, freed once after the loop. The first failing line ends
	// the reading.
	while (!res && getline(&buf, &cap, f) >= 0)
		res = parse_line(st, buf, path.c_str(), ++lineno, depth);
	free(buf);
	fclose(f);
	return res;
}

static struct ast_category *category_get(const struct ast_config *config, const char *name)
{
	for (struct ast_category *cat = config ? config->root : NULL; cat; cat = cat->next)
		if (!strcasecmp(cat->name, name))
			return cat;
	return NULL;
}

extern "C" {

struct ast_config *ast_config_load2(const char *filename, const char *who_asked, struct ast_flags flags)
{
	(void)who_asked;
	(void)flags;
	struct ast_config *cfg = (struct ast_config *)calloc(1, sizeof(*cfg));
	if (!cfg)
		return NULL;
	struct parse_state st = { cfg, NULL, 0 };
	int res = parse_file(&st, filename, 0);
	// Sections read before the failure are discarded, so a caller never gets a partly read
	// configuration.
	if (res) {
		ast_config_destroy(cfg);
		return res > 0 ? CONFIG_STATUS_FILEMISSING : CONFIG_STATUS_FILEINVALID;
	}
	return cfg;
}

void ast_config_destroy(struct ast_config *cfg)
{
	// The status values are markers cast to pointers, not allocations, so they must not be walked
	// or freed.
	if (!cfg || cfg == CONFIG_STATUS_FILEINVALID || cfg == CONFIG_STATUS_FILEUNCHANGED)
		return;
	struct ast_category *cat = cfg->root;
	while (cat) {
		struct ast_category *next_cat = cat->next;
		struct ast_variable *v = cat->root;
		while (v) {
			struct ast_variable *next = v->next;
			free(v);
			v = next;
		}
		free(cat->name);
		free(cat);
		cat = next_cat;
	}
	free(cfg);
}

// Finds its place by comparing pointers, not text, so sections with equal names are each visited.
// prev_name must therefore be the pointer the previous call returned, not a copy.
char *ast_category_browse(struct ast_config *config, const char *prev_name)
{
	if (!config)
		return NULL;
	if (!prev_name)
		return config->root ? config->root->name : NULL;
	for (struct ast_category *cat = config->root; cat; cat = cat->next)
		if (cat->name == prev_name)
			return cat->next ? cat->next->name : NULL;
	return NULL;
}

// Gives the list of the first section with that name; the configuration still owns it.
struct ast_variable *ast_variable_browse(const struct ast_config *config, const char *category_name)
{
	struct ast_category *cat = category_name ? category_get(config, category_name) : NULL;
	return cat ? cat->root : NULL;
}

// Within the sections searched, the last matching entry wins. With a category, every section of
// that name is searched; without one, the search ends at the first section that has the variable.
// The result points into the configuration and lasts only as long as it does.
const char *ast_variable_retrieve(struct ast_config *config, const char *category, const char *variable)
{
	if (!config || !variable)
		return NULL;
	const char *found = NULL;
	for (struct ast_category *cat = config->root; cat; cat = cat->next) {
		if (category && strcasecmp(cat->name, category))
			continue;
		for (struct ast_variable *v = cat->root; v; v = v->next)
			if (!strcasecmp(v->name, variable))
				found = v->value;
		if (found && !category)
			break;
	}
	return found;
}
}

// Builds an unlinked entry, with line number 0 and an empty file name when none is given.
struct ast_variable *_ast_variable_new(const char *name, const char *value, const char *filename, const char *file,
		const char *function, int lineno)
{
	(void)file;
	(void)function;
	(void)lineno;
	return variable_new(name, value, filename ? filename : "", 0);
}

// Frees a whole list, so an entry still linked into a configuration must not be passed.
void ast_variables_destroy(struct ast_variable *var)
{
	while (var) {
		struct ast_variable *next = var->next;
		free(var);
		var = next;
	}
}
