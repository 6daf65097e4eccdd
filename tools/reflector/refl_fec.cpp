/* How much of the captured audio carries in-band FEC data: each packet is
 * decoded in stream order to judge whether it is audible, and its FEC data
 * is decoded with a decoder of its own, fresh, which can only produce sound
 * from FEC data the packet itself holds (a fresh decoder conceals with
 * silence). */
#include <math.h>

#include "codec.h"
#include "refl_internal.h"
#include "reflector.h"

/* A decoded frame whose RMS stays below this (about -50 dBFS) is taken as
 * silence, in which the encoder has nothing to protect. */
#define AUDIBLE_RMS 100.0

static double rms(const int16_t *pcm, int n)
{
	double sum = 0.0;
	for (int i = 0; i < n; i++)
		sum += (double)pcm[i] * pcm[i];
	return n > 0 ? sqrt(sum / n) : 0.0;
}

static int holds_fec(const std::vector<uint8_t> &packet)
{
	int16_t pcm[480];
	zelk_decoder *fresh = zelk_decoder_new();
	int n = fresh ? zelk_decode_fec(fresh, packet.data(), (int)packet.size(), pcm, ZELK_FRAME_SAMPLES) : -1;
	int found = 0;

	for (int i = 0; i < n && !found; i++)
		found = pcm[i] != 0;
	zelk_decoder_free(fresh);
	return found;
}

int refl_capture_fec(refl_server *r, int *audible, int *with_fec)
{
	pthread_mutex_lock(&r->lock);
	std::vector<refl_captured> packets = r->captured;
	pthread_mutex_unlock(&r->lock);
	zelk_decoder *dec = zelk_decoder_new();
	int conn = -1;

	*audible = *with_fec = 0;
	if (!dec)
		return -1;
	for (const refl_captured &p : packets) {
		int16_t pcm[480];
		/* Each sender's stream is decoded on its own. */
		if (p.conn != conn) {
			zelk_decoder_free(dec);
			if (!(dec = zelk_decoder_new()))
				return -1;
			conn = p.conn;
		}
		if (p.packet.empty())
			continue;
		int n = zelk_decode(dec, p.packet.data(), (int)p.packet.size(), pcm, 480);
		if (n <= 0 || rms(pcm, n) < AUDIBLE_RMS)
			continue;
		(*audible)++;
		*with_fec += holds_fec(p.packet);
	}
	zelk_decoder_free(dec);
	return 0;
}
