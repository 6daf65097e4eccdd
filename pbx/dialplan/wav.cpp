/* WAV files of 16-bit mono PCM at 8000 Hz, the host's media format. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dialplan/wav.h"

static uint32_t le32(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t le16(const unsigned char *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

static void put32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
	p[2] = (unsigned char)(v >> 16);
	p[3] = (unsigned char)(v >> 24);
}

FILE *wav_open_read(const char *path, uint32_t *data_bytes, char *err, size_t errlen)
{
	FILE *f = fopen(path, "rb");
	if (!f) {
		snprintf(err, errlen, "cannot open %s", path);
		return NULL;
	}
	unsigned char hdr[12];
	if (fread(hdr, 1, 12, f) != 12 || memcmp(hdr, "RIFF", 4) || memcmp(hdr + 8, "WAVE", 4)) {
		snprintf(err, errlen, "%s is not a WAV file", path);
		fclose(f);
		return NULL;
	}
	int fmt_ok = 0;
	unsigned char chunk[8];
	while (fread(chunk, 1, 8, f) == 8) {
		uint32_t size = le32(chunk + 4);
		if (!memcmp(chunk, "fmt ", 4)) {
			unsigned char fmt[16];
			if (size < 16 || fread(fmt, 1, 16, f) != 16)
				break;
			fmt_ok = le16(fmt) == 1 && le16(fmt + 2) == 1 && le32(fmt + 4) == 8000 && le16(fmt + 14) == 16;
			if (!fmt_ok)
				break;
			if (fseek(f, (long)(size - 16 + (size & 1)), SEEK_CUR))
				break;
		} else if (!memcmp(chunk, "data", 4)) {
			if (!fmt_ok)
				break;
			*data_bytes = size;
			return f;
		} else if (fseek(f, (long)(size + (size & 1)), SEEK_CUR)) {
			break;
		}
	}
	snprintf(err, errlen, "%s is not 16-bit mono 8000 Hz PCM", path);
	fclose(f);
	return NULL;
}

FILE *wav_create(const char *path)
{
	FILE *f = fopen(path, "wb");
	if (!f)
		return NULL;
	unsigned char hdr[44] = { 0 };
	memcpy(hdr, "RIFF", 4);
	memcpy(hdr + 8, "WAVEfmt ", 8);
	put32(hdr + 16, 16);
	hdr[20] = 1;
	hdr[22] = 1;
	put32(hdr + 24, 8000);
	put32(hdr + 28, 16000);
	hdr[32] = 2;
	hdr[34] = 16;
	memcpy(hdr + 36, "data", 4);
	if (fwrite(hdr, 1, sizeof(hdr), f) != sizeof(hdr)) {
		fclose(f);
		return NULL;
	}
	return f;
}

int wav_finish(FILE *f, uint32_t data_bytes)
{
	unsigned char size[4];
	int res = 0;
	put32(size, 36 + data_bytes);
	res |= fseek(f, 4, SEEK_SET) || fwrite(size, 1, 4, f) != 4;
	put32(size, data_bytes);
	res |= fseek(f, 40, SEEK_SET) || fwrite(size, 1, 4, f) != 4;
	res |= fclose(f);
	return res ? -1 : 0;
}
