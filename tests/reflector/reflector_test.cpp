/* The test reflector against a minimal node built from the protocol unit,
 * over real loopback sockets. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "codec.h"
#include "protocol.h"
#include "reflector.h"
#include "test_client.h"

namespace {

const refl_user USERS[] = {
	{"alpha", "secret-a"},
	{"bravo", "secret-b"},
	{"charlie", "secret-c"},
};

struct ReflectorTest : ::testing::Test {
	refl_server *r = nullptr;
	test_client a{-1, -1, 0, 0, {}}, b{-1, -1, 0, 0, {}}, c{-1, -1, 0, 0, {}};

	void start(const refl_faults *faults = nullptr, int heartbeat_ms = 0, int idle_ms = 0)
	{
		refl_settings s;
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
		client_close(&a);
		client_close(&b);
		client_close(&c);
		refl_stop(r);
	}
	std::vector<refl_event> events(const refl_match *m)
	{
		std::vector<refl_event> out(refl_count(r, m, 0));
		out.resize(refl_events(r, m, 0, out.data(), out.size()));
		return out;
	}
};

TEST_F(ReflectorTest, HandshakeAssignsAnIdAndRecordsTheNodesState)
{
	start();
	ASSERT_TRUE(client_open(&a, refl_port(r)));
	zelk_buf buf = {};
	zelk_build_proto_ver(&buf, 2, 0);
	client_send(&a, ZELK_MSG_PROTO_VER, buf.data, buf.len);
	test_msg m;
	ASSERT_TRUE(client_recv(&a, &m, 5000));
	ASSERT_EQ(m.type, ZELK_MSG_AUTH_CHALLENGE);
	uint8_t challenge[64], digest[20];
	size_t challenge_size = 0;
	ASSERT_TRUE(zelk_parse_auth_challenge(m.payload.data(), m.payload.size(), challenge, sizeof challenge,
			&challenge_size));
	EXPECT_EQ(challenge_size, 20u) << "the challenge is 20 random bytes";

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

	zelk_build_node_info(&buf, "{\"callsign\":\"XA9TST\"}");
	client_send(&a, ZELK_MSG_NODE_INFO, buf.data, buf.len);
	zelk_build_select_tg(&buf, 24016);
	client_send(&a, ZELK_MSG_SELECT_TG, buf.data, buf.len);
	const uint32_t monitor[] = {9, 24016};
	zelk_build_tg_monitor(&buf, monitor, 2);
	client_send(&a, ZELK_MSG_TG_MONITOR, buf.data, buf.len);
	zelk_build_talker_start(&buf, 24016, "XA9TST");
	client_send(&a, ZELK_MSG_TALKER_START, buf.data, buf.len);
	zelk_buf_free(&buf);

	ASSERT_EQ(refl_wait_client(r, "bravo", REFL_WAIT_TG, 24016, 5000), 0);
	refl_match talker = {"bravo", 0, REFL_RX, REFL_TCP, ZELK_MSG_TALKER_START};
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

	refl_match tcp = {nullptr, info.conn, 0, REFL_TCP, 0};
	std::vector<uint16_t> order;
	for (const refl_event &ev : events(&tcp))
		order.push_back(ev.type);
	const std::vector<uint16_t> expected = {ZELK_MSG_PROTO_VER, ZELK_MSG_AUTH_CHALLENGE, ZELK_MSG_AUTH_RESPONSE, ZELK_MSG_AUTH_OK,
		ZELK_MSG_SERVER_INFO, ZELK_MSG_NODE_INFO, ZELK_MSG_SELECT_TG, ZELK_MSG_TG_MONITOR,
		ZELK_MSG_TALKER_START};
	EXPECT_EQ(order, expected) << "the log holds every message of the connection in order";
}

TEST_F(ReflectorTest, RefusedLoginGetsErrorAndTheConnectionCloses)
{
	start();
	struct {
		const char *login;
		const char *password;
	} cases[] = {{"mallory", "secret-a"}, {"alpha", "wrong"}, {"alpha", ""}};
	for (const auto &tc : cases) {
		SCOPED_TRACE(std::string(tc.login) + "/" + tc.password);
		ASSERT_TRUE(client_open(&a, refl_port(r)));
		std::string reason;
		EXPECT_EQ(client_login(&a, tc.login, tc.password, &reason), ZELK_MSG_ERROR);
		EXPECT_EQ(reason, "authentication failed") << "one reason for both, so logins cannot be probed";
		EXPECT_TRUE(client_wait_closed(&a, 5000)) << "the server hangs up after the Error";
		EXPECT_NE(refl_wait_client(r, tc.login, REFL_WAIT_CONNECTED, 0, 50), 0);
		client_close(&a);
	}
	refl_match refused = {nullptr, 0, 0, REFL_CONN, REFL_EV_AUTH_FAIL};
	EXPECT_EQ(refl_count(r, &refused, 0), 3u);
}

TEST_F(ReflectorTest, RelaysAudioToOthersOnTheSameTalkGroupOnly)
{
	start();
	ASSERT_TRUE(client_join(&a, refl_port(r), "alpha", "secret-a", 9));
	ASSERT_TRUE(client_join(&b, refl_port(r), "bravo", "secret-b", 9));
	ASSERT_TRUE(client_join(&c, refl_port(r), "charlie", "secret-c", 10));
	for (const char *login : {"alpha", "bravo", "charlie"})
		ASSERT_EQ(refl_wait_client(r, login, REFL_WAIT_UDP, 0, 5000), 0) << login;
	ASSERT_EQ(refl_wait_client(r, "bravo", REFL_WAIT_TG, 9, 5000), 0);
	ASSERT_EQ(refl_wait_client(r, "charlie", REFL_WAIT_TG, 10, 5000), 0);
	ASSERT_EQ(refl_wait_client(r, "alpha", REFL_WAIT_TG, 9, 5000), 0);

	const uint8_t packet[] = {0xde, 0xad, 0xbe};
	a.udp_seq = 500; /* the sender's numbering is its own */
	client_send_audio(&a, packet, sizeof packet);
	client_send_audio(&a, packet, sizeof packet);

	std::vector<uint8_t> d;
	for (uint16_t want_seq : {0, 1}) {
		ASSERT_TRUE(client_recv_datagram(&b, &d, 5000)) << "bravo shares talk group 9 with alpha";
		const uint8_t *got;
		size_t size;
		ASSERT_TRUE(zelk_parse_udp_audio(d.data(), d.size(), &got, &size));
		ASSERT_EQ(size, sizeof packet);
		EXPECT_EQ(memcmp(got, packet, size), 0);
		EXPECT_EQ((d[2] << 8 | d[3]), a.client_id) << "the sender's client_id is kept";
		EXPECT_EQ((d[4] << 8 | d[5]), want_seq) << "the server numbers per receiver";
	}
	EXPECT_FALSE(client_recv_datagram(&c, &d, 300)) << "charlie is on talk group 10";
	EXPECT_FALSE(client_recv_datagram(&a, &d, 50)) << "no echo to the sender";

	/* Datagrams that do not belong to a known client at its address. */
	test_client stranger{-1, -1, 0, 0, {}};
	ASSERT_TRUE(client_open(&stranger, refl_port(r)));
	stranger.client_id = a.client_id; /* alpha's id from another address */
	client_send_audio(&stranger, packet, sizeof packet);
	stranger.client_id = 999;
	client_send_audio(&stranger, packet, sizeof packet);
	refl_match drops = {nullptr, 0, 0, REFL_CONN, REFL_EV_UDP_DROP};
	refl_event ev;
	ASSERT_EQ(refl_wait_event(r, &drops, 0, 5000, &ev), 0);
	EXPECT_STREQ(ev.text, "foreign address");
	ASSERT_EQ(refl_wait_event(r, &drops, ev.index + 1, 5000, &ev), 0);
	EXPECT_STREQ(ev.text, "unknown client_id 999");
	EXPECT_FALSE(client_recv_datagram(&b, &d, 300)) << "dropped datagrams are not relayed";
	client_close(&stranger);
}

} // namespace
