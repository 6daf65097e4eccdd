/*
 * Runs the shared steps of the fault tests: it starts a reflector and a host with one config
 * section per channel, places the calls, then judges the links by the reflector's event log. State
 * lives in the campaign struct, where a NULL slot in chans means hung up, or not yet called. So
 * fc_start must come first, then fc_call_all, then the hang-ups and the checks that skip live
 * channels, and fc_stop last.
 */
#include "campaign.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#define FC_PASSWORD "fault-Pw"

std::string fc_section(int i)
{
	char name[16];
	snprintf(name, sizeof(name), "c%02d", i + 1);
	return name;
}

std::string fc_login(int i)
{
	char name[16];
	snprintf(name, sizeof(name), "F%02d", i + 1);
	return name;
}

uint32_t fc_tg(int i)
{
	// Counts from 0 while the names count from 1: channel 0 is c01, F01 and talk group 1000;
	// channel 16 is c17, F17 and 1016.
	return 1000 + (uint32_t)i;
}

/* The open descriptors as "fd dev:inode" keys, each with its target when
 * described. The file, not its path, tells a descriptor apart: one inherited
 * from the test runner may be renamed by another runner sharing the build
 * directory while this process holds it. */
static std::vector<std::string> open_fds(bool described)
{
	std::vector<std::string> out;
	DIR *d = opendir("/proc/self/fd");
	if (!d)
		return out;
	int own = dirfd(d);
	for (struct dirent *e; (e = readdir(d));) {
		int fd = atoi(e->d_name);
		struct stat st;
		// Skips "." and "..", which atoi would turn into descriptor 0, and the descriptor of this
		// scan itself, which is closed before the list is used.
		if (e->d_name[0] == '.' || fd == own || fstat(fd, &st) < 0)
			continue;
		std::string key = std::string(e->d_name) + " " + std::to_string(st.st_dev) + ":" +
				std::to_string(st.st_ino);
		if (described) {
			char path[300], target[512];
			snprintf(path, sizeof(path), "/proc/self/fd/%s", e->d_name);
			ssize_t n = readlink(path, target, sizeof(target) - 1);
			// readlink adds no terminator; a failed call leaves an empty target.
			target[n > 0 ? n : 0] = 0;
			key += std::string(" -> ") + target;
		}
		out.push_back(key);
	}
	closedir(d);
	// Text order, so "10 ..." sorts before "2 ...". The binary search in fc_new_fds relies on it.
	std::sort(out.begin(), out.end());
	return out;
}

std::vector<std::string> fc_open_fds(void)
{
	return open_fds(false);
}

std::string fc_new_fds(const std::vector<std::string> &before)
{
	std::string out;
	// Cutting at " -> " turns "7 8:1 -> /tmp/x" back into the plain key "7 8:1". A number reused
	// for a different file therefore counts as new.
	for (const std::string &fd : open_fds(true))
		if (!std::binary_search(before.begin(), before.end(), fd.substr(0, fd.find(" -> "))))
			out += fd + "\n";
	return out;
}

refl_settings fc_reflector_settings(const refl_faults *faults)
{
	// Static because the returned settings point into both arrays; a later call rewrites them with
	// the same values.
	static refl_user users[FC_CHANNELS];
	static std::string logins[FC_CHANNELS];
	for (int i = 0; i < FC_CHANNELS; i++) {
		logins[i] = fc_login(i);
		users[i].login = logins[i].c_str();
		users[i].password = FC_PASSWORD;
	}
	refl_settings s = live_reflector_settings();
	s.users = users;
	s.user_count = FC_CHANNELS;
	if (faults)
		s.faults = *faults;
	return s;
}

int fc_start(campaign *c, const refl_faults *faults, const char *section_extra)
{
	memset(c->chans, 0, sizeof(c->chans));
	memset(c->hung_up_at, 0, sizeof(c->hung_up_at));
	// Taken before live_start, so that whatever the environment opens and fails to close shows up
	// as new.
	c->fds_before = fc_open_fds();
	refl_settings s = fc_reflector_settings(faults);
	if (live_start(&c->env, &s, 0) < 0)
		return -1;
	std::string port = std::to_string(c->env.port);
	std::string conf;
	for (int i = 0; i < FC_CHANNELS; i++) {
		conf += "[" + fc_section(i) + "]\nhost = 127.0.0.1\nport = " + port + "\nlogin = " + fc_login(i) +
				"\npassword = " FC_PASSWORD "\ntg = " + std::to_string(fc_tg(i)) + "\n";
		// The text must end in a newline, or the next section header would be glued to its last
		// line.
		if (section_extra)
			conf += section_extra;
	}
	return live_write_conf(&c->env, conf);
}

int fc_call_all(campaign *c)
{
	for (int i = 0; i < FC_CHANNELS; i++) {
		c->chans[i] = pbxhost_call(("ZELK/" + fc_section(i)).c_str(), PBXHOST_MANUAL);
		if (!c->chans[i])
			return -1;
	}
	return 0;
}

bool fc_wait_count(campaign *c, const refl_match &m, uint64_t from, size_t count, int timeout_ms)
{
	int64_t end = live_mono_ms() + timeout_ms;
	std::vector<refl_event> evs(4096);
	for (;;) {
		/* Count links, not events: one link may pass a step on several
		 * connections. Before the login a connection is all there is. */
		size_t n = refl_events(c->env.refl, &m, from, evs.data(), evs.size());
		std::vector<std::string> links;
		for (size_t k = 0; k < n; k++)
			links.push_back(evs[k].login[0] ? evs[k].login : "#" + std::to_string(evs[k].conn));
		std::sort(links.begin(), links.end());
		// unique drops only adjacent repeats, hence the sort: F01, F02, F01 counts as 2 links.
		if ((size_t)(std::unique(links.begin(), links.end()) - links.begin()) >= count)
			return true;
		if (live_mono_ms() >= end)
			return false;
		usleep(20000);
	}
}

int64_t fc_hangup(campaign *c, int i)
{
	int64_t t0 = live_mono_ms();
	pbxhost_hangup(c->chans[i]);
	c->chans[i] = NULL;
	// Marked after the hang-up returns, so a connection accepted while it ran still counts as made
	// before it.
	c->hung_up_at[i] = refl_event_mark(c->env.refl);
	return live_mono_ms() - t0;
}

bool fc_relinked(campaign *c, int i, uint64_t from, int timeout_ms)
{
	std::string login = fc_login(i);
	refl_match select = live_match(login.c_str(), REFL_RX, REFL_TCP, ZELK_MSG_SELECT_TG);
	refl_event ev;
	int64_t end = live_mono_ms() + timeout_ms;
	// The wait is kept at 1 ms or more, so events already logged are still looked at once the
	// deadline has passed.
	while (refl_wait_event(c->env.refl, &select, from, (int)std::max<int64_t>(1, end - live_mono_ms()), &ev) == 0) {
		if (ev.tg == fc_tg(i))
			return true;
		// Steps past a selection of another talk group, which would otherwise be found again.
		from = ev.index + 1;
	}
	return false;
}

uint64_t fc_hung_up_gone(campaign *c, int timeout_ms)
{
	for (int i = 0; i < FC_CHANNELS; i++) {
		if (c->chans[i])
			continue;
		// The timeout applies to each channel in turn, not to the whole loop.
		if (refl_wait_client(c->env.refl, fc_login(i).c_str(), REFL_WAIT_GONE, 0, timeout_ms) < 0) {
			ADD_FAILURE() << fc_section(i) << " was hung up but its link lives on";
			return 0;
		}
	}
	return refl_event_mark(c->env.refl);
}

void fc_expect_stayed_gone(campaign *c, uint64_t mark)
{
	for (int i = 0; i < FC_CHANNELS; i++) {
		if (c->chans[i])
			continue;
		std::string login = fc_login(i);
		refl_match auth = live_match(login.c_str(), REFL_RX, REFL_TCP, ZELK_MSG_AUTH_RESPONSE);
		for (const refl_event &ev : live_events(c->env.refl, auth, mark)) {
			refl_match accept = live_match(NULL, 0, REFL_CONN, REFL_EV_ACCEPT);
			accept.conn = ev.conn;
			// Searches from 0 because the accept may lie before the mark. With a hang-up at 120,
			// an accept at 118 passes and one at 125 fails.
			std::vector<refl_event> made = live_events(c->env.refl, accept, 0);
			/* A log that dropped the connection's accept cannot tell: say
			 * so rather than blame the link. */
			ASSERT_FALSE(made.empty())
					<< "the reflector's bounded event log lost the accept of " << fc_section(i)
					<< "'s connection " << ev.conn << ": too many events for the campaign";
			EXPECT_LT(made[0].index, c->hung_up_at[i])
					<< fc_section(i) << " logged in on a connection made after its hang-up";
		}
	}
}

void fc_stop(campaign *c)
{
	// Hang-ups go first, since fc_hangup still asks the reflector for its event mark.
	for (int i = 0; i < FC_CHANNELS; i++)
		if (c->chans[i])
			fc_hangup(c, i);
	live_stop(&c->env);
}
