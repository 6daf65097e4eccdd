// The monitor list and a band list of zelk.conf, both read from one text.
// Each list reader sees only a fixed prefix of its text, so the checks count
// the pieces in that prefix.
#include <stdlib.h>
#include <string.h>

#include "audio_settings.h"
#include "core/settings_table.h"

// Bytes of the text each reader looks at: its buffer less the terminator.
enum { BAND_TEXT_SEEN = 127, MONITOR_TEXT_SEEN = 255 };

static void check(bool ok)
{
	if (!ok)
		abort();
}

static bool is_separator(char c)
{
	return c == ',' || c == ' ' || c == '\t';
}

static int count_pieces(const char *text, size_t seen)
{
	int pieces = 0;
	bool in_piece = false;
	for (size_t i = 0; i < seen && text[i]; i++) {
		bool piece_char = !is_separator(text[i]);
		if (piece_char && !in_piece)
			pieces++;
		in_piece = piece_char;
	}
	return pieces;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *text = (char *)malloc(size + 1);
	memcpy(text, data, size);
	text[size] = '\0';

	// Exactly the seven bands, on the heap, so that an eighth write is caught.
	static const float untouched = 1234.5f;
	float *bands = (float *)malloc(ZELK_EQ_BANDS * sizeof(float));
	for (int i = 0; i < ZELK_EQ_BANDS; i++)
		bands[i] = untouched;
	zelk_audio_read_bands(text, bands);
	int band_pieces = count_pieces(text, BAND_TEXT_SEEN);
	for (int i = band_pieces; i < ZELK_EQ_BANDS; i++)
		check(memcmp(&bands[i], &untouched, sizeof(float)) == 0);
	free(bands);

	zelk_settings *s = (zelk_settings *)calloc(1, sizeof(*s));
	zelk_parse_monitor_list(s, text);
	int monitor_pieces = count_pieces(text, MONITOR_TEXT_SEEN);
	check(s->monitor_count == (monitor_pieces < ZELK_MAX_MONITOR ? monitor_pieces : ZELK_MAX_MONITOR));
	free(s);

	free(text);
	return 0;
}
