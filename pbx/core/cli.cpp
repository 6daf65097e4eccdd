/* Command-line registry, dispatch and completion. An entry matches a line
 * when its command words equal the line's leading words (letter case
 * aside); the longest match runs. Entries run outside the registry lock,
 * counted in use, so that unregistering waits for a running handler; so do
 * their completion requests. */
#include <algorithm>
#include <ctype.h>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <vector>

#include "core/host_api.h"
#include "core/core.h"

struct cli_reg {
	struct ast_cli_entry *e;
	std::vector<std::string> words;
	struct ast_module *mod;
	int inuse;
};

static pthread_mutex_t cli_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cli_idle = PTHREAD_COND_INITIALIZER;
static std::vector<cli_reg *> cli_regs;

/* Splits at blanks; double quotes group a word and are removed. */
static std::vector<std::string> split_words(const char *line)
{
	std::vector<std::string> words;
	std::string cur;
	int in_word = 0, quoted = 0;
	for (const char *p = line; *p; p++) {
		if (*p == '"') {
			quoted = !quoted;
			in_word = 1;
		} else if (!quoted && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) {
			if (in_word)
				words.push_back(cur);
			cur.clear();
			in_word = 0;
		} else {
			cur += *p;
			in_word = 1;
		}
	}
	if (in_word)
		words.push_back(cur);
	return words;
}

static std::string join_words(const std::vector<std::string> &words, size_t n)
{
	std::string s;
	for (size_t i = 0; i < n && i < words.size(); i++)
		s += (i ? " " : "") + words[i];
	return s;
}

static int matches(const cli_reg *r, const std::vector<std::string> &words)
{
	if (r->words.size() > words.size())
		return 0;
	for (size_t i = 0; i < r->words.size(); i++)
		if (strcasecmp(r->words[i].c_str(), words[i].c_str()))
			return 0;
	return 1;
}

/* What the PBX suggests after "core show help" for a line no entry runs:
 * its leading words for as long as some entry of one word more shares all
 * of them, then one word more; cut to the 79 bytes of the PBX's buffer.
 * The first word always passes, as the PBX has one-word entries of its own.
 * Caller holds cli_lock. */
static std::string help_hint(const std::vector<std::string> &words)
{
	size_t kept = 1;
	for (; kept < words.size(); kept++) {
		bool shared = false;
		for (const cli_reg *r : cli_regs) {
			if (r->words.size() != kept + 1)
				continue;
			shared = true;
			for (size_t i = 0; i < kept && shared; i++)
				shared = !strcasecmp(r->words[i].c_str(), words[i].c_str());
			if (shared)
				break;
		}
		if (!shared) {
			kept++;
			break;
		}
	}
	std::string hint = join_words(words, kept);
	if (hint.size() > 79)
		hint.resize(79);
	return hint;
}

/* Caller holds cli_lock. */
static void wait_idle(cli_reg *r)
{
	while (r->inuse)
		pthread_cond_wait(&cli_idle, &cli_lock);
}

void host_write_all(int fd, const char *buf, size_t len)
{
	while (len) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		buf += n;
		len -= (size_t)n;
	}
}

void host_cli_run(int fd, const char *line)
{
	std::vector<std::string> words = split_words(line);
	if (words.empty())
		return;
	std::string text = line;
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	if (words.size() > AST_MAX_ARGS) {
		ast_cli(fd, "Too many arguments, cannot execute '%s'\n", text.c_str());
		return;
	}
	pthread_mutex_lock(&cli_lock);
	cli_reg *best = NULL;
	for (cli_reg *r : cli_regs)
		if (matches(r, words) && (!best || r->words.size() > best->words.size()))
			best = r;
	if (best)
		best->inuse++;
	std::string hint = best ? "" : help_hint(words);
	pthread_mutex_unlock(&cli_lock);
	if (!best) {
		ast_cli(fd, "No such command '%s' (type 'core show help %s' for other possible commands)\n",
				text.c_str(), hint.c_str());
		return;
	}
	std::vector<const char *> argv;
	for (const std::string &w : words)
		argv.push_back(w.c_str());
	argv.push_back(NULL);
	struct ast_cli_args a = { fd, (int)words.size(), argv.data(), text.c_str(), "", 0, 0 };
	char *res = best->e->handler(best->e, 0, &a);
	if (res == CLI_SHOWUSAGE)
		ast_cli(fd, "%s",
				best->e->usage ? best->e->usage
					       : "Invalid usage, but no usage information available.\n");
	else if (res == CLI_FAILURE)
		ast_cli(fd, "Command '%s' failed.\n", text.c_str());
	pthread_mutex_lock(&cli_lock);
	best->inuse--;
	pthread_cond_broadcast(&cli_idle);
	pthread_mutex_unlock(&cli_lock);
}

/* The matches of the completion request this thread is answering. */
static thread_local std::vector<std::string> *completing;

/* What completes the word at position argindex for entry r, whose command
 * words must equal the line's words before it: the entry's next command
 * word, or, when the line already holds them all, whatever its handler
 * offers (the entry is returned for that, counted in use). Caller holds
 * cli_lock. */
static cli_reg *complete_words(
		cli_reg *r, const std::vector<std::string> &argv, size_t argindex, const std::string &word)
{
	/* Commands for programs, not people, are never offered. */
	if (r->words[0][0] == '_')
		return NULL;
	size_t n = 0;
	for (; n < argindex && n < r->words.size(); n++)
		if (strcasecmp(argv[n].c_str(), r->words[n].c_str()))
			return NULL;
	if (n < r->words.size()) {
		if (!strncasecmp(r->words[n].c_str(), word.c_str(), word.size()))
			completing->push_back(r->words[n]);
		return NULL;
	}
	r->inuse++;
	return r;
}

/* Asks a handler for its completions: one at a time by a->n until it
 * returns none; what it adds with ast_cli_completion_add counts too. */
static void complete_by_handler(cli_reg *r, const std::string &line, const std::vector<std::string> &argv,
		size_t argindex, const std::string &word)
{
	std::vector<const char *> args;
	for (const std::string &w : argv)
		args.push_back(w.c_str());
	args.push_back(NULL);
	for (int n = 0;; n++) {
		struct ast_cli_args a = { -1, (int)argv.size(), args.data(), line.c_str(), word.c_str(), (int)argindex,
			n };
		char *match = r->e->handler(r->e, CLI_GENERATE, &a);
		if (!match)
			break;
		completing->push_back(match);
		free(match);
	}
}

static std::vector<std::string> completions(const char *text, const char *word_in)
{
	std::vector<std::string> found;
	std::vector<std::string> argv = split_words(text);
	std::string word = word_in ? word_in : "";
	size_t len = strlen(text);
	int trailing_blank = len && (text[len - 1] == ' ' || text[len - 1] == '\t');
	/* The word being completed is the last one, or a new one after a blank. */
	size_t argindex = !word.empty() && !argv.empty() ? argv.size() - 1 : argv.size();
	std::string line = join_words(argv, argv.size()) + (trailing_blank ? " " : "");
	std::vector<cli_reg *> generators;

	completing = &found;
	pthread_mutex_lock(&cli_lock);
	for (cli_reg *r : cli_regs) {
		cli_reg *g = complete_words(r, argv, argindex, word);
		if (g)
			generators.push_back(g);
	}
	pthread_mutex_unlock(&cli_lock);
	for (cli_reg *r : generators)
		complete_by_handler(r, line, argv, argindex, word);
	completing = NULL;

	pthread_mutex_lock(&cli_lock);
	for (cli_reg *r : generators)
		r->inuse--;
	pthread_cond_broadcast(&cli_idle);
	pthread_mutex_unlock(&cli_lock);
	return found;
}

char *host_cli_capture(const char *line)
{
	int fd = memfd_create("cli", MFD_CLOEXEC);
	if (fd < 0) {
		ast_log(LOG_ERROR, "Unable to make a console buffer: %s\n", strerror(errno));
		return NULL;
	}
	host_cli_run(fd, line);
	off_t len = lseek(fd, 0, SEEK_END);
	char *out = (char *)malloc(len > 0 ? (size_t)len + 1 : 1);
	if (out) {
		ssize_t got = len > 0 ? pread(fd, out, (size_t)len, 0) : 0;
		out[got > 0 ? got : 0] = '\0';
	}
	close(fd);
	return out;
}

void host_cli_drop_module(struct ast_module *mod)
{
	pthread_mutex_lock(&cli_lock);
	for (size_t i = 0; i < cli_regs.size();) {
		cli_reg *r = cli_regs[i];
		if (r->mod != mod) {
			i++;
			continue;
		}
		ast_log(LOG_WARNING, "Module left command '%s' registered; removing it\n",
				join_words(r->words, 16).c_str());
		wait_idle(r);
		cli_regs.erase(std::find(cli_regs.begin(), cli_regs.end(), r));
		delete r;
		i = 0;
	}
	pthread_mutex_unlock(&cli_lock);
}

/* As the PBX's "core show help": a topic that names a command exactly
 * prints its usage; any other lists, in order, every command whose words
 * begin with the topic's text, with its summary. */
void host_cli_help(int fd, int argc, const char *const *argv)
{
	std::vector<std::string> topic(argv, argv + argc);
	std::string match = join_words(topic, topic.size());
	std::vector<std::pair<std::string, std::string>> rows;
	std::string usage;
	int exact = 0;
	pthread_mutex_lock(&cli_lock);
	for (cli_reg *r : cli_regs) {
		if (argc && r->words.size() == topic.size()) {
			int same = 1;
			for (size_t i = 0; i < topic.size() && same; i++)
				same = !strcasecmp(r->words[i].c_str(), topic[i].c_str());
			if (same) {
				exact = 1;
				usage = r->e->usage ? r->e->usage : "";
			}
		}
		std::string full = join_words(r->words, r->words.size());
		if (full[0] == '_' || strncasecmp(match.c_str(), full.c_str(), match.size()))
			continue;
		rows.emplace_back(full, r->e->summary ? r->e->summary : "<no description available>");
	}
	pthread_mutex_unlock(&cli_lock);
	if (exact) {
		if (usage.empty())
			ast_cli(fd, "No help text available for '%s'.\n", match.c_str());
		else
			ast_cli(fd, "%s", usage.c_str());
		return;
	}
	std::sort(rows.begin(), rows.end());
	for (auto &row : rows)
		ast_cli(fd, "%-30s -- %s\n", row.first.c_str(), row.second.c_str());
	if (rows.empty() && argc)
		ast_cli(fd, "No such command '%s'.\n", match.c_str());
}

extern "C" {

int ast_cli_completion_add(char *value)
{
	if (!completing) {
		free(value);
		return -1;
	}
	if (value)
		completing->push_back(value);
	free(value);
	return 0;
}

char *ast_cli_complete(const char *word, const char *const choices[], int state)
{
	size_t len = ast_strlen_zero(word) ? 0 : strlen(word);
	int which = 0;

	for (int i = 0; choices[i]; i++) {
		if ((len && strncasecmp(word, choices[i], len)) || ++which <= state)
			continue;
		if (state != -1)
			return strdup(choices[i]);
		if (ast_cli_completion_add(strdup(choices[i])))
			return NULL;
	}
	return NULL;
}

char **ast_cli_completion_matches(const char *text, const char *word)
{
	std::vector<std::string> found = completions(text, word);
	auto before = [](const std::string &x, const std::string &y) { return strcasecmp(x.c_str(), y.c_str()) < 0; };
	auto same = [](const std::string &x, const std::string &y) { return !strcasecmp(x.c_str(), y.c_str()); };
	std::stable_sort(found.begin(), found.end(), before);
	found.erase(std::unique(found.begin(), found.end(), same), found.end());
	if (found.empty())
		return NULL;

	size_t common = found[0].size();
	for (size_t i = 1; i < found.size(); i++) {
		size_t k = 0;
		while (k < common && k < found[i].size() &&
				toupper((unsigned char)found[i - 1][k]) == toupper((unsigned char)found[i][k]))
			k++;
		common = k;
	}
	found.insert(found.begin(), found[0].substr(0, common));

	char **list = (char **)calloc(found.size() + 1, sizeof(*list));
	if (!list)
		return NULL;
	for (size_t i = 0; i < found.size(); i++) {
		if (!(list[i] = strdup(found[i].c_str()))) {
			while (i)
				free(list[--i]);
			free(list);
			return NULL;
		}
	}
	return list;
}

void ast_cli(int fd, const char *fmt, ...)
{
	char *text = NULL;
	va_list ap;
	va_start(ap, fmt);
	int len = vasprintf(&text, fmt, ap);
	va_end(ap);
	if (len > 0)
		host_write_all(fd, text, (size_t)len);
	free(text);
}

int __ast_cli_register(struct ast_cli_entry *e, struct ast_module *mod)
{
	e->command = NULL;
	e->handler(e, CLI_INIT, NULL);
	if (ast_strlen_zero(e->command)) {
		ast_log(LOG_WARNING, "Command entry without command text; not registered\n");
		return -1;
	}
	std::vector<std::string> words = split_words(e->command);
	if (words.size() > AST_MAX_CMD_LEN) {
		ast_log(LOG_WARNING, "Command '%s' has too many words\n", e->command);
		return -1;
	}
	pthread_mutex_lock(&cli_lock);
	for (cli_reg *r : cli_regs) {
		if (r->e == e || (r->words.size() == words.size() && matches(r, words))) {
			pthread_mutex_unlock(&cli_lock);
			ast_log(LOG_WARNING, "Command '%s' already registered (or something close enough)\n",
					e->command);
			return -1;
		}
	}
	cli_reg *r = new cli_reg{ e, words, mod, 0 };
	cli_regs.push_back(r);
	e->module = mod;
	pthread_mutex_unlock(&cli_lock);
	return 0;
}

int __ast_cli_register_multiple(struct ast_cli_entry *e, int len, struct ast_module *mod)
{
	int res = 0;
	for (int i = 0; i < len; i++)
		res |= __ast_cli_register(&e[i], mod);
	return res;
}

int ast_cli_unregister(struct ast_cli_entry *e)
{
	pthread_mutex_lock(&cli_lock);
	auto it = std::find_if(cli_regs.begin(), cli_regs.end(), [e](cli_reg *r) { return r->e == e; });
	if (it == cli_regs.end()) {
		pthread_mutex_unlock(&cli_lock);
		return -1;
	}
	cli_reg *r = *it;
	wait_idle(r);
	cli_regs.erase(std::find(cli_regs.begin(), cli_regs.end(), r));
	pthread_mutex_unlock(&cli_lock);
	delete r;
	return 0;
}

int ast_cli_unregister_multiple(struct ast_cli_entry *e, int len)
{
	int res = 0;
	for (int i = 0; i < len; i++)
		res |= ast_cli_unregister(&e[i]);
	return res;
}
}
