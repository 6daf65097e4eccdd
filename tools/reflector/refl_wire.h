/* The server's half of the message layouts: what a reflector builds and
 * reads, where the protocol unit only covers the node's half. */
#ifndef ZELK_REFL_WIRE_H
#define ZELK_REFL_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "protocol.h"

/* AuthChallenge payload: length, then the challenge bytes. */
void refl_build_auth_challenge(zelk_buf *b, const uint8_t *challenge, size_t size);
/* Error payload: length, then the reason. */
void refl_build_error(zelk_buf *b, const char *reason);
/* TalkerStart or TalkerStop payload: talk group, length, then the callsign
 * bytes as they are. -1 (b left empty) when size does not fit the 16-bit
 * length. */
int refl_build_talker(zelk_buf *b, uint32_t tg, const uint8_t *callsign, size_t size);
/* ServerInfo payload: two reserved bytes, then client_id; short_form keeps
 * only the first 3 bytes, which no node can read an id from. */
void refl_build_server_info(zelk_buf *b, uint16_t client_id, int short_form);

/* Each reader returns 1 on success and 0, with nothing stored, when the
 * payload is too short for what it states. */
int refl_parse_proto_ver(const uint8_t *p, size_t size, uint16_t *major, uint16_t *minor);
int refl_parse_auth_response(const uint8_t *p, size_t size, std::string *login, std::vector<uint8_t> *digest);
int refl_parse_select_tg(const uint8_t *p, size_t size, uint32_t *tg);
int refl_parse_tg_monitor(const uint8_t *p, size_t size, std::vector<uint32_t> *tgs);
int refl_parse_string(const uint8_t *p, size_t size, std::string *text);

uint16_t refl_get_u16(const uint8_t *p);
uint32_t refl_get_u32(const uint8_t *p);

#endif
