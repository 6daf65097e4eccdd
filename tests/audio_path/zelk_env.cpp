/* The live test environment: reflector, in-process host, module, zelk.conf. */
#include "zelk_env.h"

#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include "asterisk/channel.h"
}
#include "protocol.h"

// Builds a complete loopback setup for a test and takes it down again, and reads the driver's
// state by parsing the text of zelk show. Start-up order matters: the reflector's port goes into
// each section, and zelk.conf must exist before the host starts and loads the module. The waiting
// helpers poll against a monotonic deadline, combining the reflector's event log or the channel's
// wake descriptor with what the driver reports.
const char *const zelk_env_logins[3] = { "NODEA", "NODEB", "NODEC" };

static int64_t now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	(void)st;
	(void)flag;
	(void)ftw;
	// A nonzero result would end the nftw walk early.
	return remove(path);
}

static std::string sub_dir(const zelk_env *e, const char *name)
{
	std::string d = std::string(e->dir) + "/" + name;
	mkdir(d.c_str(), 0700);
	return d;
}

int zelk_env_start(zelk_env *e, int run_dir)
{
	refl_user users[3];
	refl_settings s;

	// Cleared first, so that the fail path finds a NULL reflector if refl_start was never reached.
	memset(e, 0, sizeof(*e));
	snprintf(e->dir, sizeof(e->dir), "/tmp/zelk-test-XXXXXX");
	// Nothing exists yet to clean up, hence no jump to fail.
	if (!mkdtemp(e->dir))
		return -1;

	for (int i = 0; i < 3; i++) {
		users[i].login = zelk_env_logins[i];
		users[i].password = "pw";
	}
	memset(&s, 0, sizeof(s));
	s.users = users;
	s.user_count = 3;
	/* Bounds the log's memory when many channels stream for long. */
	s.event_limit = 200000;
	e->refl = refl_start(&s);
	if (!e->refl)
		goto fail;
	e->port = refl_port(e->refl);

	// An empty configuration lets the module load without links; tests write their sections later.
	if (zelk_env_write_conf(e, "") < 0)
		goto fail;
	{
		// These strings own the paths that dirs points to, so they must outlive pbxhost_start. The
		// enclosing block keeps them out of scope at fail, as C++ forbids a goto past their
		// initialisation.
		std::string log = sub_dir(e, "log");
		std::string run = sub_dir(e, "run");
		struct pbxhost_dirs dirs;
		memset(&dirs, 0, sizeof(dirs));
		dirs.config_dir = e->dir;
		dirs.module_dir = ZELK_MODULE_DIR;
		dirs.log_dir = log.c_str();
		dirs.run_dir = run_dir ? run.c_str() : NULL;
		if (pbxhost_start(&dirs) < 0)
			goto fail;
	}
	// From here on the host is running, so a failure has to stop it before the shared clean-up.
	if (pbxhost_load_module("chan_zelk.so") < 0) {
		pbxhost_stop();
		goto fail;
	}
	return 0;

fail:
	refl_stop(e->refl);
	e->refl = NULL;
	// FTW_DEPTH visits contents before their directory, which remove needs; FTW_PHYS keeps the
	// walk from following symbolic links.
	nftw(e->dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
	return -1;
}

void zelk_env_stop(zelk_env *e)
{
	pbxhost_stop();
	refl_stop(e->refl);
	e->refl = NULL;
	nftw(e->dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

std::string zelk_env_section(const zelk_env *e, const char *name, const char *login, uint32_t tg, const char *extra)
{
	char head[256];
	snprintf(head, sizeof(head), "[%s]\nhost=127.0.0.1\nport=%u\nlogin=%s\npassword=pw\ntg=%u\n", name,
			(unsigned)e->port, login, (unsigned)tg);
	std::string text = head;
	text += extra;
	if (!text.empty() && text.back() != '\n')
		text += "\n";
	return text + "\n";
}

int zelk_env_write_conf(const zelk_env *e, const std::string &text)
{
	std::string path = std::string(e->dir) + "/zelk.conf";
	FILE *f = fopen(path.c_str(), "w");
	if (!f)
		return -1;
	size_t n = fwrite(text.data(), 1, text.size(), f);
	// fclose comes first in the condition, so the file is closed even after a short write, and
	// errors on the final flush count as failure.
	return fclose(f) == 0 && n == text.size() ? 0 : -1;
}

std::string zelk_cmd(const std::string &line)
{
	char *out = pbxhost_command(line.c_str());
	std::string text = out ? out : "";
	free(out);
	return text;
}

/* The five lines zelk show prints for section, or "" when not listed. */
static std::string show_block(const char *section)
{
	std::string all = zelk_cmd("zelk show");
	std::string head = std::string("ZELK/") + section + ": ";
	// The newline ties the match to the start of a line, and the colon in head keeps section a
	// from matching ZELK/ab.
	size_t at = all.rfind("\n" + head);
	if (all.compare(0, head.size(), head) == 0)
		at = 0;
	else if (at == std::string::npos)
		return "";
	else
		at++;
	size_t end = all.find("\nZELK/", at);
	return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int zelk_env_wait_connected(
		zelk_env *e, const char *section, const char *login, uint32_t tg, uint64_t since, int timeout_ms)
{
	int64_t deadline = now_ms() + timeout_ms;
	refl_match m;
	refl_event ev;

	/* Events of the new connection, not of an older one of the same login. */
	memset(&m, 0, sizeof(m));
	m.login = login;
	m.transport = REFL_CONN;
	m.type = REFL_EV_UDP_LEARNT;
	if (refl_wait_event(e->refl, &m, since, timeout_ms, &ev) < 0)
		return -1;
	m.dir = REFL_RX;
	m.transport = REFL_TCP;
	m.type = ZELK_MSG_SELECT_TG;
	// Ties the talk group selection to the connection whose UDP address was learnt, so another
	// connection of this login cannot satisfy the wait.
	m.conn = ev.conn;
	if (refl_wait_event(e->refl, &m, since, timeout_ms, &ev) < 0 || ev.tg != tg)
		return -1;
	while (now_ms() < deadline) {
		// The bytes are an em dash in UTF-8. Including it means CONNECTED must follow the dash
		// directly, so a longer state that merely ends in that word does not match.
		if (show_block(section).find("\xe2\x80\x94 CONNECTED") != std::string::npos)
			return 0;
		usleep(10000);
	}
	return -1;
}

int zelk_env_wait_queued(struct pbxhost_chan *c, int count, int timeout_ms)
{
	int fd = ast_channel_fd(pbxhost_chan_ast(c), 0);
	int64_t deadline = now_ms() + timeout_ms;
	int seen = 0;

	while (seen < count) {
		int64_t left = deadline - now_ms();
		struct pollfd pfd = { fd, POLLIN, 0 };
		char bytes[64];
		if (left <= 0 || poll(&pfd, 1, (int)left) <= 0)
			return -1;
		// Reads no more than is still awaited, leaving surplus wake bytes for a later call: for a
		// count of 100, at most 64 and then 36.
		ssize_t n = read(fd, bytes,
				(size_t)(count - seen) < sizeof(bytes) ? (size_t)(count - seen) : sizeof(bytes));
		if (n > 0)
			seen += (int)n;
	}
	return 0;
}

long zelk_env_counter(const char *section, const char *counter)
{
	std::string block = show_block(section);
	std::string key = std::string(counter) + "=";
	size_t at = 0;

	while ((at = block.find(key, at)) != std::string::npos) {
		// The name must start a word: asking for frames skips the match inside rxframes= and
		// searches on behind it.
		if (at == 0 || block[at - 1] == ' ' || block[at - 1] == '(')
			return strtol(block.c_str() + at + key.size(), NULL, 10);
		at += key.size();
	}
	return -1;
}
