/*
 * Plays one node against a reflector on loopback: a TCP control connection carries framed messages
 * and a UDP socket carries audio, both kept in a test_client. Incoming TCP bytes collect in the
 * client's in buffer, from which either whole messages or raw bytes are taken, so the two kinds of
 * reading can be mixed. client_open must come first, as it sets every field the other calls use;
 * client_join runs the whole sequence up to the selected group. The WAV writers at the end stand
 * apart and only produce input files.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <math.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "codec.h"
#include "protocol.h"

bool client_open(test_client *c, uint16_t port)
{
	// Both descriptors are -1 before anything can fail, so client_close works after a partial
	// open. A failed open leaves its sockets in c, and the caller still has to close them.
	c->tcp = c->udp = -1;
	c->client_id = 0;
	c->udp_seq = 0;
	c->in.clear();
	struct sockaddr_in addr;
	memset(&addr, 0, sizeof addr);
	addr.sin_family = AF_INET;
	addr.sin_port = htons(port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	c->tcp = socket(AF_INET, SOCK_STREAM, 0);
	c->udp = socket(AF_INET, SOCK_DGRAM, 0);
	return c->tcp >= 0 && c->udp >= 0 && connect(c->tcp, (struct sockaddr *)&addr, sizeof addr) == 0 &&
			connect(c->udp, (struct sockaddr *)&addr, sizeof addr) == 0;
}

void client_close(test_client *c)
{
	if (c->tcp >= 0)
		close(c->tcp);
	if (c->udp >= 0)
		close(c->udp);
	c->tcp = c->udp = -1;
}

void client_send(test_client *c, uint16_t type, const uint8_t *payload, size_t size)
{
	// The frame belongs to this call: it is built, sent and freed here, and the payload stays the
	// caller's. MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of
	// ending the test process with SIGPIPE.
	zelk_buf frame = {};
	zelk_serialize_tcp(&frame, type, payload, size);
	send(c->tcp, frame.data, frame.len, MSG_NOSIGNAL);
	zelk_buf_free(&frame);
}

/* 1 with a message, 0 on timeout, -1 when the server closed. */
static int recv_one(test_client *c, test_msg *m, int timeout_ms)
{
	for (;;) {
		uint16_t type;
		const uint8_t *payload;
		size_t size;
		// The buffer is tried before the socket, because one recv may have brought several
		// messages, and poll would not report those already read.
		size_t n = zelk_parse_tcp(c->in.data(), c->in.size(), &type, &payload, &size);
		if (n) {
			m->type = type;
			// The payload is copied before the erase, which moves the bytes in the buffer and
			// would upset a pointer into it. Bytes after the first n stay for the next call.
			m->payload.assign(payload, payload + size);
			c->in.erase(c->in.begin(), c->in.begin() + n);
			return 1;
		}
		struct pollfd p = { c->tcp, POLLIN, 0 };
		// timeout_ms bounds each wait for more bytes, so a message arriving in pieces starts the
		// wait anew with each piece.
		if (poll(&p, 1, timeout_ms) <= 0)
			return 0;
		uint8_t chunk[4096];
		ssize_t got = recv(c->tcp, chunk, sizeof chunk, 0);
		if (got <= 0)
			return -1;
		c->in.insert(c->in.end(), chunk, chunk + got);
	}
}

bool client_recv(test_client *c, test_msg *m, int timeout_ms)
{
	return recv_one(c, m, timeout_ms) == 1;
}

bool client_wait_closed(test_client *c, int timeout_ms)
{
	test_msg m;
	int got;
	// Ends on 0 (timeout) or -1 (closed); only the latter counts as closed.
	while ((got = recv_one(c, &m, timeout_ms)) == 1) {
	}
	return got == -1;
}

/* The next message that is not a Heartbeat: the server may send those at
 * any point of the login, as a node must expect. */
static bool recv_skipping_heartbeats(test_client *c, test_msg *m, int timeout_ms)
{
	while (client_recv(c, m, timeout_ms))
		if (m->type != ZELK_MSG_HEARTBEAT)
			return true;
	return false;
}

uint16_t client_login(test_client *c, const char *login, const char *password, std::string *reason)
{
	// One buffer serves both messages and is freed once at the end, on every path. The answer
	// stays 0 when no usable challenge or no reply comes.
	zelk_buf b = {};
	zelk_build_proto_ver(&b, 2, 0);
	client_send(c, ZELK_MSG_PROTO_VER, b.data, b.len);
	test_msg m;
	uint16_t answer = 0;
	uint8_t challenge[64], digest[20];
	size_t challenge_size;
	if (recv_skipping_heartbeats(c, &m, 5000) && m.type == ZELK_MSG_AUTH_CHALLENGE &&
			zelk_parse_auth_challenge(m.payload.data(), m.payload.size(), challenge, sizeof challenge,
					&challenge_size)) {
		zelk_hmac_sha1(password, challenge, challenge_size, digest);
		zelk_build_auth_response(&b, login, digest, sizeof digest);
		client_send(c, ZELK_MSG_AUTH_RESPONSE, b.data, b.len);
		if (recv_skipping_heartbeats(c, &m, 5000))
			answer = m.type;
		// m still holds the reply here, so its payload is the Error's. A null reason means the
		// caller does not want the text.
		if (answer == ZELK_MSG_ERROR && reason) {
			char text[256];
			zelk_parse_error(m.payload.data(), m.payload.size(), text, sizeof text);
			*reason = text;
		}
	}
	zelk_buf_free(&b);
	return answer;
}

bool client_join(test_client *c, uint16_t port, const char *login, const char *password, uint32_t tg)
{
	test_msg m;
	// The order matters: each step runs only if the one before succeeded, and ServerInfo is read
	// only after AuthOk. It yields the client_id that the datagrams below carry.
	if (!client_open(c, port) || client_login(c, login, password, NULL) != ZELK_MSG_AUTH_OK ||
			!recv_skipping_heartbeats(c, &m, 5000) || m.type != ZELK_MSG_SERVER_INFO ||
			!zelk_parse_server_info(m.payload.data(), m.payload.size(), &c->client_id))
		return false;
	zelk_buf b = {};
	// Heartbeat and audio share one counter: after a fresh open the heartbeat takes 0 and the
	// first audio packet 1. Being 16 bits wide, it goes from 65535 back to 0.
	zelk_build_udp_heartbeat(&b, c->client_id, c->udp_seq++);
	send(c->udp, b.data, b.len, 0);
	zelk_build_select_tg(&b, tg);
	client_send(c, ZELK_MSG_SELECT_TG, b.data, b.len);
	zelk_buf_free(&b);
	return true;
}

void client_send_audio(test_client *c, const uint8_t *packet, size_t size)
{
	zelk_buf b = {};
	zelk_build_udp_audio(&b, c->client_id, c->udp_seq++, packet, size);
	send(c->udp, b.data, b.len, 0);
	zelk_buf_free(&b);
}

bool client_recv_datagram(test_client *c, std::vector<uint8_t> *dgram, int timeout_ms)
{
	struct pollfd p = { c->udp, POLLIN, 0 };
	if (poll(&p, 1, timeout_ms) <= 0)
		return false;
	// Larger than any UDP payload over IPv4, so no datagram is cut short. An empty datagram gives
	// n = 0 and counts as received.
	uint8_t buf[65536];
	ssize_t n = recv(c->udp, buf, sizeof buf, 0);
	if (n < 0)
		return false;
	dgram->assign(buf, buf + n);
	return true;
}

std::vector<uint8_t> client_recv_bytes(test_client *c, size_t n, int timeout_ms)
{
	while (c->in.size() < n) {
		struct pollfd p = { c->tcp, POLLIN, 0 };
		uint8_t chunk[4096];
		if (poll(&p, 1, timeout_ms) <= 0)
			break;
		ssize_t got = recv(c->tcp, chunk, sizeof chunk, 0);
		if (got <= 0)
			break;
		c->in.insert(c->in.end(), chunk, chunk + got);
	}
	// With 14 bytes buffered and n = 10, ten are returned and four stay for the next read of
	// either kind.
	size_t take = c->in.size() < n ? c->in.size() : n;
	std::vector<uint8_t> out(c->in.begin(), c->in.begin() + take);
	c->in.erase(c->in.begin(), c->in.begin() + take);
	return out;
}

std::string write_pcm_wav(uint32_t rate, uint16_t channels, uint16_t bits, const std::vector<uint8_t> &data)
{
	// A writable array, since mkstemp replaces the X's with the name it chose.
	char path[] = "/tmp/refl-wav-XXXXXX";
	int fd = mkstemp(path);
	std::vector<uint8_t> wav(44);
	auto le32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			wav[at + i] = (uint8_t)(v >> (8 * i));
	};
	auto le16 = [&](size_t at, uint16_t v) {
		wav[at] = (uint8_t)v;
		wav[at + 1] = (uint8_t)(v >> 8);
	};
	memcpy(&wav[0], "RIFF", 4);
	// The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes plus the
	// samples.
	le32(4, (uint32_t)(36 + data.size()));
	memcpy(&wav[8], "WAVEfmt ", 8);
	le32(16, 16);
	le16(20, 1);
	le16(22, channels);
	le32(24, rate);
	// Bytes per second, then bytes per sample across all channels: 8000 Hz mono 16-bit gives 16000
	// and 2.
	le32(28, rate * channels * bits / 8);
	le16(32, (uint16_t)(channels * bits / 8));
	le16(34, bits);
	memcpy(&wav[36], "data", 4);
	le32(40, (uint32_t)data.size());
	wav.insert(wav.end(), data.begin(), data.end());
	if (fd < 0 || write(fd, wav.data(), wav.size()) != (ssize_t)wav.size())
		path[0] = '\0';
	if (fd >= 0)
		close(fd);
	return path;
}

std::string write_tone_wav(int frames)
{
	std::vector<uint8_t> data((size_t)frames * ZELK_FRAME_SAMPLES * 2);
	for (size_t i = 0; i < data.size() / 2; i++) {
		// The cast goes through int16_t because converting a negative double straight to an
		// unsigned type is undefined. A sample of -2 becomes 0xFFFE, stored as FE FF. The peak of
		// 8000 is about a quarter of full scale.
		uint16_t v = (uint16_t)(int16_t)(8000 * sin(2 * M_PI * 440 * (double)i / 8000.0));
		data[2 * i] = (uint8_t)v;
		data[2 * i + 1] = (uint8_t)(v >> 8);
	}
	return write_pcm_wav(8000, 1, 16, data);
}
