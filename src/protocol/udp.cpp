/* UDP datagrams: a 6-byte header (type, client id, sequence), and for audio
 * a 16-bit packet size and the Opus packet. */
#include "protocol.h"
#include "wire.h"

#define ZELK_UDP_HEADER_SIZE 6u
#define ZELK_UDP_AUDIO_HEADER_SIZE 8u

// The chain stops at the first append that fails, so earlier fields may already be in b. Each
// builder therefore sets len back to 0 on a nonzero result.
static int zelk_put_udp_header(zelk_buf *b, unsigned type, uint16_t client_id, uint16_t seq)
{
	return zelk_buf_put_u16(b, type) || zelk_buf_put_u16(b, client_id) || zelk_buf_put_u16(b, seq) ? -1 : 0;
}

void zelk_build_udp_heartbeat(zelk_buf *b, uint16_t client_id, uint16_t seq)
{
	b->len = 0;
	if (zelk_put_udp_header(b, ZELK_UDP_HEARTBEAT, client_id, seq))
		b->len = 0;
}

void zelk_build_udp_flush(zelk_buf *b, uint16_t client_id, uint16_t seq)
{
	b->len = 0;
	if (zelk_put_udp_header(b, ZELK_UDP_FLUSH, client_id, seq))
		b->len = 0;
}

void zelk_build_udp_audio(zelk_buf *b, uint16_t client_id, uint16_t seq, const uint8_t *packet, size_t packet_size)
{
	b->len = 0;
	// The string helper writes the 16-bit size before the bytes. A packet over 65,535 bytes fails
	// there, and the header already written is dropped with it.
	if (zelk_put_udp_header(b, ZELK_UDP_AUDIO, client_id, seq) || zelk_buf_put_string(b, packet, packet_size))
		b->len = 0;
}

unsigned zelk_udp_type(const uint8_t *datagram, size_t size)
{
	// 0 matches none of the datagram types, so callers can compare the result without checking
	// size first.
	return size < 2 ? 0 : zelk_get_u16(datagram);
}

int zelk_read_udp_header(const uint8_t *datagram, size_t size, zelk_udp_header *header)
{
	if (size < ZELK_UDP_HEADER_SIZE)
		return 0;
	header->type = zelk_get_u16(datagram);
	header->client_id = zelk_get_u16(datagram + 2);
	header->seq = zelk_get_u16(datagram + 4);
	return 1;
}

int zelk_parse_udp_audio(const uint8_t *datagram, size_t size, const uint8_t **packet, size_t *packet_size)
{
	if (size < ZELK_UDP_HEADER_SIZE || zelk_udp_type(datagram, size) != ZELK_UDP_AUDIO)
		return 0;
	// An audio datagram of 6 or 7 bytes has a whole common header but no complete packet size.
	if (size < ZELK_UDP_AUDIO_HEADER_SIZE)
		return 0;
	/* A length that claims more than arrived is cut to what is there. */
	size_t n = zelk_get_u16(datagram + 6);
	// The check above keeps this subtraction from wrapping. With size 20, present is 12: an
	// announced 50 gives 12, an announced 5 gives 5.
	size_t present = size - ZELK_UDP_AUDIO_HEADER_SIZE;
	*packet = datagram + ZELK_UDP_AUDIO_HEADER_SIZE;
	*packet_size = n < present ? n : present;
	return 1;
}
