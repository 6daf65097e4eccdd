/* Channel lifecycle of the real module: unique names, the table and its
 * limit, prompt hangups while the worker waits, and the final TalkerStop of
 * a keyed channel. */
#include <gtest/gtest.h>

#include <ctype.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/channel.h"
#include "asterisk/astobj2.h"
#include "asterisk/causes.h"
#include "asterisk/format_cache.h"
#include "asterisk/format_cap.h"
#include "asterisk/frame.h"
}
#include "driver_fixture.h"

namespace {

class Channel : public DriverTest {};

// The prefix counts only where it starts a line, so a name quoted in the middle of one adds
// nothing. The argument sets the scope: "ZELK/" counts the channels of every section, "ZELK/net1-"
// those of one section, and a full channel name that channel alone.
int count_listed(const char *section_prefix)
{
	char *text = pbxhost_command("zelk show");
	int n = 0;
	// Each search resumes one byte past the last hit. The test for the start of the text comes
	// first because at[-1] would lie before the buffer there.
	for (const char *at = text; (at = strstr(at, section_prefix)); at++)
		n += at == text || at[-1] == '\n';
	free(text);
	return n;
}

/* "ZELK/<section>-<8 hex digits>" */
bool named_for(const char *name, const char *section)
{
	std::string head = std::string("ZELK/") + section + "-";
	// The length check pins the suffix to eight characters: for net1 the head "ZELK/net1-" has 10,
	// so the whole name must have 18.
	if (strncmp(name, head.c_str(), head.size()) != 0 || strlen(name) != head.size() + 8)
		return false;
	// Digits must be lower case. The casts keep the ctype calls defined for characters with a
	// negative value.
	for (const char *c = name + head.size(); *c; c++)
		if (!isxdigit((unsigned char)*c) || isupper((unsigned char)*c))
			return false;
	return true;
}

TEST_F(Channel, EachCallHasItsOwnNameAndEveryChannelIsListed)
{
	ASSERT_EQ(start_net1(), 0);
	std::vector<struct pbxhost_chan *> chans;
	std::vector<std::string> names;
	for (int i = 0; i < 17; i++) {
		// Nine calls dial net1 and eight dial NET1, yet each name must carry the lower-case
		// spelling.
		struct pbxhost_chan *c = pbxhost_call(i % 2 ? "ZELK/NET1" : "ZELK/net1", PBXHOST_MANUAL);
		ASSERT_NE(c, nullptr) << "channel " << i + 1;
		EXPECT_TRUE(named_for(pbxhost_chan_name(c), "net1")) << pbxhost_chan_name(c);
		chans.push_back(c);
		names.push_back(pbxhost_chan_name(c));
	}
	// A copy is sorted, because names[i] must go on matching chans[i] for the single-channel steps
	// below.
	std::vector<std::string> unique = names;
	std::sort(unique.begin(), unique.end());
	EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << "no two calls share a name";
	refl_match auth_ok = live_match(NET1_LOGIN, 0, REFL_CONN, REFL_EV_AUTH_OK);
	// The logins complete in the background, so their count is polled every 100 ms, for at most 20
	// s.
	for (int waited = 0; refl_count(env.refl, &auth_ok, 0) < 17 && waited < 200; waited++)
		usleep(100000);
	EXPECT_EQ(count_listed("ZELK/net1-"), 17) << "no channel runs unlisted";
	std::string core = live_cmd("core show channels");
	for (const std::string &n : names)
		EXPECT_NE(core.find(n), std::string::npos) << n << " in core show channels";

	/* One channel of the section is reached by its name, and hung up alone. */
	EXPECT_EQ(live_cmd("host indicate " + names[3] + " key"), "Indicated key on " + names[3] + ": 0\n");
	// The log line is awaited before the count. A total of one then shows that the key reached
	// none of the other 16 channels of the section.
	EXPECT_TRUE(pbxhost_log_wait((names[3] + ": TX TalkerStart").c_str(), 2000));
	EXPECT_EQ(live_log_count(": TX TalkerStart"), 1);
	pbxhost_hangup(chans[3]);
	// The channel is already hung up, so it leaves the vector before the loop below hangs up the
	// rest.
	chans.erase(chans.begin() + 3);
	EXPECT_EQ(count_listed("ZELK/net1-"), 16);
	EXPECT_EQ(count_listed(names[3].c_str()), 0);

	for (struct pbxhost_chan *ch : chans)
		pbxhost_hangup(ch);
	EXPECT_EQ(count_listed("ZELK/"), 0);
}

TEST_F(Channel, RequestBeyondTheLimitIsRefusedWithACause)
{
	ASSERT_EQ(start_net1(), 0);
	std::string conf = live_conf_text(&env, net1());
	// The key goes in straight after the first line of the text, so it belongs to the section
	// whose header stands there.
	conf.insert(conf.find('\n') + 1, "max_channels = 2\n");
	ASSERT_EQ(live_write_file(&env, "zelk.conf", conf.data(), conf.size()), 0);

	struct pbxhost_chan *a = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
	struct pbxhost_chan *b = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	int cause = 0;
	EXPECT_EQ(pbxhost_call_cause("ZELK/net1", PBXHOST_MANUAL, &cause), nullptr) << "a third is refused";
	EXPECT_EQ(cause, AST_CAUSE_CONGESTION);
	EXPECT_EQ(live_log_count(": refused: 2 channels are open, max_channels in [general] allows no more"), 1);
	EXPECT_EQ(count_listed("ZELK/net1-"), 2);
	// This gives a link wrongly started for the refused request time to log in. Without the pause
	// a count of 2 could merely mean that it was too early.
	usleep(300000);
	refl_match auth_ok = live_match(NET1_LOGIN, 0, REFL_CONN, REFL_EV_AUTH_OK);
	EXPECT_EQ(refl_count(env.refl, &auth_ok, 0), 2u) << "the refused one never linked";

	pbxhost_hangup(a);
	struct pbxhost_chan *c = pbxhost_call_cause("ZELK/net1", PBXHOST_MANUAL, &cause);
	EXPECT_NE(c, nullptr) << "a hang-up makes room";
	pbxhost_hangup(b);
	pbxhost_hangup(c);
}

/* The milliseconds a hang-up took. The waits it must not sit out last 10 s:
 * half that tells them apart on a loaded machine. */
int64_t timed_hangup(struct pbxhost_chan *c)
{
	// The time covers the hang-up call itself, so whatever that call waits for shows up in the
	// result.
	int64_t t0 = live_mono_ms();
	pbxhost_hangup(c);
	return live_mono_ms() - t0;
}

TEST_F(Channel, HangupDuringAHandshakeWaitIsPrompt)
{
	refl_settings s = live_reflector_settings();
	s.faults.silent_after_accept = 1;
	ASSERT_EQ(start_net1(&s), 0);
	struct pbxhost_chan *c = pbxhost_call("ZELK/net1", PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);
	refl_match proto_ver = live_match(NULL, REFL_RX, REFL_TCP, ZELK_MSG_PROTO_VER);
	ASSERT_EQ(refl_wait_event(env.refl, &proto_ver, 0, 5000, NULL), 0);
	usleep(200000);
	EXPECT_LT(timed_hangup(c), 5000) << "the shut-down socket must end the 10 s wait";
}

/* A listening socket whose backlog is full: new connections stay pending. */
int full_listener(uint16_t *port, std::vector<int> *fillers)
{
	// Returns the listening socket, or -1 when no connection could be kept pending. The port is
	// left at 0 in the bind, so the kernel picks one and getsockname reads it back. The caller
	// closes both the socket and the fillers, which must stay open meanwhile because they occupy
	// the queue.
	int l = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	if (bind(l, (struct sockaddr *)&a, sizeof(a)) < 0 || listen(l, 0) < 0 ||
			getsockname(l, (struct sockaddr *)&a, &len) < 0)
		return -1;
	*port = ntohs(a.sin_port);
	/* Fill the queue until a connection no longer completes at once. */
	for (int i = 0; i < 8; i++) {
		// A non-blocking connect returns at once even when the handshake cannot finish, so poll
		// can tell the two cases apart. No event within 300 ms means the connection is still
		// pending and the queue is full; otherwise another filler is tried, up to eight.
		int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
		fillers->push_back(c);
		if (connect(c, (struct sockaddr *)&a, sizeof(a)) == 0)
			continue;
		struct pollfd p = { c, POLLOUT, 0 };
		if (poll(&p, 1, 300) == 0)
			return l;
	}
	return -1;
}

TEST_F(Channel, HangupDuringAConnectWaitIsPrompt)
{
	uint16_t port = 0;
	std::vector<int> fillers;
	int l = full_listener(&port, &fillers);
	ASSERT_GE(l, 0) << "no connection stays pending here";
	std::string conf = "[slow]\nhost = 127.0.0.1\nport = " + std::to_string(port) + "\nlogin = n\ntg = 1\n";
	ASSERT_EQ(start_net1(), 0);
	ASSERT_EQ(live_write_conf(&env, net1() + conf), 0);
	struct pbxhost_chan *c = pbxhost_call("ZELK/slow", PBXHOST_MANUAL);
	ASSERT_NE(c, nullptr);
	usleep(500000);
	EXPECT_LT(timed_hangup(c), 5000) << "the shut-down socket must end the 10 s connect wait";
	EXPECT_FALSE(live_log_has("connect timeout"));
	for (int fd : fillers)
		close(fd);
	close(l);
}

TEST_F(Channel, AnsweredOnceThenHangupWhileKeyedSendsOneTalkerStop)
{
	ASSERT_EQ(start_net1(), 0);
	struct pbxhost_chan *c = live_call_linked(&env, "ZELK/net1/91", NET1_LOGIN, NET1_TG, 15000);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(pbxhost_chan_answered(c), 1);
	EXPECT_EQ(pbxhost_chan_state(c), AST_STATE_UP);
	struct ast_channel *ast = pbxhost_chan_ast(c);
	EXPECT_EQ(ast_channel_tech(ast)->call(ast, "net1", 0), -1) << "a second call is refused";
	EXPECT_TRUE(live_log_has(
			("zelk_call on " + std::string(pbxhost_chan_name(c)) + ": neither down nor reserved").c_str()));
	pbxhost_indicate(c, AST_CONTROL_RADIO_KEY);
	refl_match start = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_START);
	ASSERT_EQ(refl_wait_event(env.refl, &start, 0, 2000, NULL), 0);

	EXPECT_LT(timed_hangup(c), 5000);
	refl_match stop = live_match(NET1_LOGIN, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_STOP);
	EXPECT_EQ(refl_wait_event(env.refl, &stop, 0, 10000, NULL), 0);
	usleep(300000);
	EXPECT_EQ(refl_count(env.refl, &stop, 0), 1u) << "and no second one";
}

/* A refused request tells the dial plan why, through the cause. */
TEST_F(Channel, RefusedRequestsCarryTheirCause)
{
	ASSERT_EQ(start_net1(), 0);
	// Starting from -1 makes the 0 expected below prove that the request wrote the cause. The
	// channel stays open to the end: it supplies the technology and is the one channel still
	// listed after the refusals.
	int cause = -1;
	struct pbxhost_chan *c = pbxhost_call_cause("ZELK/net1/4294967295", PBXHOST_MANUAL, &cause);
	ASSERT_NE(c, nullptr) << "the largest talk group is a talk group";
	EXPECT_EQ(cause, 0);
	const struct ast_channel_tech *tech = ast_channel_tech(pbxhost_chan_ast(c));

	struct ast_format_cap *ulaw = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	ast_format_cap_append(ulaw, ast_format_ulaw, 0);
	// Calling the requester directly lets the test choose the formats. With ulaw the format is
	// refused although the section is valid; with slin the request gets as far as the empty
	// section name.
	EXPECT_EQ(tech->requester("ZELK", ulaw, NULL, NULL, "net1", &cause), nullptr);
	EXPECT_EQ(cause, AST_CAUSE_BEARERCAPABILITY_NOTAVAIL);
	EXPECT_TRUE(live_log_has("ZELK requested with unsupported format(s): '(ulaw)'"));
	ao2_cleanup(ulaw);

	struct ast_format_cap *slin = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	ast_format_cap_append(slin, ast_format_slin, 0);
	EXPECT_EQ(tech->requester("ZELK", slin, NULL, NULL, "", &cause), nullptr);
	EXPECT_EQ(cause, AST_CAUSE_INVALID_NUMBER_FORMAT);
	ao2_cleanup(slin);

	const std::string long_name(200, 'n');
	const struct {
		std::string dial;
		int cause;
		std::string line;
	} refusals[] = {
		{ "ZELK//91", AST_CAUSE_INVALID_NUMBER_FORMAT, "ZELK requires a section name: ZELK/<section>[/<tg>]" },
		{ "ZELK/net1/4294967296", AST_CAUSE_INVALID_NUMBER_FORMAT,
				"ZELK/net1: TG must be a number from 1 to 4294967295, not '4294967296'" },
		{ "ZELK/net1/-91", AST_CAUSE_INVALID_NUMBER_FORMAT,
				"ZELK/net1: TG must be a number from 1 to 4294967295, not '-91'" },
		{ "ZELK/" + long_name + "/91", AST_CAUSE_INVALID_NUMBER_FORMAT,
				"ZELK: section name '" + long_name.substr(0, 40) +
						"...' (200 characters) refused: longer than 79 characters" },
		{ "ZELK/none", AST_CAUSE_NO_ROUTE_DESTINATION, "ZELK: no [none] section in zelk.conf" },
	};
	for (const auto &r : refusals) {
		// The reset keeps the cause of the previous row from passing for this one, since several
		// rows expect the same value.
		cause = -1;
		EXPECT_EQ(pbxhost_call_cause(r.dial.c_str(), PBXHOST_MANUAL, &cause), nullptr) << r.dial;
		EXPECT_EQ(cause, r.cause) << r.dial;
		EXPECT_TRUE(live_log_has(r.line.c_str())) << r.line;
	}
	EXPECT_EQ(count_listed("ZELK/"), 1) << "no refused request leaves a link behind";
	std::string conf = net1();
	// A 6 is put in front of the port's digits, so a five-digit port such as 40000 becomes 640000,
	// beyond 65535.
	conf.replace(conf.find("port = "), 7, "port = 6");
	ASSERT_EQ(live_write_conf(&env, conf), 0);
	EXPECT_EQ(pbxhost_call_cause("ZELK/net1", PBXHOST_MANUAL, &cause), nullptr) << "port P + 65536";
	EXPECT_EQ(cause, AST_CAUSE_NO_ROUTE_DESTINATION);
	EXPECT_EQ(live_log_count("is not a port number from 1 to 65535"), 1);
	pbxhost_hangup(c);
}

} // namespace
