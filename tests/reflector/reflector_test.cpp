/* The test reflector against a minimal node built from the protocol unit,
 * over real loopback sockets. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "codec.h"
#include "protocol.h"
#include "reflector.h"
#include "test_client.h"

namespace {

// The logins and passwords the tests below use. start() passes the number of entries as a literal
// 3, which has to change together with this table.
const refl_user USERS[] = {
	{ "alpha", "secret-a" },
	{ "bravo", "secret-b" },
	{ "charlie", "secret-c" },
};

// Gives each test its own reflector and up to three nodes. A test calls start() first, since the
// settings differ from test to test, and then opens the clients it needs.
struct ReflectorTest : ::testing::Test {
	refl_server *r = nullptr;
	// TearDown closes all three whether or not the test opened them, and several tests close one
	// midway and open it again.
	test_client a{ -1, -1, 0, 0, {} }, b{ -1, -1, 0, 0, {} }, c{ -1, -1, 0, 0, {} };

	void start(const refl_faults *faults = nullptr, int heartbeat_ms = 0, int idle_ms = 0)
	{
		refl_settings s;
		// Zeroing first means that a setting or fault not named below is off or 0, including the
		// port, which lets the system choose a free one.
		memset(&s, 0, sizeof s);
		s.users = USERS;
		s.user_count = 3;
		s.heartbeat_ms = heartbeat_ms;
		s.idle_timeout_ms = idle_ms;
		if (faults)
			s.faults = *faults;
		r = refl_start(&s);
		ASSERT_NE(r, nullptr) << "the reflector must bind a free loopback port";
		ASSERT_NE(refl_port(r), 0) << "port 0 must be replaced by the bound port";
	}
	void TearDown() override
	{
		// The nodes leave before the server stops. GoogleTest runs this after a failed ASSERT too,
		// so the tests need no cleanup of their own for these.
		client_close(&a);
		client_close(&b);
		client_close(&c);
		refl_stop(r);
	}
	std::vector<refl_event> events(const refl_match *m)
	{
		// The reflector keeps logging while this runs, so the count can be out of date by the
		// second call. That call is given the room there is, and the resize keeps just what it
		// filled in.
		std::vector<refl_event> out(refl_count(r, m, 0));
		out.resize(refl_events(r, m, 0, out.data(), out.size()));
		return out;
	}
};

TEST_F(ReflectorTest, HandshakeAssignsAnIdAndRecordsTheNodesState)
{
	start();
	// The handshake is done by hand here instead of with client_join, so that each message can be
	// checked.
	ASSERT_TRUE(client_open(&a, refl_port(r)));
	zelk_buf buf = {};
	zelk_build_proto_ver(&buf, 2, 0);
	client_send(&a, ZELK_MSG_PROTO_VER, buf.data, buf.len);
	test_msg m;
	ASSERT_TRUE(client_recv(&a, &m, 5000));
	ASSERT_EQ(m.type, ZELK_MSG_AUTH_CHALLENGE);
	// 64 bytes is more than the 20 expected, so a longer challenge would show as a wrong size. The
	// digest is 20 bytes because that is the length of a SHA-1 result.
	uint8_t challenge[64], digest[20];
	size_t challenge_size = 0;
	ASSERT_TRUE(zelk_parse_auth_challenge(
			m.payload.data(), m.payload.size(), challenge, sizeof challenge, &challenge_size));
	EXPECT_EQ(challenge_size, 20u) << "the challenge is 20 random bytes";

	// The password is the HMAC key and the challenge the message, so the password itself never
	// crosses the connection.
	zelk_hmac_sha1("secret-b", challenge, challenge_size, digest);
	zelk_build_auth_response(&buf, "bravo", digest, sizeof digest);
	client_send(&a, ZELK_MSG_AUTH_RESPONSE, buf.data, buf.len);
	ASSERT_TRUE(client_recv(&a, &m, 5000));
	EXPECT_EQ(m.type, ZELK_MSG_AUTH_OK);
	ASSERT_TRUE(client_recv(&a, &m, 5000));
	ASSERT_EQ(m.type, ZELK_MSG_SERVER_INFO);
	uint16_t id = 0;
	ASSERT_TRUE(zelk_parse_server_info(m.payload.data(), m.payload.size(), &id));
	EXPECT_NE(id, 0);

	// From here on the node sends without waiting for answers. TCP keeps the order, which the
	// comparison at the end of the test relies on.
	zelk_build_node_info(&buf, "{\"callsign\":\"XA9TST\"}");
	client_send(&a, ZELK_MSG_NODE_INFO, buf.data, buf.len);
	zelk_build_select_tg(&buf, 24016);
	client_send(&a, ZELK_MSG_SELECT_TG, buf.data, buf.len);
	const uint32_t monitor[] = { 9, 24016 };
	zelk_build_tg_monitor(&buf, monitor, 2);
	client_send(&a, ZELK_MSG_TG_MONITOR, buf.data, buf.len);
	zelk_build_talker_start(&buf, 24016, "XA9TST");
	client_send(&a, ZELK_MSG_TALKER_START, buf.data, buf.len);
	zelk_buf_free(&buf);

	ASSERT_EQ(refl_wait_client(r, "bravo", REFL_WAIT_TG, 24016, 5000), 0);
	// The fields are login, connection, direction, channel and type; a null or 0 leaves that field
	// open. TalkerStart was sent last, so once it is logged the messages before it have been
	// received as well and the snapshot below can be checked.
	refl_match talker = { "bravo", 0, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_START };
	ASSERT_EQ(refl_wait_event(r, &talker, 0, 5000, nullptr), 0);
	refl_client info;
	ASSERT_TRUE(refl_client_get(r, "bravo", &info));
	EXPECT_EQ(info.client_id, id) << "the snapshot carries the id that ServerInfo gave";
	EXPECT_EQ(info.tg, 24016u);
	ASSERT_EQ(info.monitored_count, 2u);
	EXPECT_EQ(info.monitored[0], 9u);
	EXPECT_TRUE(info.talking);
	EXPECT_STREQ(info.callsign, "XA9TST");
	char text[128];
	ASSERT_TRUE(refl_node_info(r, "bravo", text, sizeof text));
	EXPECT_STREQ(text, "{\"callsign\":\"XA9TST\"}");

	// No login and no direction are set, so this takes both sides of the conversation, and the
	// connection number keeps out everything else.
	refl_match tcp = { nullptr, info.conn, 0, REFL_TCP, 0 };
	std::vector<uint16_t> order;
	for (const refl_event &ev : events(&tcp))
		order.push_back(ev.type);
	const std::vector<uint16_t> expected = { ZELK_MSG_PROTO_VER, ZELK_MSG_AUTH_CHALLENGE, ZELK_MSG_AUTH_RESPONSE,
		ZELK_MSG_AUTH_OK, ZELK_MSG_SERVER_INFO, ZELK_MSG_NODE_INFO, ZELK_MSG_SELECT_TG, ZELK_MSG_TG_MONITOR,
		ZELK_MSG_TALKER_START };
	EXPECT_EQ(order, expected) << "the log holds every message of the connection in order";
}

TEST_F(ReflectorTest, RefusedLoginGetsErrorAndTheConnectionCloses)
{
	start();
	// An unknown login with a password that is good for another user, a known login with a wrong
	// password, and a known login with an empty one.
	struct {
		const char *login;
		const char *password;
	} cases[] = { { "mallory", "secret-a" }, { "alpha", "wrong" }, { "alpha", "" } };
	for (const auto &tc : cases) {
		SCOPED_TRACE(std::string(tc.login) + "/" + tc.password);
		ASSERT_TRUE(client_open(&a, refl_port(r)));
		std::string reason;
		EXPECT_EQ(client_login(&a, tc.login, tc.password, &reason), ZELK_MSG_ERROR);
		EXPECT_EQ(reason, "authentication failed") << "one reason for both, so logins cannot be probed";
		EXPECT_TRUE(client_wait_closed(&a, 5000)) << "the server hangs up after the Error";
		// This wait is meant to run out, so it is kept at 50 ms.
		EXPECT_NE(refl_wait_client(r, tc.login, REFL_WAIT_CONNECTED, 0, 50), 0);
		client_close(&a);
	}
	// The login is left open, so the refusal of the unknown mallory is counted along with the two
	// of alpha: one for each case.
	refl_match refused = { nullptr, 0, 0, REFL_CONN, REFL_EV_AUTH_FAIL };
	EXPECT_EQ(refl_count(r, &refused, 0), 3u);
}

TEST_F(ReflectorTest, RelaysAudioToOthersOnTheSameTalkGroupOnly)
{
	start();
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	ASSERT_TRUE(client_join(&b, refl_port(r), "bravo", "secret-b", 9));
	ASSERT_TRUE(client_join(&c, refl_port(r), "charlie", "secret-c", 10));
	// The joins return before the reflector has necessarily seen each node's datagram and
	// SelectTG. Without these waits the first audio packet could be sent while a receiver's
	// address or group is still unknown, and would be missed.
	for (const char *login : { "alpha", "bravo", "charlie" })
		ASSERT_EQ(refl_wait_client(r, login, REFL_WAIT_UDP, 0, 5000), 0) << login;
	ASSERT_EQ(refl_wait_client(r, "bravo", REFL_WAIT_TG, 9, 5000), 0);
	ASSERT_EQ(refl_wait_client(r, "charlie", REFL_WAIT_TG, 10, 5000), 0);
	ASSERT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_TG, 9, 5000), 0);

	const uint8_t packet[] = { 0xde, 0xad, 0xbe };
	a.udp_seq = 500; /* the sender's numbering is its own */
	client_send_audio(&a, packet, sizeof packet);
	client_send_audio(&a, packet, sizeof packet);

	std::vector<uint8_t> d;
	// alpha sends 500 and 501, bravo must see 0 and 1: the numbers count what the server sent to
	// this receiver.
	for (uint16_t want_seq : { 0, 1 }) {
		ASSERT_TRUE(client_recv_datagram(&b, &d, 5000)) << "bravo shares talk group 9 with alpha";
		const uint8_t *got;
		size_t size;
		ASSERT_TRUE(zelk_parse_udp_audio(d.data(), d.size(), &got, &size));
		ASSERT_EQ(size, sizeof packet);
		EXPECT_EQ(memcmp(got, packet, size), 0);
		// The header fields are 16-bit and big-endian: type in bytes 0 and 1, client_id in 2 and
		// 3, sequence number in 4 and 5, size in 6 and 7.
		EXPECT_EQ((d[2] << 8 | d[3]), a.client_id) << "the sender's client_id is kept";
		EXPECT_EQ((d[4] << 8 | d[5]), want_seq) << "the server numbers per receiver";
	}
	// Nothing arriving can only be shown by waiting. The first check waits 300 ms; by then an echo
	// to alpha would have arrived too, so 50 ms is enough for the second.
	EXPECT_FALSE(client_recv_datagram(&c, &d, 300)) << "charlie is on talk group 10";
	EXPECT_FALSE(client_recv_datagram(&a, &d, 50)) << "no echo to the sender";

	/* Datagrams that do not belong to a known client at its address. */
	test_client stranger{ -1, -1, 0, 0, {} };
	// The stranger opens its sockets but never logs in, so no client_id belongs to its address.
	ASSERT_TRUE(client_open(&stranger, refl_port(r)));
	stranger.client_id = a.client_id; /* alpha's id from another address */
	client_send_audio(&stranger, packet, sizeof packet);
	stranger.client_id = 999;
	client_send_audio(&stranger, packet, sizeof packet);
	refl_match drops = { nullptr, 0, 0, REFL_CONN, REFL_EV_UDP_DROP };
	refl_event ev;
	ASSERT_EQ(refl_wait_event(r, &drops, 0, 5000, &ev), 0);
	EXPECT_STREQ(ev.text, "foreign address");
	// Starting one past the first drop keeps the search from finding the same event again.
	ASSERT_EQ(refl_wait_event(r, &drops, ev.index + 1, 5000, &ev), 0);
	EXPECT_STREQ(ev.text, "unknown client_id 999");
	EXPECT_FALSE(client_recv_datagram(&b, &d, 300)) << "dropped datagrams are not relayed";
	client_close(&stranger);
}

/* The next TalkerStart or TalkerStop within timeout_ms, Heartbeats skipped;
 * false when none came. */
static bool recv_talker(test_client *c, test_msg *m, int timeout_ms)
{
	// The timeout applies to each message and starts again after a skipped one, so Heartbeats that
	// arrive closer together than timeout_ms lengthen the wait.
	while (client_recv(c, m, timeout_ms))
		if (m->type == ZELK_MSG_TALKER_START || m->type == ZELK_MSG_TALKER_STOP)
			return true;
	return false;
}

TEST_F(ReflectorTest, RelaysTalkerMessagesToThoseOnOrMonitoringTheGroup)
{
	start();
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	ASSERT_TRUE(client_join(&b, refl_port(r), "bravo", "secret-b", 9));
	ASSERT_TRUE(client_join(&c, refl_port(r), "charlie", "secret-c", 10));
	zelk_buf msg = {};
	// charlie has selected group 10 and just monitors 9, so what it hears of group 9 below comes
	// from monitoring alone.
	const uint32_t monitored[] = { 9 };
	zelk_build_tg_monitor(&msg, monitored, 1);
	client_send(&c, ZELK_MSG_TG_MONITOR, msg.data, msg.len);
	zelk_buf_free(&msg);
	for (const char *login : { "alpha", "bravo" })
		ASSERT_EQ(refl_wait_client(r, login, REFL_WAIT_TG, 9, 5000), 0) << login;
	ASSERT_EQ(refl_wait_client(r, "charlie", REFL_WAIT_TG, 10, 5000), 0);
	// The waits on a client cover the selected group but not the monitored ones, so the logged
	// arrival of TgMonitor stands in for it.
	refl_match monitor = { "charlie", 0, REFL_RX, REFL_TCP, ZELK_MSG_TG_MONITOR };
	ASSERT_EQ(refl_wait_event(r, &monitor, 0, 5000, NULL), 0);

	// The third message goes to a group nobody has selected or monitors. It is sent last, so if it
	// were relayed it would turn up after the two that are expected.
	const struct {
		uint16_t type;
		uint32_t tg;
	} sent[] = { { ZELK_MSG_TALKER_START, 9 }, { ZELK_MSG_TALKER_STOP, 9 }, { ZELK_MSG_TALKER_START, 11 } };
	for (const auto &t : sent) {
		if (t.type == ZELK_MSG_TALKER_START)
			zelk_build_talker_start(&msg, t.tg, "ALPHA");
		else
			zelk_build_talker_stop(&msg, t.tg, "ALPHA");
		client_send(&a, t.type, msg.data, msg.len);
		zelk_buf_free(&msg);
	}
	// Each listener has its own connection, so the order of start and stop is checked for each of
	// them separately.
	for (test_client *listener : { &b, &c }) {
		for (uint16_t type : { ZELK_MSG_TALKER_START, ZELK_MSG_TALKER_STOP }) {
			test_msg m;
			ASSERT_TRUE(recv_talker(listener, &m, 5000));
			uint32_t tg = 0;
			char callsign[32];
			EXPECT_EQ(m.type, type);
			ASSERT_TRUE(zelk_parse_talker_msg(
					m.payload.data(), m.payload.size(), &tg, callsign, sizeof callsign));
			EXPECT_EQ(tg, 9u);
			EXPECT_STREQ(callsign, "ALPHA");
		}
	}
	// The first wait is the long one; the other two run after it, when a stray message would
	// already be there.
	test_msg m;
	EXPECT_FALSE(recv_talker(&b, &m, 300)) << "talk group 11 has no listener";
	EXPECT_FALSE(recv_talker(&c, &m, 50)) << "talk group 11 has no listener";
	EXPECT_FALSE(recv_talker(&a, &m, 50)) << "no echo to the talker";
}

TEST_F(ReflectorTest, MessagesSentJustBeforeAHangUpAreStillRecorded)
{
	start();
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	ASSERT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_TG, 9, 5000), 0);
	zelk_buf buf = {};
	zelk_build_talker_stop(&buf, 9, "XA9TST");
	client_send(&a, ZELK_MSG_TALKER_STOP, buf.data, buf.len);
	zelk_buf_free(&buf);
	client_close(&a); /* the stop and the FIN can arrive in one read */
	// The client is gone by now, so the event log is the place where the message can still be
	// found.
	refl_match stop = { "alpha", 0, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_STOP };
	refl_event ev;
	ASSERT_EQ(refl_wait_event(r, &stop, 0, 5000, &ev), 0);
	EXPECT_STREQ(ev.text, "XA9TST");
	EXPECT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_GONE, 0, 5000), 0);
}

/* What a node sees of the handshake: the types it receives after ProtoVer
 * (answering AuthChallenge), until ServerInfo, a hang-up or 1.5 s of quiet. */
struct observed {
	std::vector<uint16_t> types;
	// Stays 0 when no ServerInfo came, which is what the cases with a fault before it expect.
	size_t server_info_size = 0;
	// Looked at only when the messages run out; after a ServerInfo it stays false whatever the
	// server does next.
	bool closed = false;
};

static observed observe_handshake(test_client *c, const char *login, const char *password)
{
	observed o;
	zelk_buf buf = {};
	zelk_build_proto_ver(&buf, 2, 0);
	client_send(c, ZELK_MSG_PROTO_VER, buf.data, buf.len);
	for (;;) {
		test_msg m;
		// A failed receive means either 1.5 s of quiet or a hang-up. Asking for the closed state
		// with no further wait tells the two apart.
		if (!client_recv(c, &m, 1500)) {
			o.closed = client_wait_closed(c, 0);
			break;
		}
		o.types.push_back(m.type);
		if (m.type == ZELK_MSG_SERVER_INFO) {
			o.server_info_size = m.payload.size();
			break;
		}
		uint8_t challenge[64], digest[20];
		size_t n;
		// Any other type, such as an Error, a Heartbeat or an unknown one, is just recorded and
		// the loop goes on, so a fault cannot end the observation early.
		if (m.type == ZELK_MSG_AUTH_CHALLENGE &&
				zelk_parse_auth_challenge(
						m.payload.data(), m.payload.size(), challenge, sizeof challenge, &n)) {
			zelk_hmac_sha1(password, challenge, n, digest);
			zelk_build_auth_response(&buf, login, digest, sizeof digest);
			client_send(c, ZELK_MSG_AUTH_RESPONSE, buf.data, buf.len);
		}
	}
	zelk_buf_free(&buf);
	return o;
}

TEST_F(ReflectorTest, HandshakeFaultsShowAsTheNodeSeesThem)
{
	// The length of 3 covers the two type bytes, 0x03e7 or 999, and one byte of payload. Being
	// static, the array can be named inside a lambda without a capture, and only a lambda without
	// captures converts to the function pointer that the helper below takes.
	static const uint8_t unknown_frame[] = { 0, 0, 0, 3, 0x03, 0xe7, 0x55 }; /* type 999, one byte */
	struct fault_case {
		const char *name;
		refl_faults f;
		// The types in the order received. A plain login gives 10, 12 and 100, that is
		// AuthChallenge, AuthOk and ServerInfo; the node's own AuthResponse is not in the list.
		std::vector<uint16_t> types;
		size_t server_info_size;
		bool closed;
	};
	// Each case starts from all zeros and sets just its own fault.
	auto faults = [](void (*set)(refl_faults *)) {
		refl_faults f;
		memset(&f, 0, sizeof f);
		set(&f);
		return f;
	};
	// The trickle case has to look the same as the one without faults: the bytes come slowly, but
	// they are the same bytes. The two silent cases end by running into the 1.5 s of quiet with
	// the connection still open.
	const fault_case cases[] = {
		{ "none", faults([](refl_faults *) {}), { 10, 12, 100 }, 4, false },
		{ "trickle", faults([](refl_faults *f) { f->trickle_ms = 1; }), { 10, 12, 100 }, 4, false },
		{ "silent after accept", faults([](refl_faults *f) { f->silent_after_accept = 1; }), {}, 0, false },
		{ "Error on ProtoVer", faults([](refl_faults *f) { f->error_on_proto_ver = 1; }), { 13 }, 0, true },
		{ "Heartbeat before ServerInfo", faults([](refl_faults *f) { f->heartbeat_before_server_info = 1; }),
				{ 10, 12, 1, 100 }, 4, false },
		{ "short ServerInfo", faults([](refl_faults *f) { f->short_server_info = 1; }), { 10, 12, 100 }, 3,
				false },
		{ "silent after AuthOk", faults([](refl_faults *f) { f->silent_after_auth_ok = 1; }), { 10, 12 }, 0,
				false },
		{ "close at ProtoVer", faults([](refl_faults *f) { f->close_at = REFL_STEP_PROTO_VER; }), {}, 0, true },
		{ "close after AuthOk", faults([](refl_faults *f) { f->close_at = REFL_STEP_AUTH_OK; }), { 10, 12 }, 0,
				true },
		{ "unknown type after AuthChallenge", faults([](refl_faults *f) {
			 // Injected after the challenge, so the unknown frame shows up between types 10 and 12
			 // and the login still completes around it.
			 f->inject_at = REFL_STEP_AUTH_CHALLENGE;
			 f->inject = unknown_frame;
			 f->inject_size = sizeof unknown_frame;
		 }),
				{ 10, 999, 12, 100 }, 4, false },
	};
	start();
	for (const fault_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		// Set before the node connects, since some faults act on the accept itself. The whole set
		// is replaced, so nothing of the previous case is left over.
		refl_set_faults(r, &tc.f);
		ASSERT_TRUE(client_open(&a, refl_port(r)));
		observed o = observe_handshake(&a, "alpha", "secret-a");
		EXPECT_EQ(o.types, tc.types);
		EXPECT_EQ(o.server_info_size, tc.server_info_size);
		EXPECT_EQ(o.closed, tc.closed);
		client_close(&a);
	}
}

TEST_F(ReflectorTest, HostileHandshakesSendTheChosenBytes)
{
	static const uint8_t garbage[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
	// The frame length counts the type (2 bytes), the challenge's length field (2) and the
	// challenge bytes present. A 65-byte challenge gives 69; a frame cut to 10 still states 20 but
	// has room for 6; a frame one over the limit holds the limit minus 3.
	struct hostile_case {
		const char *name;
		refl_faults f;
		uint32_t length;         /* the frame's length field */
		size_t stated;           /* the challenge's own length field */
		size_t present;          /* challenge bytes that follow it */
		bool node_takes_frame;   /* within the framing's limit */
		bool node_takes_payload; /* a 64-byte challenge buffer holds it */
	};
	auto faults = [](void (*set)(refl_faults *)) {
		refl_faults f;
		memset(&f, 0, sizeof f);
		set(&f);
		return f;
	};
	const hostile_case cases[] = {
		{ "65-byte challenge", faults([](refl_faults *f) { f->challenge_size = 65; }), 69, 65, 65, true,
				false },
		{ "64-byte challenge", faults([](refl_faults *f) { f->challenge_size = 64; }), 68, 64, 64, true, true },
		{ "truncated challenge", faults([](refl_faults *f) { f->challenge_frame_length = 10; }), 10, 20, 6,
				true, false },
		{ "oversized challenge frame",
				faults([](refl_faults *f) { f->challenge_frame_length = ZELK_TCP_MAX_LEN + 1; }),
				ZELK_TCP_MAX_LEN + 1, 20, ZELK_TCP_MAX_LEN - 3, false, false },
	};
	start();
	for (const hostile_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		refl_set_faults(r, &tc.f);
		ASSERT_TRUE(client_open(&a, refl_port(r)));
		zelk_buf buf = {};
		zelk_build_proto_ver(&buf, 2, 0);
		client_send(&a, ZELK_MSG_PROTO_VER, buf.data, buf.len);
		// Read as raw bytes, because the oversized frame is one the normal message parser refuses.
		// The 4 added bytes are the length field, which does not count itself.
		std::vector<uint8_t> frame = client_recv_bytes(&a, 4 + (size_t)tc.length, 10000);
		ASSERT_EQ(frame.size(), 4 + (size_t)tc.length);
		EXPECT_EQ((uint32_t)(frame[0] << 24 | frame[1] << 16 | frame[2] << 8 | frame[3]), tc.length);
		EXPECT_EQ(frame[4] << 8 | frame[5], ZELK_MSG_AUTH_CHALLENGE);
		EXPECT_EQ((size_t)(frame[6] << 8 | frame[7]), tc.stated);
		uint16_t type;
		const uint8_t *payload;
		size_t size;
		EXPECT_EQ(zelk_parse_tcp(frame.data(), frame.size(), &type, &payload, &size) != 0, tc.node_takes_frame);
		// More than the 65535 bytes a 16-bit length field can state, so the second parse below
		// fails only when bytes are missing, not for lack of room.
		uint8_t challenge[70000];
		size_t n = 0;
		if (tc.node_takes_frame) {
			// Parsed with a limit of 64, as a node with a 64-byte buffer would. The 65-byte
			// challenge fails here but passes the parse below, so its login is still tried; the
			// truncated one fails both.
			EXPECT_EQ(zelk_parse_auth_challenge(payload, size, challenge, 64, &n) != 0,
					tc.node_takes_payload);
			/* Where the bytes are all there, the server checks the digest
			 * over exactly those it sent. */
			if (zelk_parse_auth_challenge(payload, size, challenge, sizeof challenge, &n)) {
				EXPECT_EQ(n, tc.present);
				uint8_t digest[20];
				zelk_hmac_sha1("secret-a", challenge, n, digest);
				zelk_build_auth_response(&buf, "alpha", digest, sizeof digest);
				client_send(&a, ZELK_MSG_AUTH_RESPONSE, buf.data, buf.len);
				test_msg m;
				ASSERT_TRUE(client_recv(&a, &m, 5000));
				EXPECT_EQ(m.type, ZELK_MSG_AUTH_OK);
			}
		}
		zelk_buf_free(&buf);
		client_close(&a);
	}

	refl_faults f;
	memset(&f, 0, sizeof f);
	// The garbage goes out on accept and the client sends nothing first, so whatever arrives was
	// not an answer.
	f.inject_at = REFL_STEP_ACCEPT;
	f.inject = garbage;
	// One less than the array size, to leave out the terminating NUL of the string literal.
	f.inject_size = sizeof garbage - 1;
	refl_set_faults(r, &f);
	ASSERT_TRUE(client_open(&a, refl_port(r)));
	EXPECT_EQ(client_recv_bytes(&a, sizeof garbage - 1, 5000),
			std::vector<uint8_t>(garbage, garbage + sizeof garbage - 1))
			<< "garbage before login comes first, unasked";
}

/* Answers every Heartbeat as a node does, without waiting for the socket:
 * how many were answered before a send would have blocked, or -1 when
 * none ever would within timeout_ms. */
static int answer_until_blocked(test_client *c, int timeout_ms)
{
	// A whole Heartbeat frame: length 2, then the 16-bit type and no payload.
	static const uint8_t answer[] = { 0, 0, 0, 2, 0, ZELK_MSG_HEARTBEAT };
	int answered = 0;
	for (int waited = 0; waited < timeout_ms;) {
		test_msg m;
		if (!client_recv(c, &m, 10)) {
			// Only the waits that brought nothing count towards timeout_ms, so a steady stream of
			// messages does not use it up.
			waited += 10;
			continue;
		}
		if (m.type != ZELK_MSG_HEARTBEAT)
			continue;
		// MSG_DONTWAIT makes a full send buffer fail at once instead of blocking, and MSG_NOSIGNAL
		// turns a closed peer into an error instead of a SIGPIPE.
		ssize_t n = send(c->tcp, answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
		// A partial write counts as blocked too. The cast matters: compared with an unsigned size,
		// the -1 of a failed send would become a huge number and pass as success.
		if (n < (ssize_t)sizeof answer)
			return answered;
		answered++;
	}
	return -1;
}

TEST_F(ReflectorTest, HostileModesAfterTheLogin)
{
	refl_faults f;
	memset(&f, 0, sizeof f);
	f.close_at = REFL_STEP_SERVER_INFO;
	start(&f, 100);
	/* Closed right after each login, as often as the node comes back. */
	for (int attempt = 1; attempt <= 3; attempt++) {
		SCOPED_TRACE("attempt " + std::to_string(attempt));
		// The server closes only after ServerInfo, the last message of the handshake, so the join
		// still reports success and the hang-up is seen afterwards.
		ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9)) << "the login itself succeeds";
		EXPECT_TRUE(client_wait_closed(&a, 2000));
		client_close(&a);
	}

	/* Deaf after the login: Heartbeats keep coming at the interval, what
	 * the node sends is never read. */
	f.close_at = 0;
	f.deaf_at = REFL_STEP_SERVER_INFO;
	refl_set_faults(r, &f);
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	// The event marks the point from which the server stops reading. Its connection number and
	// index are both used for the count below.
	refl_match deaf = { "alpha", 0, 0, REFL_CONN, REFL_EV_DEAF };
	refl_event ev;
	ASSERT_EQ(refl_wait_event(r, &deaf, 0, 5000, &ev), 0);
	int beats = 0;
	test_msg m;
	// Ends after three Heartbeats or after a second without any message, so a server that has
	// stopped sending fails the check instead of hanging the test.
	while (beats < 3 && client_recv(&a, &m, 1000))
		beats += m.type == ZELK_MSG_HEARTBEAT;
	EXPECT_EQ(beats, 3) << "Heartbeats still go out";
	// Tied to this connection, because alpha also logged in three times before, and counted from
	// the deaf event on, because the login messages were still read.
	refl_match heard = { "alpha", ev.conn, REFL_RX, REFL_TCP, 0 };
	EXPECT_EQ(refl_count(r, &heard, ev.index), 0u) << "the SelectTG and answers sent after it are never read";
	client_close(&a);

	/* Deaf with a flood: a node answering each Heartbeat soon cannot send. */
	f.deaf_flood = 1;
	refl_set_faults(r, &f);
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	// The server reads nothing, so the answers pile up in the socket buffers until one no longer
	// fits. The flood of Heartbeats is what makes that happen within the time given.
	int answered = answer_until_blocked(&a, 10000);
	EXPECT_GT(answered, 0) << "the node's send buffer filled up";
	// With a timeout of 0 this asks for the state at this moment.
	EXPECT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_CONNECTED, 0, 0), 0) << "the link stays open";
	client_close(&a);
	EXPECT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_GONE, 0, 5000), 0) << "the server notices the node leave";
}

TEST_F(ReflectorTest, SendsHeartbeatsAndClosesASilentClient)
{
	// At 150 ms between Heartbeats and 1500 ms of allowed silence, about ten Heartbeats fit in
	// before a silent node is dropped.
	start(nullptr, 150, 1500);
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	ASSERT_TRUE(client_join(&b, refl_port(r), "bravo", "secret-b", 9));
	/* bravo answers every Heartbeat, alpha stays silent */
	int answered = 0;
	// Runs until alpha is gone, looking without waiting in each turn; the pause comes from bravo's
	// receive. The limit of 200 answers ends the loop if alpha is never dropped.
	while (refl_wait_client(r, "alpha", REFL_WAIT_GONE, 0, 0) != 0 && answered < 200) {
		test_msg m;
		if (client_recv(&b, &m, 150) && m.type == ZELK_MSG_HEARTBEAT) {
			client_send(&b, ZELK_MSG_HEARTBEAT, nullptr, 0);
			answered++;
		}
	}
	EXPECT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_GONE, 0, 5000), 0) << "alpha was silent past the idle timeout";
	EXPECT_TRUE(client_wait_closed(&a, 5000));
	EXPECT_EQ(refl_wait_client(r, "bravo", REFL_WAIT_CONNECTED, 0, 0), 0) << "bravo kept talking";

	refl_match sent = { "alpha", 0, REFL_TX, REFL_TCP, ZELK_MSG_HEARTBEAT };
	std::vector<refl_event> beats = events(&sent);
	// About ten are due; three is a low bar so that a slow machine does not fail the test.
	ASSERT_GE(beats.size(), 3u) << "one Heartbeat per 150 ms over the 1.5 s idle time";
	// The gaps may be up to a tenth shorter than set, 135 ms instead of 150, because the time
	// stamps jitter. There is no upper limit, as a busy machine can delay any of them.
	for (size_t i = 1; i < beats.size(); i++)
		EXPECT_GE(beats[i].time_us - beats[i - 1].time_us, 135000) << "Heartbeats come no faster than set";
	refl_match answers = { "bravo", 0, REFL_RX, REFL_TCP, ZELK_MSG_HEARTBEAT };
	/* bravo's last answer may still be on its way to the reflector */
	for (int waited = 0; refl_count(r, &answers, 0) < (size_t)answered && waited < 3000; waited += 20)
		usleep(20000);
	// Checked for equality after the wait, so an answer counted twice would show as well as a lost
	// one.
	EXPECT_EQ(refl_count(r, &answers, 0), (size_t)answered);
}

TEST_F(ReflectorTest, InjectionsArriveExactlyAsChosen)
{
	start();
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	ASSERT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_UDP, 0, 5000), 0);
	// The highest sequence number with an empty packet, a step back to 0, the same number twice,
	// and sizes on both sides of 512. The reflector has to send each as given and not correct or
	// refuse it.
	struct {
		uint16_t seq;
		size_t size;
	} audio[] = { { 65535, 0 }, { 0, 512 }, { 0, 513 }, { 7, 3 } };
	for (const auto &tc : audio) {
		SCOPED_TRACE("seq " + std::to_string(tc.seq) + " size " + std::to_string(tc.size));
		std::vector<uint8_t> packet(tc.size, 0x5a);
		ASSERT_EQ(refl_inject_audio(r, "alpha", tc.seq, packet.data(), packet.size()), 0);
		std::vector<uint8_t> d;
		ASSERT_TRUE(client_recv_datagram(&a, &d, 5000));
		// The 8 bytes are the header in front of the audio, which is there even when the packet is
		// empty.
		ASSERT_EQ(d.size(), 8 + tc.size);
		EXPECT_EQ(d[0] << 8 | d[1], ZELK_UDP_AUDIO);
		EXPECT_EQ(d[4] << 8 | d[5], tc.seq);
		EXPECT_EQ(d[6] << 8 | d[7], (int)tc.size);
	}
	EXPECT_EQ(refl_inject_audio(r, "nobody", 1, nullptr, 0), -1) << "no such client";

	// Takes exactly the bytes already buffered. Left in place, they would come out ahead of the
	// injected frames and upset the comparisons.
	client_recv_bytes(&a, a.in.size(), 0); /* drop what the login left */
	ASSERT_EQ(refl_inject_frame(r, "alpha", 0, 0, 0), 0);
	EXPECT_EQ(client_recv_bytes(&a, 4, 5000), (std::vector<uint8_t>{ 0, 0, 0, 0 })) << "length 0, nothing after";
	// The frame states 1048577 bytes, 0x00100001, but only 10 follow: the two type bytes, 0x03e7
	// for 999, and 8 zeros. With the 4 length bytes that makes 14.
	ASSERT_EQ(refl_inject_frame(r, "alpha", 1048577, 999, 10), 0);
	EXPECT_EQ(client_recv_bytes(&a, 14, 5000),
			(std::vector<uint8_t>{ 0x00, 0x10, 0x00, 0x01, 0x03, 0xe7, 0, 0, 0, 0, 0, 0, 0, 0 }));
	ASSERT_EQ(refl_inject_frame(r, "alpha", 70000, 1, 70000), 0);
	EXPECT_EQ(client_recv_bytes(&a, 70004, 5000).size(), 70004u) << "a frame longer than 64 KiB goes out whole";
}

TEST_F(ReflectorTest, TalkerMessagesOfOtherNodesArriveExactlyAsChosen)
{
	start();
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	ASSERT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_TG, 9, 5000), 0);
	client_recv_bytes(&a, a.in.size(), 0); /* drop what the login left */
	// Stands for a message that is not cut; no real payload can have this size.
	const size_t whole = (size_t)-1;
	struct {
		const char *name;
		uint16_t type;
		uint32_t tg;
		// A std::string with an explicit length, since one of the callsigns contains a NUL that
		// would end a plain C string.
		std::string callsign;
		// How many payload bytes are sent. The talk group takes 4 and the callsign length 2, so 3
		// cuts the group, 5 cuts the length, and 9 leaves three of the six letters of XA9TST.
		size_t keep;
	} cases[] = {
		{ "quotes, CR and LF", ZELK_MSG_TALKER_START, 9, "A\"B\r\nEvent: Forged", whole },
		{ "NUL and non-ASCII on another group", ZELK_MSG_TALKER_STOP, 4294967295u,
				std::string("\xc3\xa9\0\xff", 4), whole },
		{ "longer than any field", ZELK_MSG_TALKER_START, 1, std::string(300, 'W'), whole },
		{ "empty", ZELK_MSG_TALKER_STOP, 2, "", whole },
		{ "cut in the talk group", ZELK_MSG_TALKER_START, 7, "XA9TST", 3 },
		{ "cut in the length", ZELK_MSG_TALKER_STOP, 7, "XA9TST", 5 },
		{ "callsign shorter than its length", ZELK_MSG_TALKER_START, 7, "XA9TST", 9 },
		{ "no payload", ZELK_MSG_TALKER_STOP, 7, "XA9TST", 0 },
	};
	for (const auto &tc : cases) {
		SCOPED_TRACE(tc.name);
		const uint8_t *cs = (const uint8_t *)tc.callsign.data();
		// Taken before the injection, so the search below finds this case's event and not one of
		// the same type from an earlier case.
		uint64_t mark = refl_event_mark(r);
		if (tc.keep == whole)
			ASSERT_EQ(refl_inject_talker(r, "alpha", tc.type, tc.tg, cs, tc.callsign.size()), 0);
		else
			ASSERT_EQ(refl_inject_talker_cut(r, "alpha", tc.type, tc.tg, cs, tc.callsign.size(), tc.keep),
					0);
		// The expected bytes are put together here by hand and not with the protocol's own
		// builder, so a mistake shared by both cannot hide.
		std::vector<uint8_t> payload = { (uint8_t)(tc.tg >> 24), (uint8_t)(tc.tg >> 16), (uint8_t)(tc.tg >> 8),
			(uint8_t)tc.tg, (uint8_t)(tc.callsign.size() >> 8), (uint8_t)tc.callsign.size() };
		payload.insert(payload.end(), tc.callsign.begin(), tc.callsign.end());
		// The cut comes after the length field is written, so with 9 bytes kept it still says 6
		// while three letters follow.
		if (tc.keep != whole)
			payload.resize(tc.keep);
		// The frame length is the payload plus 2 for the type. The upper two bytes can stay 0: the
		// longest payload here is 306 bytes, which gives 308.
		std::vector<uint8_t> frame = { 0, 0, (uint8_t)((payload.size() + 2) >> 8),
			(uint8_t)(payload.size() + 2), (uint8_t)(tc.type >> 8), (uint8_t)tc.type };
		frame.insert(frame.end(), payload.begin(), payload.end());
		EXPECT_EQ(client_recv_bytes(&a, frame.size(), 5000), frame);

		refl_match sent = { "alpha", 0, REFL_TX, REFL_TCP, tc.type };
		refl_event ev;
		// No wait is allowed: the bytes have reached the node, so the event must already be in the
		// log.
		ASSERT_EQ(refl_wait_event(r, &sent, mark, 0, &ev), 0);
		// The event carries the group that was asked for, even where the message was cut before
		// the group was complete.
		EXPECT_EQ(ev.tg, tc.tg);
		EXPECT_EQ(ev.size, payload.size());
		char line[512];
		refl_event_format(&ev, line, sizeof line);
		EXPECT_EQ(strpbrk(line, "\r\n"), nullptr) << "a callsign cannot break the event line: " << line;
	}
	// One more than the 65535 that the 16-bit callsign length can state.
	std::string too_long(65536, 'L');
	EXPECT_EQ(refl_inject_talker(r, "alpha", ZELK_MSG_TALKER_START, 9, (const uint8_t *)too_long.data(),
				  too_long.size()),
			-1)
			<< "no length field holds it";
	EXPECT_EQ(refl_inject_talker(r, "nobody", ZELK_MSG_TALKER_START, 9, (const uint8_t *)"X", 1), -1);
	EXPECT_TRUE(client_recv_bytes(&a, 1, 200).empty()) << "refused injections send nothing";
}

TEST_F(ReflectorTest, RefusesConnectionsWhileNotAcceptingThenAcceptsOnTheSamePort)
{
	start();
	uint16_t port = refl_port(r);
	ASSERT_TRUE(client_join(&a, port, "alpha", "secret-a", 9));
	refl_client first;
	ASSERT_TRUE(refl_client_get(r, "alpha", &first));

	// Accepting is switched off before the client is closed, so a node that reconnects at once
	// cannot get in between.
	ASSERT_EQ(refl_set_accepting(r, 0), 0);
	EXPECT_EQ(refl_close_client(r, "alpha"), 1);
	EXPECT_TRUE(client_wait_closed(&a, 5000));
	client_close(&a);
	// The port number is unchanged, so the refusal comes from the server no longer accepting
	// there.
	EXPECT_FALSE(client_open(&a, port)) << "connects are refused while not accepting";
	client_close(&a);

	ASSERT_EQ(refl_set_accepting(r, 1), 0);
	ASSERT_TRUE(client_join(&a, port, "alpha", "secret-a", 9));
	// The number passed is that of the first connection, so a leftover entry for it does not
	// satisfy the wait; only a later connection does.
	EXPECT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_CONNECTED, (uint32_t)first.conn, 5000), 0)
			<< "a new connection, numbered after the first";
}

// Root mean square of the samples, a measure of loudness. It takes the file to have a 44-byte
// header followed by 16-bit little-endian mono samples. A file that cannot be read or has no
// samples gives 0 for both results.
static double wav_rms(const std::string &path, size_t *samples)
{
	FILE *f = fopen(path.c_str(), "rb");
	// Reads at most 1 MiB, far more than the half second these tests write; anything beyond that
	// would be left out.
	std::vector<uint8_t> bytes(1 << 20);
	size_t n = f ? fread(bytes.data(), 1, bytes.size(), f) : 0;
	if (f)
		fclose(f);
	*samples = n > 44 ? (n - 44) / 2 : 0;
	double sum = 0;
	for (size_t i = 0; i < *samples; i++) {
		int16_t v = (int16_t)(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
		sum += (double)v * v;
	}
	return *samples ? sqrt(sum / *samples) : 0;
}

TEST_F(ReflectorTest, PlaysAWavIntoATalkGroupAndCapturesItBack)
{
	start();
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 7));
	ASSERT_TRUE(client_join(&b, refl_port(r), "bravo", "secret-b", 8));
	ASSERT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_TG, 7, 5000), 0);
	ASSERT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_UDP, 0, 5000), 0);
	std::string tone = write_tone_wav(25);
	std::string captured = tone + ".captured.wav";

	// Played before the capture starts, so the capture holds just what alpha sends back. Until
	// then the frames wait in alpha's socket.
	EXPECT_EQ(refl_play_wav(r, 7, tone.c_str()), 25) << "half a second is 25 frames of 20 ms";
	EXPECT_EQ(refl_play_wav(r, 7, "/nonexistent.wav"), -1);

	/* alpha sends what it heard back into the talk group, with one packet lost */
	refl_capture_start(r, 7);
	std::vector<uint8_t> d;
	int received = 0;
	// Ends after one second without a datagram, so a missing frame shows in the count below and
	// does not hang the test.
	while (client_recv_datagram(&a, &d, 1000)) {
		const uint8_t *packet;
		size_t size;
		ASSERT_TRUE(zelk_parse_udp_audio(d.data(), d.size(), &packet, &size));
		// The eleventh packet is not sent, but its sequence number is used up. The reflector sees
		// a gap of one, just as if the packet had been lost on the way.
		if (received++ == 10)
			a.udp_seq++;
		else
			client_send_audio(&a, packet, size);
	}
	EXPECT_EQ(received, 25);
	EXPECT_FALSE(client_recv_datagram(&b, &d, 100)) << "bravo is on another talk group";
	refl_match audio_in = { "alpha", 0, REFL_RX, REFL_UDP, ZELK_UDP_AUDIO };
	// Waits for the 24 packets one by one, each search starting after the last one found. Writing
	// the capture earlier could miss packets still on their way.
	for (uint64_t from = 0, seen = 0; seen < 24; seen++) {
		refl_event ev;
		ASSERT_EQ(refl_wait_event(r, &audio_in, from, 5000, &ev), 0);
		from = ev.index + 1;
	}

	EXPECT_EQ(refl_capture_write_wav(r, captured.c_str()), 25) << "24 packets and one concealed";
	size_t samples = 0;
	// Silence would give a value near 0, so the threshold tells a decoded tone from an empty
	// recording without asking for exact samples, which a lossy codec does not keep.
	EXPECT_GT(wav_rms(captured, &samples), 1000.0) << "the tone survives encoding and decoding";
	// The lost packet still takes up its frame of time, so the recording is as long as the
	// original.
	EXPECT_EQ(samples, 25u * ZELK_FRAME_SAMPLES);
	unlink(tone.c_str());
	unlink(captured.c_str());
}

} // namespace
