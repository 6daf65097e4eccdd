/*
 * Builds and tears down the surroundings of a driver test: a temporary directory, a reflector, a
 * zelk.conf and a host with the module loaded. Starting runs in dependency order, since the
 * configuration needs the reflector's port and the directory, and the host is given that
 * directory. The fixture struct records how far the start came, and stopping reads it to undo
 * those steps. The log helpers and the linked call work on the running host and reflector.
 */
#include "fixture.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

static const refl_user zf_users[] = {
	{ ZF_LOGIN, ZF_PASSWORD },
	{ "NODE2", ZF_PASSWORD },
	{ "NODE3", ZF_PASSWORD },
};

refl_settings zf_reflector_settings(void)
{
	refl_settings s;

	// Zeroing first leaves every setting not assigned below at zero, the faults included.
	memset(&s, 0, sizeof(s));
	s.users = zf_users;
	s.user_count = sizeof(zf_users) / sizeof(zf_users[0]);
	s.heartbeat_ms = 2000;
	return s;
}

refl_match zf_match(const char *login, int dir, int transport, uint16_t type)
{
	refl_match m;
	memset(&m, 0, sizeof(m));
	m.login = login;
	m.dir = dir;
	m.transport = transport;
	m.type = type;
	return m;
}

int64_t zf_mono_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int zf_write_file(zelk_fixture *f, const char *name, const void *data, size_t size)
{
	std::string path = std::string(f->dir) + "/" + name;
	FILE *out = fopen(path.c_str(), "wb");
	if (!out)
		return -1;
	size_t put = fwrite(data, 1, size, out);
	// Buffered data may reach the disk only at fclose, so its result counts as much as the number
	// of bytes written.
	return fclose(out) == 0 && put == size ? 0 : -1;
}

int zf_write_conf(zelk_fixture *f, const char *extra)
{
	char head[512];
	snprintf(head, sizeof(head),
			"[general]\nnode_info = %s/node_info.json\n\n"
			"[net1]\nhost = 127.0.0.1\nport = %u\nlogin = node1\npassword = %s\ntg = %d\n",
			f->dir, (unsigned)f->port, ZF_PASSWORD, ZF_TG);
	std::string text = head;
	if (extra) {
		std::string more = extra;
		std::string port = std::to_string(f->port);
		// The search restarts from the beginning each time. It ends because the replacement is all
		// digits and cannot form a new %PORT%.
		for (size_t at; (at = more.find("%PORT%")) != std::string::npos;)
			more.replace(at, 6, port);
		text += more;
	}
	return zf_write_file(f, "zelk.conf", text.data(), text.size());
}

int zf_start(zelk_fixture *f, const refl_settings *settings, const char *extra_conf)
{
	memset(f, 0, sizeof(*f));
	snprintf(f->dir, sizeof(f->dir), "/tmp/zelk-driver-XXXXXX");
	if (!mkdtemp(f->dir)) {
		fprintf(stderr, "fixture: no temporary directory\n");
		return -1;
	}
	refl_settings defaults = zf_reflector_settings();
	f->refl = refl_start(settings ? settings : &defaults);
	if (!f->refl) {
		fprintf(stderr, "fixture: reflector did not start\n");
		return -1;
	}
	f->port = refl_port(f->refl);
	if (zf_write_conf(f, extra_conf) < 0) {
		fprintf(stderr, "fixture: cannot write zelk.conf\n");
		return -1;
	}
	struct pbxhost_dirs dirs = { f->dir, ZELK_MODULE_DIR, f->dir, NULL };
	if (pbxhost_start(&dirs) < 0) {
		fprintf(stderr, "fixture: host did not start\n");
		return -1;
	}
	// Set before the module is loaded, so that a failed load still gets the host stopped.
	f->host_started = 1;
	pbxhost_set_verbose(3);
	if (pbxhost_load_module("chan_zelk.so") < 0) {
		fprintf(stderr, "fixture: chan_zelk.so did not load\n");
		return -1;
	}
	return 0;
}

// Handles a flat directory only: unlink does not remove subdirectories, and rmdir needs the
// directory empty.
static void remove_dir(const char *dir)
{
	DIR *d = opendir(dir);
	if (!d)
		return;
	for (struct dirent *e; (e = readdir(d));) {
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			unlink((std::string(dir) + "/" + e->d_name).c_str());
	}
	closedir(d);
	rmdir(dir);
}

void zf_stop(zelk_fixture *f)
{
	if (f->host_started)
		pbxhost_stop();
	refl_stop(f->refl);
	if (f->dir[0])
		remove_dir(f->dir);
	// The cleared fields make a second stop skip the host and the directory.
	memset(f, 0, sizeof(*f));
}

static int count_lines(const char *needle)
{
	char *text = pbxhost_log_text();
	int n = 0;
	if (!text)
		return 0;
	// strtok cuts up the text in place, which is then freed. A line holding the needle twice
	// counts once, and a needle with a newline in it never matches.
	for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n"))
		n += strstr(line, needle) != NULL;
	free(text);
	return n;
}

int zf_log_has(const char *needle)
{
	return count_lines(needle) > 0;
}

int zf_log_count(const char *needle)
{
	return count_lines(needle);
}

struct pbxhost_chan *zf_call_linked(zelk_fixture *f, const char *dial, const char *login, uint32_t tg, int timeout_ms)
{
	struct pbxhost_chan *c = pbxhost_call(dial, PBXHOST_MANUAL);
	if (!c)
		return NULL;
	// Each wait has the full timeout to itself, so 5000 ms can add up to 10 s. On failure the
	// channel is hung up here, and the caller owns one only when the result is not NULL.
	if (refl_wait_client(f->refl, login, REFL_WAIT_TG, tg, timeout_ms) < 0 ||
			refl_wait_client(f->refl, login, REFL_WAIT_UDP, 0, timeout_ms) < 0) {
		pbxhost_hangup(c);
		return NULL;
	}
	return c;
}
