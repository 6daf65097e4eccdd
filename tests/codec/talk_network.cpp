// The simulated talk network: a far end's spurts, packets, the network's
// fate for each, and the receiver's playout.
#include "talk_network.h"

#include <algorithm>
#include <random>
#include <vector>

#include "codec.h"
#include "speech_signal.h"

namespace {

const int frame = ZELK_FRAME_SAMPLES;

// How a spurt begins.
enum spurt_kind { VOICE_KEYED, RADIO_KEYED_SILENCE_FIRST, RADIO_KEYED };

} // namespace

// A short last frame is dropped and the first failed encode ends the run, so the result can hold
// fewer packets than pcm has frames. Without an encoder it is empty.
std::vector<std::vector<uint8_t>> talk_encode(const std::vector<int16_t> &pcm, int bitrate)
{
	std::vector<std::vector<uint8_t>> out;
	zelk_encoder *enc = zelk_encoder_new(bitrate, 5);
	for (size_t at = 0; enc && at + frame <= pcm.size(); at += frame) {
		uint8_t buf[ZELK_JITTER_PACKET_MAX];
		int n = zelk_encode(enc, &pcm[at], buf, sizeof(buf));
		if (n <= 0)
			break;
		out.emplace_back(buf, buf + n);
	}
	zelk_encoder_free(enc);
	return out;
}

// Entering a burst at 0.033 and leaving at 0.3 loses 0.033 / (0.033 + 0.3), about 10% of the
// packets, in bursts of 1 / 0.3, about 3.3 packets on average.
const talk_network talk_networks[TALK_NETWORKS] = {
	{ "clean", 0, 0, 1, 0, 0, false },
	{ "10% bursty loss", 0, 0.033, 0.3, 0, 0, false },
	{ "0-150 ms jitter", 0, 0, 1, 150, 0, false },
	{ "reordering", 0, 0, 1, 10, 0.1, false },
	{ "sender 0.3% fast", 3000, 0, 1, 20, 0, false },
	{ "sender 0.3% slow", -3000, 0, 1, 20, 0, false },
	{ "reconnect mid-spurt", 0, 0, 1, 20, 0, true },
	{ "all at once", 3000, 0.033, 0.3, 150, 0.05, true },
};

talk_outcome talk(const talk_network &net, double minutes, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<double> u(0.0, 1.0);
	const int rate = 8000;
	size_t total = (size_t)(minutes * 60 * rate);
	// voice runs a second past total because voice-keyed spurts read it from an offset. sent
	// starts as silence, which the pauses and the silent leads keep.
	std::vector<int16_t> voice(total + rate), sent(total, 0);
	speech_signal(voice.data(), voice.size(), 10000.0);

	// The sender's packets: frame index on its own timeline and bytes.
	struct packet {
		// Counted from the start of the talk, pauses included, so the send time follows from it
		// alone.
		size_t frame;
		uint16_t seq;
		std::vector<uint8_t> data;
	};
	std::vector<packet> out;
	uint16_t seq = 12000;
	talk_outcome o = {};
	size_t reconnect_at = (size_t)-1;
	const size_t reconnect_frames = 40; // 0.8 s without a link
	size_t at = rate;                   // a second of quiet first
	// At least four seconds must be left, so a spurt cut short by the end is still longer than its
	// one-second silent lead.
	for (int kind = 0; at + 4 * rate < total; kind = (kind + 1) % 3, o.spurts++) {
		size_t len = (size_t)((3 + u(rng) * 9) * rate) / frame * frame;
		len = std::min(len, (total - at) / frame * frame);
		// Voice-keyed speech starts loud: at the peak of a syllable.
		size_t from = kind == VOICE_KEYED ? rate / 8 : 0, lead = kind == RADIO_KEYED_SILENCE_FIRST ? rate : 0;
		// The link drops in the middle of the fourth spurt, voice-keyed.
		if (net.reconnect && o.spurts == 3)
			reconnect_at = (at + len / 2) / frame;
		for (size_t i = lead; i < len; i++)
			sent[at + i] = voice[from + i];
		zelk_encoder *enc = zelk_encoder_new(24000, 5);
		for (size_t f = 0; f < len / frame; f++) {
			size_t fr = at / frame + f;
			uint8_t buf[ZELK_JITTER_PACKET_MAX];
			int n = zelk_encode(enc, &sent[fr * frame], buf, sizeof(buf));
			if (fr == reconnect_at)
				seq = (uint16_t)(seq + 30000);
			// Frames lost here are still encoded, which moves the encoder's state on, but they
			// take no sequence number.
			if (fr >= reconnect_at && fr < reconnect_at + reconnect_frames) {
				o.lost_in_reconnect++;
				continue;
			}
			if (n > 0)
				out.push_back({ fr, seq++, std::vector<uint8_t>(buf, buf + n) });
		}
		zelk_encoder_free(enc);
		// The sender's flush takes a number; the next spurt goes on.
		seq++;
		at += len + (size_t)((0.5 + u(rng) * 2.5) * rate) / frame * frame;
	}

	struct arrival {
		int64_t at_us;
		size_t k;
	};
	std::vector<arrival> arrivals;
	// At 3000 ppm a frame lasts 20000 / 1.003, about 19940 us, so the sender gains some 180 ms a
	// minute on the receiver.
	double period_us = 20000.0 / (1.0 + net.clock_ppm * 1e-6);
	bool burst = false;
	for (size_t k = 0; k < out.size(); k++) {
		burst = burst ? u(rng) >= net.burst_leave : u(rng) < net.burst_enter;
		if (burst)
			continue;
		double send_us = out[k].frame * period_us;
		// The 30 ms hold is longer than the 20 ms between packets, which is what lets a later
		// packet overtake.
		double delay_us = 5000.0 + u(rng) * net.jitter_max_ms * 1000.0 + (u(rng) < net.reorder ? 30000.0 : 0.0);
		arrivals.push_back({ (int64_t)(send_us + delay_us), k });
	}
	std::stable_sort(arrivals.begin(), arrivals.end(),
			[](const arrival &a, const arrival &b) { return a.at_us < b.at_us; });

	zelk_jitter *jb = zelk_jitter_new(40, 200);
	zelk_decoder *dec = zelk_decoder_new();
	std::vector<int16_t> heard;
	// The clear falls 0.4 s into the gap. The longest delay in the table is 5 + 150 + 30 = 185 ms,
	// so packets with old numbers have arrived by then and renumbered ones are still to come.
	int64_t clear_us = net.reconnect ? (int64_t)((reconnect_at + reconnect_frames / 2) * period_us) : -1;
	size_t next = 0;
	for (int64_t t = 0; heard.size() < total + rate; t += ZELK_FRAME_US) {
		if (clear_us >= 0 && t >= clear_us) {
			zelk_jitter_clear(jb);
			clear_us = -1;
		}
		for (; next < arrivals.size() && arrivals[next].at_us <= t; next++) {
			const packet &p = out[arrivals[next].k];
			zelk_jitter_push(jb, p.seq, p.data.data(), (int)p.data.size(), arrivals[next].at_us);
		}
		// Starts as silence, so samples that the playout leaves untouched are heard as silence.
		int16_t pcm[frame] = {};
		zelk_jitter_play(jb, dec, pcm, t);
		heard.insert(heard.end(), pcm, pcm + frame);
	}
	zelk_jitter_counts_get(jb, &o.counts);
	zelk_decoder_free(dec);
	zelk_jitter_free(jb);
	o.heard = listen_compare(sent.data(), sent.size(), heard.data(), heard.size(), 15 * frame);
	return o;
}
