/* Audio into and out of the reflector: a WAV file played into a talk group
 * as 20 ms Opus packets, and a talk group's audio decoded into a WAV file. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "codec.h"
#include "protocol.h"
#include "refl_impair.h"
#include "refl_internal.h"
#include "refl_wire.h"

static const uint32_t RATE = 8000;
/* Longest run of lost packets that the capture conceals; a longer jump is a
 * new transmission, not loss. */
static const int MAX_CONCEALED = 50;

static uint32_t get_le32(const uint8_t *p)
{
	// Each byte is widened before its shift; p[3] promoted to plain int could overflow into the
	// sign bit.
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint16_t get_le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}

/* Reads the samples of an 8 kHz mono 16-bit PCM WAV file; 0, or -1 with
 * the file's own format, or why it cannot be read, in err. Other formats
 * are refused rather than converted: a test compares what it hears with
 * exactly what it played. */
static int read_wav(const char *path, std::vector<int16_t> *samples, char *err, size_t err_capacity)
{
	FILE *f = fopen(path, "rb");
	if (!f) {
		snprintf(err, err_capacity, "cannot open %s: %s", path, strerror(errno));
		return -1;
	}
	std::vector<uint8_t> bytes;
	uint8_t chunk[4096];
	size_t n;
	while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
		bytes.insert(bytes.end(), chunk, chunk + n);
	fclose(f);
	if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 || memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
		snprintf(err, err_capacity, "%s is not a WAV file", path);
		return -1;
	}
	int format_ok = 0;
	char format[128] = "no format chunk before its data";
	for (size_t at = 12; at + 8 <= bytes.size();) {
		const uint8_t *h = bytes.data() + at;
		size_t size = get_le32(h + 4);
		size_t body = at + 8;
		if (size > bytes.size() - body)
			size = bytes.size() - body; /* a truncated last chunk still plays */
		if (memcmp(h, "fmt ", 4) == 0 && size >= 16) {
			const uint8_t *fmt = bytes.data() + body;
			format_ok = get_le16(fmt) == 1 && get_le16(fmt + 2) == 1 && get_le32(fmt + 4) == RATE &&
					get_le16(fmt + 14) == 16;
			snprintf(format, sizeof format, "%s, %u Hz, %u channel(s), %u-bit",
					get_le16(fmt) == 1 ? "PCM" : "not PCM", (unsigned)get_le32(fmt + 4),
					(unsigned)get_le16(fmt + 2), (unsigned)get_le16(fmt + 14));
		} else if (memcmp(h, "data", 4) == 0) {
			if (!format_ok)
				break;
			samples->resize(size / 2);
			for (size_t i = 0; i < size / 2; i++)
				(*samples)[i] = (int16_t)get_le16(bytes.data() + body + 2 * i);
			return 0;
		}
		at = body + size + (size & 1);
	}
	snprintf(err, err_capacity, "%s is %s; only 8000 Hz mono 16-bit PCM plays", path, format);
	return -1;
}

int refl_wav_check(const char *path, char *err, size_t err_capacity)
{
	std::vector<int16_t> samples;
	return read_wav(path, &samples, err, err_capacity);
}

static void put_le32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

static void put_le16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

static int write_wav(const char *path, const std::vector<int16_t> &samples)
{
	uint8_t h[44];
	uint32_t data_size = (uint32_t)(samples.size() * 2);
	memcpy(h, "RIFF", 4);
	// The RIFF size counts everything after its own field, so the 44-byte header adds 36: 160
	// samples make 320 data bytes and a size of 356.
	put_le32(h + 4, 36 + data_size);
	memcpy(h + 8, "WAVEfmt ", 8);
	put_le32(h + 16, 16);
	put_le16(h + 20, 1);
	put_le16(h + 22, 1);
	put_le32(h + 24, RATE);
	put_le32(h + 28, RATE * 2);
	put_le16(h + 32, 2);
	put_le16(h + 34, 16);
	memcpy(h + 36, "data", 4);
	put_le32(h + 40, data_size);
	// Samples go through put_le16 rather than straight from memory, so the file is little-endian
	// on every host.
	std::vector<uint8_t> body(data_size);
	for (size_t i = 0; i < samples.size(); i++)
		put_le16(body.data() + 2 * i, (uint16_t)samples[i]);
	FILE *f = fopen(path, "wb");
	if (!f) {
		fprintf(stderr, "reflector: cannot create %s\n", path);
		return -1;
	}
	int ok = fwrite(h, 1, sizeof h, f) == sizeof h && fwrite(body.data(), 1, body.size(), f) == body.size();
	// fclose flushes what stdio still buffers, so a full disk may show up only here.
	ok &= fclose(f) == 0;
	if (!ok)
		fprintf(stderr, "reflector: cannot write %s\n", path);
	return ok ? 0 : -1;
}

static void sleep_until(const struct timespec *t)
{
	// The deadline is absolute, so a sleep cut short by a signal resumes with the same t and does
	// not lengthen the wait.
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, t, NULL) != 0) {
	}
}

static void advance_ns(struct timespec *t, int64_t ns)
{
	t->tv_nsec += (long)ns;
	while (t->tv_nsec >= 1000000000L) {
		t->tv_sec++;
		t->tv_nsec -= 1000000000L;
	}
}

/* Sends the samples as 20 ms packets to every client with tg selected;
 * packets sent per client, or -1 with the reason in err. */
static int play_samples(refl_server *r, uint32_t tg, std::vector<int16_t> *samples, const int *stop, char *err,
		size_t err_capacity)
{
	pthread_mutex_lock(&r->lock);
	int bitrate = refl_impair_bitrate(r);
	int64_t period_ns = refl_impair_period_ns(r);
	pthread_mutex_unlock(&r->lock);
	zelk_encoder *enc = zelk_encoder_new(bitrate, 5);
	if (!enc) {
		snprintf(err, err_capacity, "no Opus encoder");
		return -1;
	}
	size_t frames = (samples->size() + ZELK_FRAME_SAMPLES - 1) / ZELK_FRAME_SAMPLES;
	samples->resize(frames * ZELK_FRAME_SAMPLES, 0); /* the last frame ends in silence */
	struct timespec next;
	clock_gettime(CLOCK_MONOTONIC, &next);
	int played = 0;
	for (size_t i = 0; i < frames && !(stop && __atomic_load_n(stop, __ATOMIC_ACQUIRE)); i++) {
		uint8_t packet[512];
		int size = zelk_encode(enc, samples->data() + i * ZELK_FRAME_SAMPLES, packet, sizeof packet);
		if (size < 0) {
			snprintf(err, err_capacity, "Opus encoding failed (%d)", size);
			played = -1;
			break;
		}
		pthread_mutex_lock(&r->lock);
		for (refl_conn *c : r->conns)
			if (c->authenticated && !c->kill && !c->closing && c->tg == tg)
				refl_impair_send(r, c, 0, c->tx_seq++, packet, (size_t)size);
		pthread_mutex_unlock(&r->lock);
		played++;
		advance_ns(&next, period_ns);
		sleep_until(&next);
	}
	zelk_encoder_free(enc);
	return played;
}

int refl_play_wav(refl_server *r, uint32_t tg, const char *path)
{
	std::vector<int16_t> samples;
	char err[512];
	int played = read_wav(path, &samples, err, sizeof err) < 0
			? -1
			: play_samples(r, tg, &samples, NULL, err, sizeof err);
	if (played < 0)
		fprintf(stderr, "reflector: %s\n", err);
	return played;
}

static int announce(refl_server *r, uint16_t type, uint32_t tg, const char *callsign)
{
	zelk_buf payload = {};
	if (refl_build_talker(&payload, tg, (const uint8_t *)callsign, strlen(callsign)) < 0)
		return -1;
	pthread_mutex_lock(&r->lock);
	refl_relay_talker(r, NULL, type, tg, payload.data, payload.len, callsign);
	pthread_mutex_unlock(&r->lock);
	zelk_buf_free(&payload);
	refl_wake(r);
	return 0;
}

int refl_play_talker(refl_server *r, uint32_t tg, const char *path, const char *callsign, const int *stop, char *err,
		size_t err_capacity)
{
	std::vector<int16_t> samples;
	if (read_wav(path, &samples, err, err_capacity) < 0)
		return -1;
	if (announce(r, ZELK_MSG_TALKER_START, tg, callsign) < 0) {
		snprintf(err, err_capacity, "callsign %s too long", callsign);
		return -1;
	}
	int played = play_samples(r, tg, &samples, stop, err, err_capacity);
	/* The stop goes out even after a failure: a node must not be left
	 * hearing a talker that is gone. */
	announce(r, ZELK_MSG_TALKER_STOP, tg, callsign);
	return played;
}

int refl_tg_listeners(refl_server *r, uint32_t tg)
{
	int n = 0;
	pthread_mutex_lock(&r->lock);
	for (const refl_conn *c : r->conns)
		n += c->authenticated && !c->kill && !c->closing && c->tg == tg && c->udp_known;
	pthread_mutex_unlock(&r->lock);
	return n;
}

void refl_capture_start(refl_server *r, uint32_t tg)
{
	// Group and buffer change under one lock, so packets of the earlier recording cannot mix with
	// the new one.
	pthread_mutex_lock(&r->lock);
	r->capturing = 1;
	r->capture_tg = tg;
	r->captured.clear();
	pthread_mutex_unlock(&r->lock);
}

/* Decodes one captured packet, concealing the packets lost since the last
 * one of the same sender. */
static void decode_captured(
		zelk_decoder *dec, const refl_captured &p, const refl_captured *prev, std::vector<int16_t> *out)
{
	int16_t pcm[480];
	if (prev && prev->conn == p.conn) {
		// The 16-bit cast handles wraparound: 65535 followed by 2 gives 3 - 1 = 2 lost. A repeated
		// number gives -1 and conceals nothing; a step back by one gives 65534, far over the
		// limit, and conceals nothing either.
		int lost = (uint16_t)(p.seq - prev->seq) - 1;
		for (int i = 0; i < lost && lost < MAX_CONCEALED; i++) {
			int n = zelk_decode_plc(dec, pcm, 480);
			if (n > 0)
				out->insert(out->end(), pcm, pcm + n);
		}
	}
	if (p.packet.empty())
		return;
	// A packet that fails to decode adds no samples, so the output gets shorter there.
	int n = zelk_decode(dec, p.packet.data(), (int)p.packet.size(), pcm, 480);
	if (n > 0)
		out->insert(out->end(), pcm, pcm + n);
}

int refl_capture_write_wav(refl_server *r, const char *path)
{
	pthread_mutex_lock(&r->lock);
	// Works on a copy, so decoding and file writing run without the lock. The recording is neither
	// stopped nor cleared, and a later call writes it again from its start.
	std::vector<refl_captured> packets = r->captured;
	pthread_mutex_unlock(&r->lock);
	zelk_decoder *dec = zelk_decoder_new();
	if (!dec) {
		fprintf(stderr, "reflector: no Opus decoder\n");
		return -1;
	}
	std::vector<int16_t> samples;
	// One decoder takes the packets in order, since its state carries over from one to the next.
	// prev is simply the packet before, so a change of sender conceals nothing.
	for (size_t i = 0; i < packets.size(); i++)
		decode_captured(dec, packets[i], i ? &packets[i - 1] : NULL, &samples);
	zelk_decoder_free(dec);
	if (write_wav(path, samples) < 0)
		return -1;
	// Concealed frames count too; an empty recording still writes a header-only file and returns
	// 0.
	return (int)(samples.size() / ZELK_FRAME_SAMPLES);
}
