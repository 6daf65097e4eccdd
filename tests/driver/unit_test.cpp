/* The driver's configuration reader, NodeInfo text and receive push, run on
 * the driver's own sources with the stand-in host underneath. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pbxhost.h"
#include "protocol.h"
#include "audio_settings.h"
#include "core/config.h"
#include "link/control.h"
#include "link/link_wait.h"
#include "link/link_worker.h"
#include "core/nodeinfo.h"
#include "receive/rx_playout.h"
#include "link/tx_limits.h"
#include "transmit/vox.h"
#include "jitter.h"

namespace {

/* A host whose configuration directory is a fresh temporary directory. */
struct host_dir {
	// Holds the mkdtemp template until mkdtemp overwrites the X's in place, so it has to be a
	// writable array; stop_host builds the paths it removes from it.
	char dir[64];
};

// Returns void because ASSERT macros need that; a failed one leaves only this function, not the
// calling test. The same directory serves as all three the host is given, so stop_host has a
// single place to clear.
void start_host(host_dir *h)
{
	snprintf(h->dir, sizeof(h->dir), "/tmp/zelk-unit-XXXXXX");
	ASSERT_NE(mkdtemp(h->dir), nullptr);
	struct pbxhost_dirs dirs = { h->dir, h->dir, h->dir, NULL };
	ASSERT_EQ(pbxhost_start(&dirs), 0);
}

// rmdir takes only an empty directory, so the two files go first. Where a test wrote no zelk.conf,
// its unlink simply fails and is ignored.
void stop_host(host_dir *h)
{
	pbxhost_stop();
	unlink((std::string(h->dir) + "/zelk.conf").c_str());
	unlink((std::string(h->dir) + "/messages").c_str());
	rmdir(h->dir);
}

// Tests call this after start_host, since the directory doesn't exist earlier, and before
// load_section, which therefore has to see a file written while the host is already running. Mode
// "w" replaces an earlier text whole.
void write_conf(const host_dir *h, const std::string &text)
{
	FILE *f = fopen((std::string(h->dir) + "/zelk.conf").c_str(), "w");
	ASSERT_NE(f, nullptr);
	fputs(text.c_str(), f);
	fclose(f);
}

// Gives a zeroed record that the caller releases with free_pvt.
zelk_pvt *new_pvt()
{
	zelk_pvt *p = (zelk_pvt *)calloc(1, sizeof(zelk_pvt));
	// Zero is a valid descriptor, so the zeroes calloc leaves would name standard input; -1 marks
	// each of these as not open.
	p->link.sock = p->link.udp = p->rx.wake_fd = p->rx.timer_fd = p->link.kick_fd = -1;
	return p;
}

/* Fills the record's settings and starts its link on them, as a channel
 * request does. */
int load_section(zelk_pvt *p, const char *dial, int *cause)
{
	// The link is seeded only from settings that loaded whole; on a refusal it stays as new_pvt
	// left it, and the result with its cause goes back to the caller.
	int loaded = zelk_load_section(&p->conf, dial, cause);
	if (loaded == 0)
		zelk_link_seed(&p->link, &p->conf);
	return loaded;
}

// Frees the jitter buffer along with the record but closes no descriptor: a test that puts open
// ones into the record closes them itself.
void free_pvt(zelk_pvt *p)
{
	zelk_jitter_free(p->rx.jitter_buf);
	free(p);
}

// Has no tg, so a case must add one or dial one. It ends in a newline, so keys appended to it
// still belong to [net1] until another section header follows.
const char *const base = "[net1]\nhost = refl.example\nlogin = node1\npassword = pw\n";

struct load_case {
	const char *what;
	std::string conf;
	// The section name, optionally followed by a slash and a talk group that takes the place of
	// the section's own.
	const char *dial;
	/* What must hold after a successful load. */
	void (*check)(const zelk_pvt *p);
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const load_case &c, std::ostream *os)
{
	*os << c.what;
}

// The parameterised runs are reported as Cases/SectionLoad, so the plain TESTs named SectionLoad
// further down form a suite of their own and take no parameter.
class SectionLoad : public ::testing::TestWithParam<load_case> {};

// Each case gets its own host, directory and record, so a check that searches the log sees only
// what its own load wrote.
TEST_P(SectionLoad, FillsTheRecord)
{
	host_dir h;
	start_host(&h);
	write_conf(&h, GetParam().conf);
	zelk_pvt *p = new_pvt();
	int cause = 0;
	ASSERT_EQ(load_section(p, GetParam().dial, &cause), 0) << GetParam().what;
	// An ASSERT that fails inside a check returns from that lambda only, so the record and the
	// host are still cleaned up below.
	GetParam().check(p);
	free_pvt(p);
	stop_host(&h);
}

// The name generator at the end uses the case's index because GoogleTest names can't hold the
// spaces and punctuation of the descriptions. Adding a case in the middle therefore renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SectionLoad,
		::testing::Values(
				load_case{ "example section dialled with a talk group",
						"[net1]\nhost = refl.example\nport = 5300\nlogin = node1\npassword = pw\ntg = 24016\n"
						"monitor = 9, 24016,240\ntg_timeout = 2\nrx_lim_ceil_db = -3\n",
						"net1/91",
						[](const zelk_pvt *p) {
							EXPECT_STREQ(p->conf.name, "net1");
							// The login is stored in upper case, and with no callsign key it also
							// supplies the callsign.
							EXPECT_STREQ(p->conf.login, "NODE1");
							EXPECT_STREQ(p->conf.callsign, "NODE1");
							// The dialled 91 wins over the section's 24016, both for the running
							// link and as the default group.
							EXPECT_EQ(p->link.tg, 91u);
							EXPECT_EQ(p->conf.default_tg, 91u);
							// Fatal on purpose, as the entries are read next. Commas and spaces
							// both separate values, and the file's order is kept.
							ASSERT_EQ(p->conf.monitor_count, 3);
							EXPECT_EQ(p->conf.monitor_tgs[0], 9u);
							EXPECT_EQ(p->conf.monitor_tgs[1], 24016u);
							EXPECT_EQ(p->conf.monitor_tgs[2], 240u);
							// The stored value is sixty times the configured number: 2 becomes
							// 120.
							EXPECT_EQ(p->conf.tg_timeout, 120);
							// A ceiling in dB is relative to 32767: 32767 * 10^(-3/20) is about
							// 23197.
							EXPECT_NEAR(p->conf.rx_cfg.lim_ceil, 23197.0f, 1.0f);
							EXPECT_EQ(p->conf.port, 5300);
							// From here on, apart from the password, the values are defaults, as
							// the section sets none of these keys.
							EXPECT_EQ(p->conf.bitrate, 24000);
							EXPECT_EQ(p->conf.tx_timeout, 180);
							EXPECT_EQ(p->conf.jitter, 40);
							EXPECT_EQ(p->conf.jitter_max, 200);
							EXPECT_EQ(p->conf.tx_hold, 250);
							EXPECT_EQ(p->conf.rx_hold, 80);
							// The hold is also kept as a count of 20 ms frames: 80 / 20 = 4.
							EXPECT_EQ(p->conf.rx_hold_frames, 4u);
							EXPECT_EQ(p->conf.tx_cfg.lim_ceil, 0.0f);
							EXPECT_STREQ(p->conf.password, "pw");
							EXPECT_STREQ(p->conf.node_info, "/etc/asterisk/node_info.json");
						} },
				load_case{ "every character a link's name may hold",
						"[Net-1.a_B9]\nhost = a\nlogin = b\ntg = 5\n", "net-1.A_b9",
						[](const zelk_pvt *p) { EXPECT_STREQ(p->conf.name, "Net-1.a_B9"); } },
				load_case{ "the timer is the one receive clock, named in any letter case",
						std::string(base) + "tg = 7\nrx_clock = Timer\njitter_max = 120\n",
						"net1",
						[](const zelk_pvt *p) {
							EXPECT_EQ(p->conf.jitter_max, 120);
							char *log = pbxhost_log_text();
							// The accepted value must load silently, so the key's name may not
							// show up in the log at all.
							EXPECT_EQ(std::string(log ? log : "").find("rx_clock"),
									std::string::npos);
							free(log);
						} },
				load_case{ "a receive clock that is gone loads with one warning",
						std::string(base) + "tg = 7\nrx_clock = write\n", "net1",
						[](const zelk_pvt *) {
							char *log = pbxhost_log_text();
							std::string text = log ? log : "";
							// pbxhost_log_text hands over memory the caller must free, so the text
							// is copied into a string first.
							free(log);
							const std::string line =
									"ZELK/net1: rx_clock = 'write' is no longer "
									"offered; received audio plays on the "
									"channel's timer";
							size_t at = text.find(line);
							EXPECT_NE(at, std::string::npos) << text;
							// Searching again from one past the first match finds a second copy of
							// the line if the warning was given twice.
							EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "once";
						} },
				load_case{ "the largest talk group fits", std::string(base) + "tg = 7\n",
						"net1/4294967295",
						[](const zelk_pvt *p) { EXPECT_EQ(p->link.tg, 4294967295u); } },
				load_case{ "node description file named in [general], after the section",
						std::string(base) +
								"tg = 7\n[general]\nnode_info = /srv/node/desc.json\n",
						"net1",
						[](const zelk_pvt *p) {
							// [general] counts wherever it stands: here it comes after the section
							// being loaded.
							EXPECT_STREQ(p->conf.node_info, "/srv/node/desc.json");
						} },
				load_case{ "an empty node_info names no file",
						"[general]\nnode_info =\n" + std::string(base) + "tg = 7\n", "net1",
						[](const zelk_pvt *p) { EXPECT_STREQ(p->conf.node_info, ""); } },
				load_case{ "an empty dial talk group falls back to the section's",
						std::string(base) + "tg = 7\n", "net1/",
						[](const zelk_pvt *p) {
							// A slash with nothing after it counts as no talk group dialled, not
							// as group 0, which would be refused.
							EXPECT_EQ(p->link.tg, 7u);
							EXPECT_EQ(p->conf.default_tg, 7u);
						} },
				load_case{ "name is the section as the file writes it, callsign set explicitly",
						std::string(base) + "tg = 7\ncallsign = DL0XYZ\n", "NET1/",
						[](const zelk_pvt *p) {
							// The section is matched without regard to letter case, but the record
							// keeps the file's spelling rather than the dialled one.
							EXPECT_STREQ(p->conf.name, "net1");
							EXPECT_STREQ(p->conf.callsign, "DL0XYZ");
						} },
				load_case{ "a callsign too long is cut between two characters",
						std::string(base) + "tg = 7\ncallsign = " + std::string(30, 'A') +
								"\xc3\xa9x\n",
						"net1",
						[](const zelk_pvt *p) {
							// The field holds 31 bytes. Thirty letters leave room for one more,
							// but the next character takes two bytes, so it is dropped whole, and
							// the x after it goes too.
							EXPECT_EQ(std::string(p->conf.callsign), std::string(30, 'A'));
						} },
				load_case{ "a login of bytes that are no character still gives a callsign",
						std::string(base) + "tg = 7\n[net2]\nhost = h\ntg = 7\nlogin = " +
								std::string(40, '\x8c') + "\n",
						"net2",
						[](const zelk_pvt *p) {
							// These are all UTF-8 continuation bytes, so backing up to the start
							// of a character would find none and leave an empty callsign. The
							// first 31 of the 40 bytes are kept instead.
							EXPECT_EQ(std::string(p->conf.callsign),
									std::string(31, '\x8c'))
									<< "cut at the size, made valid where it is sent";
						} },
				load_case{ "the lowest and highest port, and a channel limit",
						std::string(base) +
								"tg = 7\nport = 65535\n[general]\nmax_channels = 3\n",
						"net1",
						[](const zelk_pvt *p) {
							EXPECT_EQ(p->conf.port, 65535);
							EXPECT_EQ(p->conf.channel_limit, 3);
						} },
				load_case{ "port 1 and no channel limit", std::string(base) + "tg = 7\nport = 1\n",
						"net1",
						[](const zelk_pvt *p) {
							EXPECT_EQ(p->conf.port, 1);
							// A limit of 0 stands for none, which is what a file without
							// max_channels gives.
							EXPECT_EQ(p->conf.channel_limit, 0);
						} },
				load_case{ "an integer is its leading decimal number: no octal, no hexadecimal",
						std::string(base) +
								"tg = 010x\nport = 5300abc\njitter = 010\ntx_hold = 0x20\n"
								"tg_timeout = 2 hours\n",
						"net1",
						[](const zelk_pvt *p) {
							// Read as octal, 010 would be 8. The x after the digits ends the
							// number without making it an error.
							EXPECT_EQ(p->link.tg, 10u);
							EXPECT_EQ(p->conf.port, 5300);
							EXPECT_EQ(p->conf.jitter, 10);
							// Reading stops at the x, which leaves the leading 0 of 0x20 and not
							// 32.
							EXPECT_EQ(p->conf.tx_hold, 0);
							EXPECT_EQ(p->conf.tg_timeout, 120);
						} },
				load_case{ "low clamps",
						std::string(base) +
								"tg = 7\njitter = 10\nrx_hold = 5\ntx_hold = -1\ntg_timeout = -5\n",
						"net1",
						[](const zelk_pvt *p) {
							// 10 is within the range and stays as it is; the key that gets clamped
							// here is not jitter but the negative tx_hold and tg_timeout.
							EXPECT_EQ(p->conf.jitter, 10);
							EXPECT_EQ(p->conf.jitter_max, 200);
							// A hold shorter than one 20 ms frame still counts as one frame; it
							// never becomes zero frames.
							EXPECT_EQ(p->conf.rx_hold_frames, 1u);
							EXPECT_EQ(p->conf.tx_hold, 0);
							EXPECT_EQ(p->conf.tg_timeout, 0);
						} },
				load_case{ "high clamps",
						std::string(base) +
								"tg = 7\njitter = 999\nrx_hold = 3000\ntx_hold = 9000\ntg_timeout = 3\n",
						"net1",
						[](const zelk_pvt *p) {
							EXPECT_EQ(p->conf.jitter, 500);
							// jitter_max is not set, so its default of 200 would lie below the
							// clamped jitter of 500; it is raised to match.
							EXPECT_EQ(p->conf.jitter_max, 500)
									<< "the ceiling is never below the floor";
							EXPECT_EQ(p->conf.rx_hold, 2000);
							// Frames are counted from the clamped hold: 3000 becomes 2000, and
							// 2000 / 20 = 100.
							EXPECT_EQ(p->conf.rx_hold_frames, 100u);
							EXPECT_EQ(p->conf.tx_hold, 5000);
							// tg_timeout isn't clamped at 3; this is only 3 * 60.
							EXPECT_EQ(p->conf.tg_timeout, 180);
						} },
				load_case{ "negative hold and jitter",
						std::string(base) + "tg = 7\njitter = -4\nrx_hold = -1\n", "net1",
						[](const zelk_pvt *p) {
							EXPECT_EQ(p->conf.jitter, 0);
							EXPECT_EQ(p->conf.jitter_max, 200);
							EXPECT_EQ(p->conf.rx_hold, 0);
							// The hold itself may be 0, yet the frame count stays at its minimum
							// of one.
							EXPECT_EQ(p->conf.rx_hold_frames, 1u);
						} },
				load_case{ "monitor list: 20 values keep the first 16",
						std::string(base) +
								"tg = 7\nmonitor = 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n",
						"net1",
						[](const zelk_pvt *p) {
							// Values past the sixteenth are dropped and the load still succeeds.
							ASSERT_EQ(p->conf.monitor_count, 16);
							EXPECT_EQ(p->conf.monitor_tgs[15], 16u);
						} },
				load_case{ "monitor list with two commas in a row and a non-number",
						std::string(base) + "tg = 7\nmonitor = ,5,,\tx6 ,\n", "net1",
						[](const zelk_pvt *p) {
							// Commas, spaces and tabs in a row make no empty entries, so only "5"
							// and "x6" remain. The second has no leading digits and reads as 0,
							// but it still takes a slot.
							ASSERT_EQ(p->conf.monitor_count, 2);
							EXPECT_EQ(p->conf.monitor_tgs[0], 5u);
							EXPECT_EQ(p->conf.monitor_tgs[1], 0u);
						} },
				load_case{ "dB ceiling wins over the linear one",
						std::string(base) +
								"tg = 7\nrx_lim_ceil = 1100\nrx_lim_ceil_db = 0\ntx_lim_ceil = 1100\n",
						"net1",
						[](const zelk_pvt *p) {
							// 0 dB is full scale, 32767, and it replaces the 1100 that the same
							// section gives for this direction. The transmit side has only the
							// linear key, so that one counts.
							EXPECT_NEAR(p->conf.rx_cfg.lim_ceil, 32767.0f, 0.5f);
							EXPECT_EQ(p->conf.tx_cfg.lim_ceil, 1100.0f);
						} },
				load_case{ "audio keys of both directions",
						std::string(base) +
								"tg = 7\nrx_gain = -2.5\nrx_agc = yes\ntx_agc = no\ntx_gain = 3\n"
								"rx_agc_target = 6000\nrx_eq_on = on\nrx_eq = 1,2,3,4,5,6,7\ntx_eq = -1 -2\t-3\n",
						"net1",
						[](const zelk_pvt *p) {
							EXPECT_EQ(p->conf.rx_cfg.gain, -2.5f);
							EXPECT_EQ(p->conf.rx_cfg.gain, -2.5f);
							EXPECT_EQ(p->conf.rx_cfg.agc, 1);
							EXPECT_EQ(p->conf.rx_cfg.agc, 1);
							EXPECT_EQ(p->conf.tx_cfg.agc, 0);
							EXPECT_EQ(p->conf.tx_cfg.gain, 3.0f);
							EXPECT_EQ(p->conf.rx_cfg.agc_target, 6000.0f);
							EXPECT_EQ(p->conf.rx_cfg.eq_on, 1);
							// Setting tx_eq fills the bands but doesn't switch the equaliser on;
							// only the eq_on key does that.
							EXPECT_EQ(p->conf.tx_cfg.eq_on, 0);
							for (int b = 0; b < 7; b++)
								EXPECT_EQ(p->conf.rx_cfg.eq[b], (float)(b + 1));
							// Spaces and tabs separate bands just as commas do, and the bands a
							// short list doesn't reach stay at 0.
							EXPECT_EQ(p->conf.tx_cfg.eq[2], -3.0f);
							EXPECT_EQ(p->conf.tx_cfg.eq[3], 0.0f);
						} },
				load_case{ "LADSPA chain of more than eight elements is ignored whole",
						std::string(base) +
								"tg = 7\ntx_ladspa = a|b|c|d|e|f|g|h|i|j\nrx_ladspa = amp:2\n",
						"net1",
						[](const zelk_pvt *p) {
							// Ten elements are not cut to the first eight: a shortened chain would
							// process the sound differently, so none is kept. The other
							// direction's chain loads regardless.
							EXPECT_EQ(p->conf.tx_cfg.ladspa_count, 0);
							ASSERT_EQ(p->conf.rx_cfg.ladspa_count, 1);
							EXPECT_STREQ(p->conf.rx_cfg.ladspa[0].label, "amp");
						} },
				load_case{ "lower-case login becomes the callsign, upper-cased; long text is cut",
						std::string(base) + "tg = 7\nhost = " + std::string(200, 'h') + "\n",
						"net1",
						[](const zelk_pvt *p) {
							EXPECT_STREQ(p->conf.callsign, "NODE1");
							// The later host line in the section replaces the one from base. A
							// host that is too long is cut to 127 characters, while a login or
							// password that is too long refuses the load.
							EXPECT_EQ(strlen(p->conf.host), 127u);
						} }),
		[](const ::testing::TestParamInfo<load_case> &i) { return "case" + std::to_string(i.index); });

/* The keys of keying without a radio key: defaults, clamps, malformed
 * values, and the one warning for a value that keeps its default. */
struct keying_case {
	const char *keys;
	int32_t tx_key;
	// attack_frames is the attack in 20 ms frames, rounded up: 40 gives 2, 41 gives 3 and 60 gives
	// 3.
	int32_t threshold, attack, attack_frames, hang;
	const char *dtmf_key, *dtmf_unkey;
	const char *warning; /* the one warning line, or NULL for none */
};

// A bad keying value never refuses the load. Numbers are clamped without a word, while an unknown
// tx_key or a bad digit string falls back to its default with one warning.
TEST(SectionLoad, KeyingKeys)
{
	// The threshold is held to -90..0, the attack to 20..200 and the hang to 0..5000. Numbers keep
	// only their leading integer, so "-35.9 dBFS" gives -35 and "loud" gives 0. Digit strings are
	// upper-cased, and one of 16 digits is one too many.
	const keying_case cases[] = {
		{ "", ZELK_KEYING_RADIO, -40, 40, 2, 600, "*99", "#", NULL },
		{ "tx_key = vox\nvox_threshold = -32\nvox_attack = 60\nvox_hang = 900\n", ZELK_KEYING_VOX, -32, 60, 3,
				900, "*99", "#", NULL },
		{ "tx_key = DTMF\ndtmf_key = 1a#\ndtmf_unkey = 1a#\n", ZELK_KEYING_DTMF, -40, 40, 2, 600, "1A#", "1A#",
				NULL },
		{ "tx_key = Radio\nvox_threshold = -200\nvox_attack = 5\nvox_hang = -1\n", ZELK_KEYING_RADIO, -90, 20,
				1, 0, "*99", "#", NULL },
		{ "vox_threshold = 12\nvox_attack = 999\nvox_hang = 99999999999\n", ZELK_KEYING_RADIO, 0, 200, 10, 5000,
				"*99", "#", NULL },
		{ "vox_attack = 41\nvox_threshold = -35.9 dBFS\nvox_hang = loud\n", ZELK_KEYING_RADIO, -35, 41, 3, 0,
				"*99", "#", NULL },
		{ "tx_key = voice\n", ZELK_KEYING_RADIO, -40, 40, 2, 600, "*99", "#",
				"ZELK/net1: tx_key 'voice' is not radio, vox or dtmf; radio is used" },
		{ "tx_key =\n", ZELK_KEYING_RADIO, -40, 40, 2, 600, "*99", "#",
				"ZELK/net1: tx_key '' is not radio, vox or dtmf; radio is used" },
		{ "tx_key = dtmf\ndtmf_key = *9 9\n", ZELK_KEYING_DTMF, -40, 40, 2, 600, "*99", "#",
				"ZELK/net1: dtmf_key '*9 9' is not 1 to 15 DTMF digits (0-9, *, #, A-D); '*99' is used" },
		{ "dtmf_unkey = 0123456789ABCD*#\n", ZELK_KEYING_RADIO, -40, 40, 2, 600, "*99", "#",
				"ZELK/net1: dtmf_unkey '0123456789ABCD*#' is not 1 to 15 DTMF digits" },
		{ "dtmf_unkey =\n", ZELK_KEYING_RADIO, -40, 40, 2, 600, "*99", "#",
				"ZELK/net1: dtmf_unkey '' is not 1 to 15 DTMF digits" },
	};
	for (const keying_case &c : cases) {
		host_dir h;
		start_host(&h);
		write_conf(&h, std::string(base) + "tg = 7\n" + c.keys);
		zelk_pvt *p = new_pvt();
		int cause = 0;
		ASSERT_EQ(load_section(p, "net1", &cause), 0) << c.keys;
		EXPECT_EQ(p->conf.tx_key, c.tx_key) << c.keys;
		EXPECT_EQ(p->conf.vox_threshold, c.threshold) << c.keys;
		EXPECT_EQ(p->conf.vox_attack, c.attack) << c.keys;
		EXPECT_EQ(p->conf.vox_attack_frames, c.attack_frames) << c.keys;
		EXPECT_EQ(p->conf.vox_hang, c.hang) << c.keys;
		EXPECT_STREQ(p->conf.dtmf_key, c.dtmf_key) << c.keys;
		EXPECT_STREQ(p->conf.dtmf_unkey, c.dtmf_unkey) << c.keys;
		char *text = pbxhost_log_text();
		std::string log = text;
		free(text);
		size_t warnings = 0;
		// Counts each WARNING in the whole log, stepping one past each match, so that an
		// unexpected extra warning from any key fails the case too.
		for (size_t at = 0; (at = log.find("WARNING", at)) != std::string::npos; at++)
			warnings++;
		EXPECT_EQ(warnings, c.warning ? 1u : 0u) << c.keys << log;
		if (c.warning) {
			EXPECT_NE(log.find(c.warning), std::string::npos) << log;
		}
		free_pvt(p);
		stop_host(&h);
	}
}

struct refusal_case {
	std::string conf; /* empty: no zelk.conf at all */
	std::string dial;
	// Looked for as part of the log, so it needn't be the complete line.
	const char *line;
	int cause;
};

TEST(SectionLoad, RefusesWithItsLogLineAndCause)
{
	// A dial string that can't name a link or a talk group gives the number format cause; missing
	// or unusable settings give no route. Dialling group 0 goes with the second, because it reads
	// as no group given.
	const int no_route = AST_CAUSE_NO_ROUTE_DESTINATION, bad_dial = AST_CAUSE_INVALID_NUMBER_FORMAT;
	// Several numbers are chosen to wrap onto plausible values: 4294967297 would become group 1 in
	// 32 bits, 4294967387 group 91, and 70836 port 5300 in 16 bits. A section with no keys is
	// reported like a missing one. In the quoted name, the carriage return and line feed each
	// appear as a question mark, so a dialled string can't start a new log line.
	const refusal_case cases[] = {
		{ "", "net1", "ZELK: cannot load zelk.conf", no_route },
		{ "[other]\nhost = x\n", "net1", "ZELK: no [net1] section in zelk.conf", no_route },
		{ "[net1]\n", "net1", "ZELK: no [net1] section in zelk.conf", no_route },
		{ std::string(base), "net1", "ZELK/net1: host, login and tg are required", no_route },
		{ std::string(base), "net1/0", "ZELK/net1: host, login and tg are required", no_route },
		{ "[net1]\nlogin = a\ntg = 5\n", "net1", "ZELK/net1: host, login and tg are required", no_route },
		{ "[net1]\nhost = a\ntg = 5\n", "net1", "ZELK/net1: host, login and tg are required", no_route },
		{ std::string(base) + "tg = 7\n", "net1/4294967297",
				"ZELK/net1: TG must be a number from 1 to 4294967295, not '4294967297'", bad_dial },
		{ std::string(base) + "tg = 7\n", "net1/99999999999999999999999",
				"ZELK/net1: TG must be a number from 1 to 4294967295, not '99999999999999999999999'",
				bad_dial },
		{ std::string(base) + "tg = 7\n", "net1/-1",
				"ZELK/net1: TG must be a number from 1 to 4294967295, not '-1'", bad_dial },
		/* Dropped unseen, the rest would link to a group nobody dialled. */
		{ std::string(base) + "tg = 7\n", "net1/91/extra",
				"ZELK/net1: TG must be a number from 1 to 4294967295, not '91/extra'", bad_dial },
		{ std::string(base) + "tg = 7\n", "net1/12abc",
				"ZELK/net1: TG must be a number from 1 to 4294967295, not '12abc'", bad_dial },
		{ std::string(base) + "tg = 7\n", "net1/abc",
				"ZELK/net1: TG must be a number from 1 to 4294967295, not 'abc'", bad_dial },
		/* Cut to fit, these could never log in. */
		{ "[net1]\nhost = a\ntg = 5\nlogin = " + std::string(64, 'l') + "\n", "net1",
				"ZELK/net1: login is 64 characters long, longer than the 63 allowed", no_route },
		{ "[net1]\nhost = a\nlogin = b\ntg = 5\npassword = " + std::string(128, 'p') + "\n", "net1",
				"ZELK/net1: password is 128 characters long, longer than the 127 allowed", no_route },
		{ "[general]\nhost = a\nlogin = b\ntg = 5\n", "General/5",
				"ZELK: [general] holds module settings, not a link", no_route },
		{ "[general]\nnode_info = /" + std::string(PATH_MAX, 'x') + "\n" + base + "tg = 5\n", "net1",
				"ZELK: node_info in [general] is longer than 4095 characters", no_route },
		/* Cut to 16 or 32 bits, these would name another port or group. */
		{ std::string(base) + "tg = 7\nport = 0\n", "NET1",
				"ZELK/net1: port = 0 is not a port number from 1 to 65535", no_route },
		{ std::string(base) + "tg = 7\nport = 70836\n", "net1",
				"ZELK/net1: port = 70836 is not a port number from 1 to 65535", no_route },
		{ std::string(base) + "tg = 7\nport = 99999999999\n", "net1",
				"ZELK/net1: port = 99999999999 is not a port number from 1 to 65535", no_route },
		{ std::string(base) + "tg = 7\nport = -5300\n", "net1",
				"ZELK/net1: port = -5300 is not a port number from 1 to 65535", no_route },
		{ std::string(base) + "tg = 7\nport = http\n", "net1",
				"ZELK/net1: port = http is not a port number from 1 to 65535", no_route },
		{ std::string(base) + "tg = 4294967387\n", "net1",
				"ZELK/net1: tg = 4294967387 is not a talk group from 1 to 4294967295", no_route },
		{ std::string(base) + "tg = 7\n", std::string(200, 'n'),
				"ZELK: section name 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...' (200 characters) refused: longer "
				"than 79 characters",
				bad_dial },
		/* A name that could break a listing that quotes it names no link,
		 * whatever the file holds. */
		{ std::string(base) + "tg = 7\n", "net\r\n1/",
				"ZELK: section name 'net??1' refused: only letters, digits, '-', '_' and '.' name a link",
				bad_dial },
		{ "[x\"y]\nhost = a\nlogin = b\ntg = 5\n", "x\"y",
				"ZELK: section name 'x\"y' refused: only letters, digits, '-', '_' and '.' name a link",
				bad_dial },
		{ "[x\\y]\nhost = a\nlogin = b\ntg = 5\n", "x\\y",
				"ZELK: section name 'x\\y' refused: only letters, digits, '-', '_' and '.' name a link",
				bad_dial },
		{ "[web:alice]\nhost = a\nlogin = b\ntg = 5\n", "web:alice",
				"ZELK: section name 'web:alice' refused: only letters, digits, '-', '_' and '.' name a link",
				bad_dial },
		{ "[a b]\nhost = a\nlogin = b\ntg = 5\n", "a b",
				"ZELK: section name 'a b' refused: only letters, digits, '-', '_' and '.' name a link",
				bad_dial },
	};
	for (const refusal_case &c : cases) {
		host_dir h;
		start_host(&h);
		if (!c.conf.empty())
			write_conf(&h, c.conf);
		zelk_pvt *p = new_pvt();
		int cause = 0;
		// The record is refused and the link isn't seeded; cause starts at 0, so a cause that was
		// never set shows up in the next check.
		EXPECT_EQ(load_section(p, c.dial.c_str(), &cause), -1) << c.line;
		EXPECT_EQ(cause, c.cause) << c.line;
		char *log = pbxhost_log_text();
		EXPECT_NE(strstr(log, c.line), nullptr) << "expected \"" << c.line << "\" in:\n" << log;
		// Looks for the password from base, so it has force in the cases built on that text.
		EXPECT_EQ(strstr(log, "pw"), nullptr) << "the password must never reach the log";
		free(log);
		free_pvt(p);
		stop_host(&h);
	}
}

// The same file dialled as plain "net1" is refused in the table above; the group in the dial
// string is enough to make it complete.
TEST(SectionLoad, MissingTalkGroupIsGivenByTheDialString)
{
	host_dir h;
	start_host(&h);
	write_conf(&h, base);
	zelk_pvt *p = new_pvt();
	int cause = 0;
	EXPECT_EQ(load_section(p, "net1/91", &cause), 0);
	EXPECT_EQ(p->conf.default_tg, 91u);
	free_pvt(p);
	stop_host(&h);
}

TEST(BandList, FillsBandsInOrderAndKeepsTheRest)
{
	// The nines are markers: a band that still holds 9 was not written.
	float bands[7] = { 9, 9, 9, 9, 9, 9, 9 };
	EXPECT_EQ(zelk_audio_read_bands("", bands), ZELK_AUDIO_TAKEN);
	EXPECT_EQ(bands[0], 9.0f) << "an empty list changes nothing";
	// Leading and trailing blanks are skipped and two commas together make no empty band, so -2
	// lands in the second band and not the third.
	EXPECT_EQ(zelk_audio_read_bands(" 1.5,,-2\t ", bands), ZELK_AUDIO_TAKEN);
	EXPECT_EQ(bands[0], 1.5f);
	EXPECT_EQ(bands[1], -2.0f);
	EXPECT_EQ(bands[2], 9.0f) << "bands the list does not reach keep their value";

	std::string long_list = std::string(123, ' ') + "5 6";
	EXPECT_EQ(zelk_audio_read_bands(long_list.c_str(), bands), ZELK_AUDIO_TAKEN);
	EXPECT_EQ(bands[0], 5.0f) << "a list of 127 characters is read whole";
	EXPECT_EQ(bands[1], 6.0f);
	// This list is 128 characters long and is refused for its length alone, with the same answer
	// as too many values, though it holds only two.
	long_list = std::string(125, ' ') + "5 6";
	EXPECT_EQ(zelk_audio_read_bands(long_list.c_str(), bands), ZELK_AUDIO_TOO_MANY) << "a longer one is not cut";

	// The equaliser has seven bands, so an eighth value is one too many. "nan" parses as a
	// floating-point value but is still refused as no number, and 1e39 lies beyond what a float
	// can hold.
	struct {
		const char *list;
		zelk_audio_refusal why;
	} refused[] = {
		{ "7,7,7,7,7,7,7,1", ZELK_AUDIO_TOO_MANY },
		{ "1,1,nan", ZELK_AUDIO_NOT_A_NUMBER },
		{ "1 x", ZELK_AUDIO_NOT_A_NUMBER },
		{ "1,12.5", ZELK_AUDIO_OUT_OF_RANGE },
		{ "1,1e39", ZELK_AUDIO_OUT_OF_RANGE },
	};
	for (const auto &c : refused) {
		EXPECT_EQ(zelk_audio_read_bands(c.list, bands), c.why) << c.list;
		// Band 0 still holds the 5 read earlier. The refused lists begin with a good 1 or 7, so a
		// reader that stored values before it had checked them all would be caught here.
		EXPECT_EQ(bands[0], 5.0f) << "a refused piece refuses the whole list: " << c.list;
	}
}

/* The NodeInfo text for a file's content (size bytes; NULL: no file) and
 * what the driver would log about the file. */
struct node_info_result {
	std::string json;
	// Empty when there is nothing to log.
	std::string problem;
};

// Uses EXPECT rather than ASSERT because the function returns a value. The content comes with a
// size so that a NUL byte within it reaches the file.
node_info_result node_info(const char *callsign, const char *content, size_t size)
{
	char path[] = "/tmp/zelk-nodeinfo-XXXXXX";
	int fd = mkstemp(path);
	if (content) {
		EXPECT_EQ(write(fd, content, size), (ssize_t)size);
	} else {
		// Creating the file and then removing it leaves a path that names nothing, which stands
		// for the missing file.
		unlink(path);
	}
	close(fd);
	// 4096 bytes with the closing NUL give the limit of 4095 that the long cases test against.
	char out[4096], problem[200];
	zelk_node_info_json(callsign, path, out, sizeof(out), problem, sizeof(problem));
	unlink(path);
	return { out, problem };
}

node_info_result node_info(const char *callsign, const std::string &content)
{
	return node_info(callsign, content.data(), content.size());
}

// Left without its closing brace so that the cases can append the members they expect.
const std::string fixed = "{\"callsign\":\"N0CALL\",\"sw\":\"chan_zelk\",\"swVer\":\"0.1\"";
// nodeClass is added only when no object was taken from the file: an empty object gives the fixed
// members alone.
const std::string node_default = fixed + ",\"nodeClass\":\"Node\"}";

TEST(NodeInfo, MergesOnlyOneValidObjectThatFits)
{
	// A valid object of 5008 bytes. Whole, it parses but is too long once merged; its first 4095
	// bytes end inside the string and aren't valid JSON, so the two cases give different problems.
	const std::string cut = "{\"k\":\"" + std::string(5000, 'x') + "\"}";
	// In the NUL case the explicit length of 11 keeps the string from ending at the zero byte. The
	// oversized file is blanks before a valid object, so only its size can refuse it.
	const struct {
		const char *what;
		std::string content;
		std::string json;
		const char *problem; /* start of what is logged; "" nothing */
	} cases[] = {
		{ "empty file", "", node_default, "is not valid JSON" },
		{ "no object", "no object here", node_default, "is not valid JSON" },
		{ "empty object", "{}\n", fixed + "}", "" },
		{ "members follow the fixed ones, compact", " { \"loc\":\"JO62\",\n \"n\": [1, 2] }\n",
				fixed + ",\"loc\":\"JO62\",\"n\":[1,2]}", "" },
		{ "the fixed members stay the node's own", "{\"callsign\":\"EVIL\",\"sw\":\"x\",\"qth\":\"JO62\"}",
				fixed + ",\"qth\":\"JO62\"}", "" },
		/* A comma before a closing brace or bracket is dropped, wherever
		 * it stands; the whitespace after it is kept, and it is only a
		 * space, tab, line feed or carriage return that is looked past. */
		{ "trailing comma", "{\"a\":1,}", fixed + ",\"a\":1}", "" },
		{ "trailing comma before whitespace", "{\"a\":1 , \t\r\n }\n", fixed + ",\"a\":1}", "" },
		{ "trailing commas in nested values", "{\"a\":{\"b\":[1,2,],},\n \"c\":[{},\n],\n}",
				fixed + ",\"a\":{\"b\":[1,2]},\"c\":[{}]}", "" },
		{ "a comma inside a string stays", "{\"s\":\"a,}\",\"t\":\"x, ]\",}",
				fixed + ",\"s\":\"a,}\",\"t\":\"x, ]\"}", "" },
		{ "an escaped quote does not end the string", "{\"s\":\"q\\\",}\",}", fixed + ",\"s\":\"q\\\",}\"}",
				"" },
		{ "comma before a form feed", "{\"a\":1,\f}", node_default, "is not valid JSON" },
		{ "comma at the end of the text", "{\"a\":1,", node_default, "is not valid JSON" },
		{ "two commas", "{\"a\":1,,}", node_default, "is not valid JSON" },
		{ "array with a trailing comma", "[1,2,]", node_default, "holds no JSON object" },
		{ "object never closed", "{\"a\": ", node_default, "is not valid JSON" },
		{ "brace inside garbage", "garbage {\"a\":1} more", node_default, "is not valid JSON" },
		{ "array around an object", "[{\"a\":1}]", node_default, "holds no JSON object" },
		{ "two objects", "{\"a\":1}{\"b\":2}", node_default, "is not valid JSON" },
		{ "NUL byte inside", std::string("{\"a\":\"x\0y\"}", 11), node_default, "is not valid JSON" },
		{ "a member set twice keeps its last value", "{\"a\":1,\"a\":2}", fixed + ",\"a\":2}", "" },
		{ "object cut at 4095 bytes", cut.substr(0, 4095), node_default, "is not valid JSON" },
		{ "merged text over 4095 bytes", cut, node_default, "makes a NodeInfo text longer than 4095 bytes" },
		{ "file over 64 KiB", std::string(70000, ' ') + "{}", node_default, "is larger than 65536 bytes" },
	};
	for (const auto &c : cases) {
		node_info_result r = node_info("N0CALL", c.content);
		EXPECT_EQ(r.json, c.json) << c.what;
		// Only the start is compared. With an empty expectation this compares nothing and passes
		// for any text, so the next check asks separately whether there should be a problem at
		// all.
		EXPECT_EQ(r.problem.compare(0, strlen(c.problem), c.problem), 0)
				<< c.what << ": problem '" << r.problem << "'";
		EXPECT_EQ(r.problem.empty(), !*c.problem) << c.what;
	}
	node_info_result missing = node_info("N0CALL", NULL, 0);
	EXPECT_EQ(missing.json, node_default);
	EXPECT_EQ(missing.problem, "") << "a missing file is no problem: the default is meant for it";

	// With the fixed members the merged text comes to 4059 bytes, just inside the limit of 4095.
	std::string near = "{\"k\":\"" + std::string(4000, 'x') + "\"}";
	EXPECT_EQ(node_info("N0CALL", near).json, fixed + ",\"k\":\"" + std::string(4000, 'x') + "\"}")
			<< "a text that fits is merged";
}

TEST(NodeInfo, AFifoOrDirectoryIsNotWaitedOn)
{
	char dir[] = "/tmp/zelk-nodeinfo-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string fifo = std::string(dir) + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	char out[4096], problem[200];
	for (const std::string &path : { fifo, std::string(dir) }) {
		/* Opening a FIFO that nobody writes would wait for ever. */
		zelk_node_info_json("N0CALL", path.c_str(), out, sizeof(out), problem, sizeof(problem));
		EXPECT_EQ(std::string(out), node_default) << path;
		// The refusal goes by the type of the file, so the directory and the FIFO get the same
		// text.
		EXPECT_STREQ(problem, "is not a regular file") << path;
	}
	unlink(fifo.c_str());
	rmdir(dir);
}

TEST(NodeInfo, CallsignIsAlwaysAJsonString)
{
	// Quote, backslash and control characters are escaped, whole UTF-8 characters pass unchanged,
	// and a stray byte becomes a question mark. The last callsign is written as two literals
	// because a B right after \xff would be read as another hexadecimal digit.
	const struct {
		const char *callsign;
		const char *json;
	} cases[] = {
		{ "A\"B\\C\x01", "{\"callsign\":\"A\\\"B\\\\C\\u0001\",\"sw\":\"chan_zelk\",\"swVer\":\"0.1\"" },
		{ "DL\xc3\xa9", "{\"callsign\":\"DL\xc3\xa9\",\"sw\":\"chan_zelk\",\"swVer\":\"0.1\"" },
		/* Bytes that are no UTF-8 character would make the text invalid. */
		{ "AB\xc3", "{\"callsign\":\"AB?\",\"sw\":\"chan_zelk\",\"swVer\":\"0.1\"" },
		{ "\xff"
		  "B",
				"{\"callsign\":\"?B\",\"sw\":\"chan_zelk\",\"swVer\":\"0.1\"" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(node_info(c.callsign, NULL, 0).json, std::string(c.json) + ",\"nodeClass\":\"Node\"}")
				<< c.callsign;
}

/* One audio datagram as the reflector sends it. */
void send_audio(int fd, uint16_t seq, size_t payload)
{
	zelk_buf b = {};
	// A fixed fill byte lets the test compare the payload that comes out of the jitter buffer.
	std::string packet(payload, '\x5a');
	zelk_build_udp_audio(&b, 0, seq, (const uint8_t *)packet.data(), packet.size());
	// The pair is a datagram socket, so one send is one packet at the other end, including one
	// with an empty payload.
	ASSERT_EQ(send(fd, b.data, b.len, 0), (ssize_t)b.len);
	zelk_buf_free(&b);
}

// Follows datagrams from the socket through zelk_worker_queue_opus into the jitter buffer,
// checking at each stage what was kept and whether the playout was woken.
TEST(ReceivePush, WholePacketsGoToTheJitterBufferUnderTheirNumberAndWakeTheIdlePlayout)
{
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
	// An eventfd adds up the wakes written to it, and a read returns the sum and sets it back to
	// zero. Being non-blocking, a read with no wake pending fails instead of hanging the test.
	int wake = eventfd(0, EFD_NONBLOCK);
	ASSERT_GE(wake, 0);
	zelk_pvt *p = new_pvt();
	p->link.udp = pair[0];
	p->rx.wake_fd = wake;
	p->rx.timer_state = ZELK_RX_TIMER_OFF;
	p->rx.jitter_buf = zelk_jitter_new(0, 0);
	ASSERT_TRUE(p->rx.jitter_buf);

	/* Too long and empty: not taken, no wake. Then one packet twice. */
	for (size_t size : { 513, 0, 512, 512 }) {
		// All four packets carry the same number, so had one of the refused sizes been stored, the
		// 512-byte packet would have counted as another duplicate.
		send_audio(pair[1], 65535, size);
		zelk_worker_queue_opus(p);
	}
	uint64_t wakes = 0;
	EXPECT_EQ(read(wake, &wakes, sizeof(wakes)), (ssize_t)sizeof(wakes));
	// The repeated packet wakes the playout as well, though the buffer drops it as a duplicate.
	EXPECT_EQ(wakes, 2u) << "a wake for each packet the buffer took while the timer is off";
	zelk_jitter_counts c;
	zelk_jitter_counts_get(p->rx.jitter_buf, &c);
	EXPECT_EQ(c.held, 1);
	EXPECT_EQ(c.duplicate, 1u);

	uint8_t packet[ZELK_JITTER_PACKET_MAX];
	int len = 0;
	ASSERT_EQ(zelk_jitter_next(p->rx.jitter_buf, packet, &len, zelk_mono_us()), ZELK_JITTER_DECODE);
	ASSERT_EQ(len, 512);
	EXPECT_EQ(memcmp(packet, std::string(512, '\x5a').data(), 512), 0);

	/* The number is the datagram's: the next in line after 65535 is 0. While
	 * the timer runs, its next step finds the packet without a wake. */
	p->rx.timer_state = ZELK_RX_TIMER_RUN;
	send_audio(pair[1], 0, 20);
	zelk_worker_queue_opus(p);
	// The earlier read set the counter back to zero, so a failing read proves that this packet
	// added no wake.
	EXPECT_LT(read(wake, &wakes, sizeof(wakes)), 0) << "no wake while the timer runs";
	ASSERT_EQ(zelk_jitter_next(p->rx.jitter_buf, packet, &len, zelk_mono_us()), ZELK_JITTER_DECODE);
	EXPECT_EQ(len, 20);

	free_pvt(p);
	close(pair[0]);
	close(pair[1]);
	close(wake);
}

/* A TCP connection on loopback whose far end does not read until told to:
 * the node's side stops taking data after a few kilobytes. */
struct deaf_peer {
	// node is the end handed to the driver's code, peer the far end that reads only when drain is
	// called.
	int node = -1, peer = -1;

	deaf_peer()
	{
		int listener = socket(AF_INET, SOCK_STREAM, 0);
		int small = 2048;
		struct sockaddr_in a = {};
		socklen_t len = sizeof(a);
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// Set on the listener before the connection exists, because an accepted socket takes its
		// receive buffer size from there; small buffers make the queue fill after few bytes.
		setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
		EXPECT_EQ(bind(listener, (struct sockaddr *)&a, sizeof(a)), 0);
		EXPECT_EQ(listen(listener, 1), 0);
		// The port was left at 0, so the kernel chose one; reading the address back gives connect
		// its target.
		getsockname(listener, (struct sockaddr *)&a, &len);
		node = socket(AF_INET, SOCK_STREAM, 0);
		setsockopt(node, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
		// The connection completes in the listener's backlog, so this blocking call returns before
		// accept runs in the same thread.
		EXPECT_EQ(connect(node, (struct sockaddr *)&a, sizeof(a)), 0);
		peer = accept(listener, NULL, NULL);
		close(listener);
	}
	~deaf_peer()
	{
		// Closes the descriptor a test lent to the record as its link socket, so the test must not
		// close that one itself.
		close(node);
		close(peer);
	}

	/* Queues bytes on the node's side until the kernel takes no more. */
	size_t fill()
	{
		size_t queued = 0;
		char chunk[1000] = {};
		// Once a block of 1000 no longer goes in, single bytes use up what room is left, so that
		// even a short frame can't slip in.
		for (size_t size : { sizeof(chunk), (size_t)1 }) {
			ssize_t n;
			while ((n = send(node, chunk, size, MSG_DONTWAIT)) > 0)
				queued += (size_t)n;
		}
		return queued;
	}

	/* Reads what arrives within ms of quiet; the bytes. */
	std::string drain(int ms = 200)
	{
		std::string got;
		char buf[65536];
		struct pollfd pfd = { peer, POLLIN, 0 };
		// Each read frees room for bytes still queued on the node's side, which then arrive, so
		// reading goes on until nothing has come for ms milliseconds.
		while (poll(&pfd, 1, ms) > 0) {
			ssize_t n = recv(peer, buf, sizeof(buf), 0);
			// A closed connection stays readable for ever, so the end of the stream has to leave
			// the loop.
			if (n <= 0)
				break;
			got.append(buf, (size_t)n);
		}
		return got;
	}
};

int kicked(const zelk_pvt *p)
{
	struct pollfd pfd = { p->link.kick_fd, POLLIN, 0 };
	// Looks without waiting and doesn't read the descriptor, so the wake stays pending.
	return poll(&pfd, 1, 0);
}

TEST(ControlSend, NothingWaitsForAPeerThatDoesNotRead)
{
	deaf_peer pair;
	zelk_pvt *p = new_pvt();
	// State for the stuck-queue check: zelk_outq_reset starts it and zelk_outq_stuck compares
	// against it.
	zelk_link l = {};
	ast_mutex_init(&p->link.tcp_lock);
	ASSERT_EQ(zelk_kick_open(p), 0);
	p->link.sock = pair.node;
	const uint8_t tg[4] = { 0, 0, 0, 91 };
	// The length is given because the text starts with zero bytes. The first four bytes, read as a
	// big-endian number, say that two bytes follow.
	const std::string heartbeat("\0\0\0\2\0\1", 6);

	size_t filled = pair.fill();
	zelk_send_heartbeat(p);
	EXPECT_EQ(pair.drain().size(), filled) << "no keep-alive is piled onto bytes still waiting";
	zelk_send_heartbeat(p);
	EXPECT_EQ(pair.drain(), heartbeat) << "an empty queue gets its keep-alive";

	filled = pair.fill();
	zelk_outq_reset(&l);
	EXPECT_FALSE(zelk_outq_stuck(p, &l, 60000));
	// Moves the host's clock instead of sleeping: 59 s stays within the limit of 60, and the 2 s
	// added below take it to 61.
	pbxhost_clock_advance_monotonic_ms(59000);
	EXPECT_FALSE(zelk_outq_stuck(p, &l, 60000)) << "59 s without taking a byte";
	pbxhost_clock_advance_monotonic_ms(2000);
	EXPECT_TRUE(zelk_outq_stuck(p, &l, 60000)) << "61 s without taking a byte";

	EXPECT_FALSE(zelk_tcp_send(p, ZELK_MSG_SELECT_TG, tg, sizeof(tg))) << "a full queue takes no message";
	// The failure is recorded in the link as well as returned, and it outlasts this call: the
	// sends further down are refused because of it, though the queue is empty by then.
	EXPECT_EQ(p->link.send_failed, EAGAIN);
	EXPECT_EQ(kicked(p), 1) << "the worker is woken to end the link";
	size_t got = pair.drain().size();
	EXPECT_GE(got, filled);
	// The frame is 10 bytes: four of length, two of type and four of talk group. The kernel may
	// have taken some of them before it ran full.
	EXPECT_LE(got, filled + 10) << "at most a part of the refused frame went out";
	// Bytes leaving the queue restart the count, so the 61 s already passed no longer hold against
	// the peer.
	EXPECT_FALSE(zelk_outq_stuck(p, &l, 60000)) << "the peer took the bytes";
	EXPECT_FALSE(zelk_tcp_send(p, ZELK_MSG_SELECT_TG, tg, sizeof(tg)));
	zelk_send_heartbeat(p);
	// Part of the refused frame may already be in the stream, and the peer would take any later
	// bytes for the rest of it.
	EXPECT_EQ(pair.drain(), "") << "nothing follows a torn frame";

	close(p->link.kick_fd);
	ast_mutex_destroy(&p->link.tcp_lock);
	free_pvt(p);
}

/* The real-time cap, frame by frame: what goes out of a stream of frames
 * offered every step_ms for a span, after a long pause. */
TEST(TxCap, SendsNoFasterThanRealTimeAfterItsBurst)
{
	// One stream offered at a steady pace, with the number of its frames that may go out.
	struct cap_case {
		int step_ms; /* between offered frames; 0: all at once */
		int offered;
		int sent; /* of them */
	};
	// One frame stands for 20 ms. At 10 ms steps the last of 500 frames comes at 4990 ms, and 4990
	// / 20 allows 249 beyond the burst; at 1 ms steps it comes at 999 ms, which allows 49.
	const cap_case cases[] = {
		{ 20, 500, 500 },      /* real time passes whole */
		{ 60, 100, 100 },      /* slower too */
		{ 0, 100, 25 },        /* all at once: the burst only */
		{ 10, 500, 25 + 249 }, /* twice real time over 4.99 s: the burst, then one per 20 ms */
		{ 1, 1000, 25 + 49 },  /* fifty times real time, over one second */
	};
	for (const cap_case &c : cases) {
		// next is the cap's whole state between calls. Starting it at 0 with the time far ahead
		// looks like a long pause, so the full burst is available.
		int64_t next = 0, now = 1000000000LL;
		int sent = 0;
		for (int i = 0; i < c.offered; i++, now += c.step_ms)
			sent += zelk_tx_cap_take(&next, now);
		EXPECT_EQ(sent, c.sent) << "a frame every " << c.step_ms << " ms, " << c.offered << " frames";
		/* After a pause the burst comes back, and no more than it. */
		now += 10LL * 1000;
		int burst = 0;
		// The time stands still here, so only the saved-up burst can pass. The bound of 1000 ends
		// the loop if the cap never refuses.
		while (zelk_tx_cap_take(&next, now) && burst < 1000)
			burst++;
		EXPECT_EQ(burst, ZELK_TX_BURST_FRAMES);
	}
}

/* Voice keying keys on the attack's last frame of voice in a row, not one
 * early or late; a quiet frame starts the count over, and a held key sends
 * whatever the frame holds. Frames kept during the attack never outnumber
 * the attack. */
TEST(VoxDecide, KeysOnTheAttacksLastFrameAndStartsOverAfterQuiet)
{
	struct step {
		// The two inputs for a frame: whether it holds voice, and whether the key is already held.
		int voice, held;
		enum zelk_vox_act act;
	};
	// Run in order on one state, with an attack of three frames. The first two voice frames are
	// lost to the quiet one after them, so the key comes only on the third of the next run.
	const step steps[] = {
		{ 1, 0, ZELK_VOX_GATHER }, { 1, 0, ZELK_VOX_GATHER }, { 0, 0, ZELK_VOX_QUIET }, /* too short */
		{ 1, 0, ZELK_VOX_GATHER }, { 1, 0, ZELK_VOX_GATHER }, { 1, 0, ZELK_VOX_KEY },   /* the attack */
		{ 1, 1, ZELK_VOX_SEND }, { 0, 1, ZELK_VOX_SEND },                               /* keyed, the hang */
		{ 1, 0, ZELK_VOX_GATHER }, /* the hang ran out: a fresh attack */
	};
	static zelk_vox v;
	// Only the first sample is set; the 7 shows later that the frame really was kept.
	const int16_t pcm[ZELK_FRAME_SAMPLES] = { 7 };
	int i = 0;
	for (const step &s : steps) {
		enum zelk_vox_act act = zelk_vox_decide(&v, s.voice, s.held, 3);
		EXPECT_EQ(act, s.act) << "frame " << i;
		// zelk_vox_decide only decides; the caller stores the frame. The one that triggers the key
		// belongs to the attack as well and is kept with the others.
		if (act == ZELK_VOX_GATHER || act == ZELK_VOX_KEY)
			zelk_vox_keep(&v, pcm);
		if (act == ZELK_VOX_KEY) {
			// Five voice frames have been kept by now, so a count of 3 also shows that the quiet
			// frame discarded the first two.
			EXPECT_EQ(v.held, 3) << "the attack's frames wait to go out after the key";
			EXPECT_EQ(v.attack_pcm[2][0], 7);
			// Called once the attack's frames have been dealt with, so that the fresh attack in
			// the last step doesn't add to these three.
			zelk_vox_keyed(&v);
		}
		EXPECT_LE(v.held, 3) << "frame " << i;
		i++;
	}
}

} // namespace
