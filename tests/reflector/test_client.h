/* A minimal node for the reflector's tests: real TCP and UDP sockets on
 * loopback, messages built with the protocol unit. */
#ifndef REFL_TEST_CLIENT_H
#define REFL_TEST_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct test_msg {
	uint16_t type;
	std::vector<uint8_t> payload;
};

struct test_client {
	int tcp;
	int udp;
	uint16_t client_id;
	uint16_t udp_seq;
	std::vector<uint8_t> in;
};

/* Connects TCP and UDP (connected datagram socket) to 127.0.0.1:port. */
bool client_open(test_client *c, uint16_t port);
void client_close(test_client *c);
void client_send(test_client *c, uint16_t type, const uint8_t *payload, size_t size);
/* Next message within timeout_ms; false on timeout or when the server closed. */
bool client_recv(test_client *c, test_msg *m, int timeout_ms);
/* True when the server closes the connection within timeout_ms (messages
 * arriving meanwhile are skipped). */
bool client_wait_closed(test_client *c, int timeout_ms);
/* ProtoVer, AuthResponse with the HMAC of the challenge; returns the type
 * of the answer to AuthResponse (12 AuthOk, 13 Error, 0 nothing) and stores
 * the Error reason in reason. */
uint16_t client_login(test_client *c, const char *login, const char *password, std::string *reason);
/* Login that must succeed, then ServerInfo read, UdpHeartbeat, SelectTG. */
bool client_join(test_client *c, uint16_t port, const char *login, const char *password, uint32_t tg);
/* Exactly n raw bytes from the control connection, or fewer on timeout. */
std::vector<uint8_t> client_recv_bytes(test_client *c, size_t n, int timeout_ms);
void client_send_audio(test_client *c, const uint8_t *packet, size_t size);
/* One datagram within timeout_ms; false when none came. */
bool client_recv_datagram(test_client *c, std::vector<uint8_t> *dgram, int timeout_ms);

/* A PCM WAV file of these samples (little-endian bytes) in any format, in
 * /tmp; its path, or "" when it cannot be written. */
std::string write_pcm_wav(uint32_t rate, uint16_t channels, uint16_t bits, const std::vector<uint8_t> &data);
/* A 440 Hz tone of frames 20 ms frames as an 8 kHz mono 16-bit WAV file in
 * /tmp; its path, or "" when it cannot be written. */
std::string write_tone_wav(int frames);

#endif
