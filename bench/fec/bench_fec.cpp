/* What FEC data at the default bit rate costs on a clean channel: the
 * speech-like test voice at five levels, encoded at the former default
 * (16 kbit/s, which sends no FEC data) and at the default, decoded with no
 * loss. For each: the share of audible packets holding FEC data (decoded
 * with a fresh decoder, which can only sound from FEC data), the waveform
 * SNR of the decoded voice (best alignment), and the bytes per packet.
 * Prints each level's figures and the ratios default / former with their
 * minimum, median and maximum. */
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "codec.h"
#include "speech_signal.h"

namespace {

const int frame = ZELK_FRAME_SAMPLES;
const int former_bitrate = 16000;

struct figures {
	double fec_share; /* of the audible packets */
	double snr_db;
	double bytes; /* per packet */
};

double rms(const int16_t *pcm, int n)
{
	double sum = 0.0;
	for (int i = 0; i < n; i++)
		sum += (double)pcm[i] * pcm[i];
	return sqrt(sum / n);
}

figures measure(const std::vector<int16_t> &voice, int bitrate)
{
	zelk_encoder *enc = zelk_encoder_new(bitrate, 5); /* as the driver makes its own */
	zelk_decoder *dec = zelk_decoder_new();
	std::vector<int16_t> out;
	int audible = 0, with_fec = 0;
	long bytes = 0, packets = 0;

	for (size_t at = 0; at + frame <= voice.size(); at += frame) {
		uint8_t packet[512];
		int16_t pcm[frame];
		int n = zelk_encode(enc, &voice[at], packet, sizeof(packet));
		if (n <= 0 || zelk_decode(dec, packet, n, pcm, frame) != frame)
			break;
		bytes += n;
		packets++;
		out.insert(out.end(), pcm, pcm + frame);
		if (rms(pcm, frame) < 100.0)
			continue;
		audible++;
		zelk_decoder *fresh = zelk_decoder_new();
		int16_t fec[frame];
		int got = zelk_decode_fec(fresh, packet, n, fec, frame);
		bool found = false;
		for (int i = 0; i < got && !found; i++)
			found = fec[i] != 0;
		with_fec += found;
		zelk_decoder_free(fresh);
	}
	zelk_encoder_free(enc);
	zelk_decoder_free(dec);

	/* The codec's delay is a few ms: the best of the first 50 ms of lags,
	 * past the first 200 ms, where the encoder settles. */
	double best = -1e9;
	for (size_t lag = 0; lag < 400; lag++) {
		double sig = 0.0, err = 0.0;
		for (size_t i = 1600; i + lag < out.size() && i < voice.size(); i++) {
			double x = voice[i], y = out[i + lag];
			sig += x * x;
			err += (x - y) * (x - y);
		}
		if (err > 0.0)
			best = std::max(best, 10.0 * log10(sig / err));
	}
	return { audible ? (double)with_fec / audible : 0.0, best, packets ? (double)bytes / packets : 0.0 };
}

void spread(const char *what, std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	printf("%-34s min %.3f  median %.3f  max %.3f\n", what, v.front(), v[v.size() / 2], v.back());
}

} // namespace

int main()
{
	const double levels[] = { 3000.0, 6000.0, 12000.0, 18000.0, 24000.0 };
	std::vector<double> snr_ratio, noise_ratio, bytes_ratio;

	printf("%-8s %-10s %-12s %-10s %-10s\n", "peak", "bitrate", "FEC share", "SNR dB", "bytes");
	for (double level : levels) {
		std::vector<int16_t> voice((size_t)frame * 500);
		speech_signal(voice.data(), voice.size(), level);
		figures former = measure(voice, former_bitrate);
		figures now = measure(voice, ZELK_DEFAULT_BITRATE);
		printf("%-8.0f %-10d %-12.3f %-10.2f %-10.1f\n", level, former_bitrate, former.fec_share, former.snr_db,
				former.bytes);
		printf("%-8.0f %-10d %-12.3f %-10.2f %-10.1f\n", level, ZELK_DEFAULT_BITRATE, now.fec_share, now.snr_db,
				now.bytes);
		snr_ratio.push_back(now.snr_db / former.snr_db);
		noise_ratio.push_back(pow(10.0, (former.snr_db - now.snr_db) / 10.0));
		bytes_ratio.push_back(now.bytes / former.bytes);
	}
	printf("\nratios, default / former default, over %zu levels:\n", snr_ratio.size());
	spread("SNR (dB)", snr_ratio);
	spread("coding noise energy", noise_ratio);
	spread("bytes per packet", bytes_ratio);
	return 0;
}
