/* The live-test environment: reflector, in-process host, module, zelk.conf. */
#include "live.h"

#include <ctype.h>
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

extern "C" {
#include "asterisk/channel.h"
#include "asterisk/frame.h"
}

// Static storage matters here: live_reflector_settings returns its struct by value with a pointer
// to this table, which has to stay valid after that call returns.
static const refl_user live_users[] = {
	{ "NODE1", LIVE_PASSWORD },
	{ "NODE2", LIVE_PASSWORD },
	{ "NODE3", LIVE_PASSWORD },
	{ "NODEA", LIVE_PASSWORD },
	{ "NODEB", LIVE_PASSWORD },
	{ "NODEC", LIVE_PASSWORD },
};

static const char live_manager_conf[] =
		"[general]\nenabled = yes\nport = 0\nwebenabled = yes\n\n"
		"[" LIVE_AMI_USER "]\nsecret = " LIVE_AMI_SECRET "\nread = system,call\n\n"
		"[" LIVE_MON_USER "]\nsecret = " LIVE_MON_SECRET "\nread = system,reporting\nwrite = reporting\n\n"
		"[" LIVE_TUNE_USER "]\nsecret = " LIVE_TUNE_SECRET
		"\nread = system,reporting\nwrite = reporting,config\n";
static const char live_http_conf[] = "[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 0\n";
static const char live_prometheus_conf[] = "[general]\nenabled = yes\n";

refl_settings live_reflector_settings(void)
{
	refl_settings s;

	memset(&s, 0, sizeof(s));
	s.users = live_users;
	// Taken from the array itself, so an account added to the table is counted without a change
	// here.
	s.user_count = sizeof(live_users) / sizeof(live_users[0]);
	s.event_limit = 200000;
	return s;
}

int64_t live_mono_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Callback for the nftw walk in live_stop. A nonzero result ends the walk, so the first entry that
// cannot be removed leaves the rest of the tree in place.
static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	(void)st;
	(void)flag;
	(void)ftw;
	return remove(path);
}

// Works in a fixed order: the directory first, since all files go there, then the reflector, whose
// port live_section writes into later sections, then the configuration files, then the host that
// is pointed at them, and the modules last. Each failure after the directory exists goes through
// live_stop, which undoes just what had been started.
int live_start(live_env *e, const refl_settings *settings, unsigned flags)
{
	refl_settings defaults = live_reflector_settings();
	struct pbxhost_dirs dirs;
	// Declared ahead of the first goto because C++ does not allow a jump to fail past an
	// initialised variable. It also has to outlive the pbxhost_start call, as dirs.log_dir points
	// into it.
	std::string log;

	// Zeroing first lets live_stop tell from host_started and dir what there is to undo, however
	// early the start fails.
	memset(e, 0, sizeof(*e));
	snprintf(e->dir, sizeof(e->dir), "/tmp/zelk-live-XXXXXX");
	if (!mkdtemp(e->dir)) {
		fprintf(stderr, "live: no temporary directory\n");
		// mkdtemp failed, so no directory is ours; an empty dir keeps a later live_stop from
		// walking a path.
		e->dir[0] = '\0';
		return -1;
	}
	e->refl = refl_start(settings ? settings : &defaults);
	if (!e->refl) {
		fprintf(stderr, "live: reflector did not start\n");
		goto fail;
	}
	e->port = refl_port(e->refl);
	if (live_write_conf(e, "") < 0) {
		fprintf(stderr, "live: cannot write zelk.conf\n");
		goto fail;
	}
	if ((flags & LIVE_MANAGER) &&
			live_write_file(e, "manager.conf", live_manager_conf, strlen(live_manager_conf)) < 0) {
		fprintf(stderr, "live: cannot write manager.conf\n");
		goto fail;
	}
	if ((flags & LIVE_METRICS) &&
			(live_write_file(e, "http.conf", live_http_conf, strlen(live_http_conf)) < 0 ||
					live_write_file(e, "prometheus.conf", live_prometheus_conf,
							strlen(live_prometheus_conf)) < 0)) {
		fprintf(stderr, "live: cannot write http.conf\n");
		goto fail;
	}
	log = std::string(e->dir) + "/log";
	mkdir(log.c_str(), 0700);
	memset(&dirs, 0, sizeof(dirs));
	dirs.config_dir = e->dir;
	dirs.module_dir = ZELK_MODULE_DIR;
	dirs.log_dir = log.c_str();
	if (pbxhost_start(&dirs) < 0) {
		fprintf(stderr, "live: host did not start\n");
		goto fail;
	}
	// Set only after the host has started, so that live_stop does not stop a host that never ran.
	e->host_started = 1;
	pbxhost_set_verbose(3);
	if ((flags & LIVE_METRICS) && pbxhost_load_module(LIVE_METRICS_MODULE) < 0) {
		fprintf(stderr, "live: res_prometheus.so did not load\n");
		goto fail;
	}
	if (!(flags & LIVE_NO_MODULE) && pbxhost_load_module("chan_zelk.so") < 0) {
		fprintf(stderr, "live: chan_zelk.so did not load\n");
		goto fail;
	}
	return 0;

fail:
	live_stop(e);
	return -1;
}

// The host goes down before the reflector its links talk to, and the directory goes last, after
// both have stopped using it. The final memset means a second call finds neither a host to stop
// nor a directory to remove.
void live_stop(live_env *e)
{
	if (e->host_started)
		pbxhost_stop();
	refl_stop(e->refl);
	if (e->dir[0])
		nftw(e->dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
	memset(e, 0, sizeof(*e));
}

std::string live_section(const live_env *e, const char *name, const char *login, uint32_t tg, const char *extra)
{
	char head[256];
	snprintf(head, sizeof(head), "[%s]\nhost = 127.0.0.1\nport = %u\nlogin = %s\npassword = %s\ntg = %u\n", name,
			(unsigned)e->port, login, LIVE_PASSWORD, (unsigned)tg);
	std::string text = head;
	text += extra;
	// The default empty extra leaves the newline that ends head, so none is added; an extra
	// without a final newline gets one. The further newline in the return puts a blank line
	// between joined sections.
	if (text.back() != '\n')
		text += "\n";
	return text + "\n";
}

std::string live_conf_text(const live_env *e, const std::string &sections)
{
	return "[general]\nnode_info = " + std::string(e->dir) + "/node_info.json\n\n" + sections;
}

int live_write_file(const live_env *e, const char *name, const void *data, size_t size)
{
	std::string path = std::string(e->dir) + "/" + name;
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		return -1;
	size_t n = fwrite(data, 1, size, f);
	// fclose comes first in the condition so the file is closed even after a short write, and its
	// result counts because buffered data may fail only when flushed there.
	return fclose(f) == 0 && n == size ? 0 : -1;
}

int live_write_conf(const live_env *e, const std::string &sections)
{
	std::string text = live_conf_text(e, sections);
	return live_write_file(e, "zelk.conf", text.data(), text.size());
}

std::string live_cmd(const std::string &line)
{
	char *out = pbxhost_command(line.c_str());
	// A null result becomes "", and the host's buffer is freed here once copied, so callers own
	// nothing.
	std::string text = out ? out : "";
	free(out);
	return text;
}

std::string live_log_text(void)
{
	char *text = pbxhost_log_text();
	std::string out = text ? text : "";
	free(text);
	return out;
}

// Counts lines, not occurrences: a line holding needle twice adds one. A needle that spans a
// newline never matches, as each line is searched by itself without its end.
int live_log_count(const char *needle)
{
	std::string text = live_log_text();
	int n = 0;
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		n += text.substr(at, end - at).find(needle) != std::string::npos;
		at = end + 1;
	}
	return n;
}

int live_log_has(const char *needle)
{
	return live_log_count(needle) > 0;
}

refl_match live_match(const char *login, int dir, int transport, uint16_t type)
{
	refl_match m;
	// Fields not set below stay zero, conn among them, which leaves the filter open to any
	// connection until a caller fills it in, as live_wait_connected does.
	memset(&m, 0, sizeof(m));
	m.login = login;
	m.dir = dir;
	m.transport = transport;
	m.type = type;
	return m;
}

std::vector<refl_event> live_events(refl_server *r, const refl_match &m, uint64_t from)
{
	std::vector<refl_event> out(4096);
	out.resize(refl_events(r, &m, from, out.data(), out.size()));
	return out;
}

/* 1 when the line at text + at heads a channel of section in zelk show:
 * "ZELK/<section>-<8 hex digits>: ". */
static int heads_channel(const std::string &text, size_t at, const char *section)
{
	std::string head = std::string("ZELK/") + section + "-";
	// The 10 is eight hex digits plus the two characters of ": ". Checking the length first keeps
	// the digit loop inside the text.
	if (text.compare(at, head.size(), head) != 0 || at + head.size() + 10 > text.size())
		return 0;
	for (size_t i = at + head.size(); i < at + head.size() + 8; i++)
		if (!isxdigit((unsigned char)text[i]))
			return 0;
	return text.compare(at + head.size() + 8, 2, ": ") == 0;
}

/* The lines zelk show prints for the last listed channel of section, or ""
 * when none is listed. */
static std::string show_block(const char *section)
{
	std::string all = live_cmd("zelk show");
	size_t at = std::string::npos;
	for (size_t line = 0; line < all.size(); line = all.find('\n', line) + 1) {
		if (heads_channel(all, line, section))
			at = line;
		// On a last line without a newline, find gives npos and the loop's npos + 1 would wrap to
		// 0, starting over for ever; this break prevents that.
		if (all.find('\n', line) == std::string::npos)
			break;
	}
	if (at == std::string::npos)
		return "";
	// The block runs to the next line that starts with a channel name, of whatever section, or to
	// the end of the output.
	size_t end = all.find("\nZELK/", at);
	return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int live_wait_connected(
		live_env *e, const char *section, const char *login, uint32_t tg, uint64_t since, int timeout_ms)
{
	int64_t deadline = live_mono_ms() + timeout_ms;
	refl_event ev;

	/* Events of the new connection, not of an older one of the same login. */
	refl_match m = live_match(login, 0, REFL_CONN, REFL_EV_UDP_LEARNT);
	if (refl_wait_event(e->refl, &m, since, timeout_ms, &ev) < 0)
		return -1;
	m = live_match(login, REFL_RX, REFL_TCP, ZELK_MSG_SELECT_TG);
	// Ties the second wait to the connection just found. It searches again from since, not from
	// the first event, so the talk group selection is found even if it was logged before the UDP
	// address was learnt.
	m.conn = ev.conn;
	if (refl_wait_event(e->refl, &m, since, timeout_ms, &ev) < 0 || ev.tg != tg)
		return -1;
	while (live_mono_ms() < deadline) {
		// The reflector's events show only its side; the driver may report the link a little
		// later, so its own listing is polled every 10 ms. The escaped bytes are a UTF-8 em dash.
		if (show_block(section).find("\xe2\x80\x94 CONNECTED") != std::string::npos)
			return 0;
		usleep(10000);
	}
	return -1;
}

// For ms = 25000 the clock moves by 10000, 10000 and 5000, with a wait after each of the first
// two. The shorter last step completes no interval, so no Heartbeat is awaited for it. Zero or
// negative ms returns 0 at once.
int live_pass_linked_ms(live_env *e, const char *login, int64_t ms)
{
	const int64_t heartbeat_ms = 10000;
	refl_match heartbeat = live_match(login, REFL_RX, REFL_TCP, ZELK_MSG_HEARTBEAT);

	while (ms > 0) {
		int64_t step = ms < heartbeat_ms ? ms : heartbeat_ms;
		// Taken before the clock moves, so a Heartbeat sent at once after the step still lies
		// beyond the mark.
		uint64_t mark = refl_event_mark(e->refl);
		pbxhost_clock_advance_monotonic_ms(step);
		ms -= step;
		if (step == heartbeat_ms && refl_wait_event(e->refl, &heartbeat, mark, 10000, NULL) < 0)
			return -1;
	}
	return 0;
}

struct pbxhost_chan *live_call_linked(live_env *e, const char *dial, const char *login, uint32_t tg, int timeout_ms)
{
	std::string section = strncmp(dial, "ZELK/", 5) == 0 ? dial + 5 : dial;
	// "ZELK/NODE1/240" gives "NODE1/240" and then "NODE1". Without a slash find returns npos and
	// substr keeps the whole name.
	section = section.substr(0, section.find('/'));
	// The mark must precede the call, or events of a fast connection could fall before it and be
	// missed.
	uint64_t since = refl_event_mark(e->refl);
	struct pbxhost_chan *c = pbxhost_call(dial, PBXHOST_MANUAL);
	if (!c)
		return NULL;
	if (live_wait_connected(e, section.c_str(), login, tg, since, timeout_ms) < 0) {
		pbxhost_hangup(c);
		return NULL;
	}
	return c;
}

/* The packets zelk show counts as taken since the channel named opened (its
 * "rx total:" line), or -1 when it lists no such channel. */
static long received_total(const std::string &name)
{
	std::string all = live_cmd("zelk show");
	// The name has to start a line, either the very first or one after a newline, and be followed
	// by ": ", so a mention elsewhere in the output is not taken for the channel's heading.
	size_t at = all.compare(0, name.size() + 2, name + ": ") == 0 ? 0 : all.find("\n" + name + ": ");
	if (at == std::string::npos)
		return -1;
	size_t total = all.find("rx total: ", at);
	// Searching from at + 1 steps over the newline before this channel's own heading. A total
	// found beyond the next heading belongs to another channel and is refused below.
	size_t next = all.find("\nZELK/", at + 1);
	size_t open = all.find(" (", total);
	if (total == std::string::npos || (next != std::string::npos && total > next) || open == std::string::npos)
		return -1;
	return strtol(all.c_str() + open + 2, NULL, 10);
}

int live_wait_queued(struct pbxhost_chan *c, int count, int timeout_ms)
{
	/* Counted where the buffer counts them: the worker wakes the channel
	 * only while its playout timer is off, so no descriptor says that a
	 * packet came while it runs. The record's address with the name tells
	 * a channel from a later one that reuses either. */
	static std::mutex marks_lock;
	static std::map<std::string, long> marks;
	std::string name = ast_channel_name(pbxhost_chan_ast(c));
	char address[32];
	snprintf(address, sizeof(address), "%p ", (void *)c);
	std::string key = address + name;
	long mark;
	{
		std::lock_guard<std::mutex> hold(marks_lock);
		// A key seen for the first time is created with 0, which makes the first wait count from
		// the channel's opening.
		mark = marks[key];
	}
	int64_t deadline = live_mono_ms() + timeout_ms;

	for (;;) {
		if (received_total(name) >= mark + count) {
			std::lock_guard<std::mutex> hold(marks_lock);
			// Moves on by count, not to the total just read, so surplus packets serve the next
			// wait: with 7 received and a wait for 5 the mark becomes 5, and a following wait for
			// 2 returns at once. A timeout leaves the mark unchanged.
			marks[key] = mark + count;
			return 0;
		}
		if (live_mono_ms() >= deadline)
			return -1;
		usleep(200);
	}
}

int live_read_slot(struct pbxhost_chan *c, int slot)
{
	struct ast_channel *chan = pbxhost_chan_ast(c);
	int res = -1;

	ast_channel_lock(chan);
	// The driver's read learns from this field which descriptor woke it. Setting it, reading and
	// resetting it to -1 all happen under one hold of the channel lock, so no other thread that
	// takes the lock sees the borrowed value.
	ast_channel_fdno_set(chan, slot);
	struct ast_frame *f = ast_channel_tech(chan)->read(chan);
	ast_channel_fdno_set(chan, -1);
	if (f) {
		ast_frfree(f);
		res = 0;
	}
	ast_channel_unlock(chan);
	return res;
}

long live_counter(const char *section, const char *counter)
{
	std::string block = show_block(section);
	std::string key = std::string(counter) + "=";
	size_t at = 0;

	while ((at = block.find(key, at)) != std::string::npos) {
		// Accepts the key only at the start of a word, so asking for "frames" does not return the
		// value of "rxframes=". A rejected hit is skipped and the search goes on.
		if (at == 0 || block[at - 1] == ' ' || block[at - 1] == '(')
			return strtol(block.c_str() + at + key.size(), NULL, 10);
		at += key.size();
	}
	return -1;
}

// Appends the lowest byte first, as RIFF requires: 16 in 4 bytes becomes 10 00 00 00 in hex.
static void put_le(std::string *out, uint32_t v, int bytes)
{
	for (int i = 0; i < bytes; i++)
		out->push_back((char)(v >> (8 * i)));
}

std::string live_write_wav(const live_env *e, const char *name, const std::vector<int16_t> &samples)
{
	uint32_t data = (uint32_t)(samples.size() * 2);
	std::string wav = "RIFF";
	// The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
	// the data heading make 36. For 160 samples data is 320 and this field 356.
	put_le(&wav, 36 + data, 4);
	wav += "WAVEfmt ";
	put_le(&wav, 16, 4);
	put_le(&wav, 1, 2);    /* PCM */
	put_le(&wav, 1, 2);    /* mono */
	put_le(&wav, 8000, 4); /* samples a second */
	// Bytes a second, 8000 samples of 2 bytes; the next two fields are the bytes in one sample
	// frame and the bits in a sample.
	put_le(&wav, 16000, 4);
	put_le(&wav, 2, 2);
	put_le(&wav, 16, 2);
	wav += "data";
	put_le(&wav, data, 4);
	for (int16_t v : samples)
		put_le(&wav, (uint16_t)v, 2);
	if (live_write_file(e, name, wav.data(), wav.size()) < 0)
		return "";
	return std::string(e->dir) + "/" + name;
}

std::vector<int16_t> live_read_wav(const std::string &path)
{
	std::vector<int16_t> out;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		return out;
	std::string bytes;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		bytes.append(buf, n);
	fclose(f);
	/* Chunks after the RIFF header: find "data" and its length. */
	for (size_t at = 12; at + 8 <= bytes.size();) {
		const unsigned char *h = (const unsigned char *)bytes.data() + at;
		uint32_t size = (uint32_t)h[4] | (uint32_t)h[5] << 8 | (uint32_t)h[6] << 16 | (uint32_t)h[7] << 24;
		if (bytes.compare(at, 4, "data") == 0) {
			// Limits the length the heading claims to the bytes really read, so a file cut short
			// yields the samples it has. The i + 1 test below drops an odd last byte.
			size_t end = std::min(bytes.size(), at + 8 + (size_t)size);
			for (size_t i = at + 8; i + 1 < end; i += 2)
				out.push_back((int16_t)((unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8));
			break;
		}
		at += 8 + (size_t)size;
	}
	return out;
}
