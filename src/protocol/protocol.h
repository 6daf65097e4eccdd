/* Reflector protocol: message buffer, TCP framing, control messages, UDP
 * datagrams and the login digest. Pure functions over memory. */
#ifndef ZELK_PROTOCOL_H
#define ZELK_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include "zelk_buf.h"
#include "zelk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TCP message types. */
enum {
	ZELK_MSG_HEARTBEAT = 1,
	ZELK_MSG_PROTO_VER = 5,
	ZELK_MSG_AUTH_CHALLENGE = 10,
	ZELK_MSG_AUTH_RESPONSE = 11,
	ZELK_MSG_AUTH_OK = 12,
	ZELK_MSG_ERROR = 13,
	ZELK_MSG_SERVER_INFO = 100,
	ZELK_MSG_TALKER_START = 104,
	ZELK_MSG_TALKER_STOP = 105,
	ZELK_MSG_SELECT_TG = 106,
	ZELK_MSG_TG_MONITOR = 107,
	ZELK_MSG_NODE_INFO = 111,
};

/* UDP datagram types. */
enum {
	ZELK_UDP_HEARTBEAT = 1,
	ZELK_UDP_AUDIO = 101,
	ZELK_UDP_FLUSH = 102,
};

/* Largest accepted TCP frame length field (bytes after the length). */
#define ZELK_TCP_MAX_LEN 1048576u

/* When storage cannot grow, nothing is written past it and the buffer stays
 * valid: a helper writes nothing and returns -1, and a builder (or
 * zelk_serialize_tcp) drops the whole message, leaving len at 0 with the
 * storage kept. Every complete payload, frame and datagram is at least two
 * bytes long, so an empty buffer is never mistaken for a message. A message
 * whose length or count field cannot hold what it describes (a string or
 * digest over 65,535 bytes, more than 65,535 talk groups, a frame over 4 GiB)
 * is dropped the same way rather than sent with a wrapped field. */

/* Internal helpers (not exported): 0, or -1 with nothing written. */
int zelk_buf_put_u8(zelk_buf *b, unsigned value);
int zelk_buf_put_u32(zelk_buf *b, uint32_t value);

/* Resets b and writes one frame: length (size + 2), type, payload. */
ZELK_EXPORT void zelk_serialize_tcp(zelk_buf *b, uint16_t type, const uint8_t *payload, size_t size);

/* 1 with the length field of the frame that starts at bytes (avail bytes,
 * the frame maybe not all there yet), 0 with nothing stored when fewer than
 * its four bytes arrived. The length counts the type and the payload. */
ZELK_EXPORT int zelk_peek_tcp_length(const uint8_t *bytes, size_t avail, uint32_t *length);

/* Size of the first complete, acceptable frame at bytes, or 0 (outputs untouched). */
ZELK_EXPORT size_t zelk_parse_tcp(
		const uint8_t *bytes, size_t avail, uint16_t *type, const uint8_t **payload, size_t *payload_size);

/* Payload builders: each resets b and leaves the payload in it. */
ZELK_EXPORT void zelk_build_proto_ver(zelk_buf *b, uint16_t major, uint16_t minor);
ZELK_EXPORT void zelk_build_auth_response(zelk_buf *b, const char *login, const uint8_t *digest, size_t digest_size);
ZELK_EXPORT void zelk_build_node_info(zelk_buf *b, const char *json);
ZELK_EXPORT void zelk_build_select_tg(zelk_buf *b, uint32_t tg);
ZELK_EXPORT void zelk_build_tg_monitor(zelk_buf *b, const uint32_t *tgs, size_t count);
ZELK_EXPORT void zelk_build_talker_start(zelk_buf *b, uint32_t tg, const char *callsign);
ZELK_EXPORT void zelk_build_talker_stop(zelk_buf *b, uint32_t tg, const char *callsign);

/* Payload readers: 1 on success, 0 with nothing stored. */
ZELK_EXPORT int zelk_parse_auth_challenge(
		const uint8_t *payload, size_t size, uint8_t *out, size_t capacity, size_t *out_size);
ZELK_EXPORT int zelk_parse_server_info(const uint8_t *payload, size_t size, uint16_t *client_id);
ZELK_EXPORT int zelk_parse_talker_msg(
		const uint8_t *payload, size_t size, uint32_t *tg, char *callsign, size_t capacity);
/* Views of a string field, for a reader that must tell a string cut short
 * from one that is whole: 1 with the length the field announces and where
 * its bytes start, whether or not they all arrived; 0 with nothing stored
 * when the payload ends before the length. */
ZELK_EXPORT int zelk_peek_auth_challenge(const uint8_t *payload, size_t size, size_t *announced);
ZELK_EXPORT int zelk_peek_talker_callsign(
		const uint8_t *payload, size_t size, size_t *announced, const uint8_t **bytes);
/* Always leaves a terminated (possibly empty) text when capacity > 0. */
ZELK_EXPORT void zelk_parse_error(const uint8_t *payload, size_t size, char *text, size_t capacity);

/* UDP datagram builders: each resets b and leaves the whole datagram. */
ZELK_EXPORT void zelk_build_udp_heartbeat(zelk_buf *b, uint16_t client_id, uint16_t seq);
ZELK_EXPORT void zelk_build_udp_flush(zelk_buf *b, uint16_t client_id, uint16_t seq);
ZELK_EXPORT void zelk_build_udp_audio(
		zelk_buf *b, uint16_t client_id, uint16_t seq, const uint8_t *packet, size_t packet_size);

/* The header every UDP datagram starts with. */
typedef struct zelk_udp_header {
	uint16_t type;
	uint16_t client_id;
	uint16_t seq;
} zelk_udp_header;

/* The datagram's type, or 0 (no type) when it is shorter than the type. */
ZELK_EXPORT unsigned zelk_udp_type(const uint8_t *datagram, size_t size);
/* 1 with the whole header, 0 with nothing stored when it is cut short. */
ZELK_EXPORT int zelk_read_udp_header(const uint8_t *datagram, size_t size, zelk_udp_header *header);

/* 1 for a UdpAudio datagram (packet points into it), 0 with nothing stored. */
ZELK_EXPORT int zelk_parse_udp_audio(const uint8_t *datagram, size_t size, const uint8_t **packet, size_t *packet_size);

/* HMAC-SHA1 of data keyed with the password's bytes; digest needs 20 bytes.
 * Returns digest, or NULL when the computation fails. */
ZELK_EXPORT uint8_t *zelk_hmac_sha1(const char *password, const uint8_t *data, size_t size, uint8_t *digest);

/* Number of failed checks; 0 means pass. */
ZELK_EXPORT int zelk_proto_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
