/* Command-line registry and dispatch. An entry matches a line when its
 * command words equal the line's leading words (letter case aside); the
 * longest match runs. Entries run outside the registry lock, counted in
 * use, so that unregistering waits for a running handler. */
#include <algorithm>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <vector>

#include "host_api.h"
#include "host_internal.h"

// Turns a console line into words, finds the entry for it and calls that entry's handler, which
// answers through ast_cli on the caller's descriptor. Registration asks the handler for its
// command text and keeps the split words beside the entry, so running, help and completion all
// compare word by word. Running and completion raise inuse under cli_lock, call the handler
// unlocked, then lower the count and wake cli_idle, on which removal waits before deleting the
// record. Completion gathers its results through a thread-local pointer, so a handler can add
// matches from inside its own call.
struct cli_reg {
	struct ast_cli_entry *e;
	std::vector<std::string> words;
	struct ast_module *mod;
	int inuse;
};

// Guards cli_regs and the inuse counts. It is not recursive, and handlers such as those for help
// and completion come back and take it, so it must be released before a handler is called.
static pthread_mutex_t cli_lock = PTHREAD_MUTEX_INITIALIZER;
// One condition serves all entries, so wakers broadcast and each waiter checks its own count
// again.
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
			// A quote starts a word even if nothing follows, so "" yields an empty word and still
			// counts as an argument. An unclosed quote runs to the end of the line.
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
	// A shorter line cannot match, and the check keeps the loop inside words. Extra words on the
	// line are accepted as arguments: "core show help module" matches the entry "core show help".
	if (r->words.size() > words.size())
		return 0;
	for (size_t i = 0; i < r->words.size(); i++)
		if (strcasecmp(r->words[i].c_str(), words[i].c_str()))
			return 0;
	return 1;
}

/* Caller holds cli_lock. */
static void wait_idle(cli_reg *r)
{
	// The wait releases cli_lock, so cli_regs may have changed on return; callers must look up
	// positions again. A handler must not remove its own entry, since its own count would never
	// reach zero.
	while (r->inuse)
		pthread_cond_wait(&cli_idle, &cli_lock);
}

void host_write_all(int fd, const char *buf, size_t len)
{
	while (len) {
		ssize_t n = write(fd, buf, len);
		// A signal before any byte was written is no failure. Other errors, and a write of
		// nothing, drop the rest of the text without a report.
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		// Partial writes go on from where they stopped: 4 of 10 bytes written leaves 6 to send.
		buf += n;
		len -= (size_t)n;
	}
}

void host_cli_run(int fd, const char *line)
{
	std::vector<std::string> words = split_words(line);
	if (words.empty())
		return;
	// The messages and the handler get the line as typed, quotes and inner blanks kept, less its
	// line end.
	std::string text = line;
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	if (words.size() > AST_MAX_ARGS) {
		ast_cli(fd, "Too many arguments, cannot execute '%s'\n", text.c_str());
		return;
	}
	pthread_mutex_lock(&cli_lock);
	cli_reg *best = NULL;
	// Of two entries "core show" and "core show channels", the line "core show channels" runs the
	// second, whatever the order of registration.
	for (cli_reg *r : cli_regs)
		if (matches(r, words) && (!best || r->words.size() > best->words.size()))
			best = r;
	if (best)
		best->inuse++;
	pthread_mutex_unlock(&cli_lock);
	if (!best) {
		ast_cli(fd, "No such command '%s' (type 'core show help %s' for other possible commands)\n",
				text.c_str(), text.c_str());
		return;
	}
	std::vector<const char *> argv;
	for (const std::string &w : words)
		argv.push_back(w.c_str());
	// The pointers lead into words, which must stay unchanged until the handler returns. The
	// closing null is not counted in argc.
	argv.push_back(NULL);
	struct ast_cli_args a = { fd, (int)words.size(), argv.data(), text.c_str(), "", 0, 0 };
	char *res = best->e->handler(best->e, 0, &a);
	// The results are marker pointers, compared by address and not as text. The usage text belongs
	// to the entry, so it is printed before the count is lowered and removal can go ahead.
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

char *host_cli_capture(const char *line)
{
	// A memory file takes output of any length without a reader, where a full pipe would block the
	// handler. The caller frees the returned text; null means that the buffer could not be made.
	int fd = memfd_create("cli", MFD_CLOEXEC);
	if (fd < 0) {
		ast_log(LOG_ERROR, "Unable to make a console buffer: %s\n", strerror(errno));
		return NULL;
	}
	host_cli_run(fd, line);
	off_t len = lseek(fd, 0, SEEK_END);
	char *out = (char *)malloc(len > 0 ? (size_t)len + 1 : 1);
	if (out) {
		// Reads at offset 0 explicitly, because the file position stands at the end after the
		// writes and the seek.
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
		// Starts over, because other threads may have added or removed entries while wait_idle had
		// the lock released.
		i = 0;
	}
	pthread_mutex_unlock(&cli_lock);
}

void host_cli_help(int fd, int argc, const char *const *argv)
{
	std::vector<std::string> prefix(argv, argv + argc);
	std::vector<std::pair<std::string, std::string>> rows;
	pthread_mutex_lock(&cli_lock);
	for (cli_reg *r : cli_regs) {
		size_t n = std::min(prefix.size(), r->words.size());
		int ok = 1;
		for (size_t i = 0; i < n && ok; i++)
			ok = !strncasecmp(r->words[i].c_str(), prefix[i].c_str(), prefix[i].size());
		if (ok && prefix.size() <= r->words.size())
			rows.emplace_back(join_words(r->words, r->words.size()), r->e->summary ? r->e->summary : "");
	}
	pthread_mutex_unlock(&cli_lock);
	std::sort(rows.begin(), rows.end());
	for (auto &row : rows)
		ast_cli(fd, "%30.30s %s\n", row.first.c_str(), row.second.c_str());
}

extern "C" {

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
	// Cleared first, so that a handler which sets no command is noticed below. This call passes
	// null arguments, so handlers must answer CLI_INIT before they look at them.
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
		// Equal length is required because matches alone accepts a shorter entry; "core show" and
		// "core show help" may both be registered.
		if (r->e == e || (r->words.size() == words.size() && matches(r, words))) {
			pthread_mutex_unlock(&cli_lock);
			ast_log(LOG_WARNING, "Command '%s' already registered (or something close enough)\n",
					e->command);
			return -1;
		}
	}
	// The record keeps the pointer e, so the entry must outlive its registration.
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
	// Searched again, since the iterator may be stale after the wait.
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
