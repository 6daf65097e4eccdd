// A LADSPA chain text: parsed, printed in canonical form, parsed again. The
// canonical form must read back as the same chain and print unchanged.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "audio.h"

// Chain texts longer than this are cut when parsed, so only canonical texts
// within it can round-trip.
enum { CHAIN_TEXT_MAX = 1023, OUT_SIZE = 8192 };

static void check(bool ok)
{
	if (!ok)
		abort();
}

// The canonical form prints six significant digits.
static bool same_control(float a, float b)
{
	return a == b || fabsf(a - b) <= 1e-5f * fmaxf(fabsf(a), fabsf(b));
}

static void check_entries(const zelk_ladspa_entry *e, int count)
{
	check(count >= 0 && count <= ZELK_LADSPA_MAX);
	for (int i = 0; i < count; i++) {
		check(e[i].label[0] && memchr(e[i].label, '\0', sizeof(e[i].label)));
		check(e[i].enabled == 0 || e[i].enabled == 1);
		check(e[i].ncontrols >= 0 && e[i].ncontrols <= ZELK_LADSPA_MAX_CONTROLS);
		for (int k = 0; k < e[i].ncontrols; k++)
			check(isfinite(e[i].controls[k]));
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *text = (char *)malloc(size + 1);
	memcpy(text, data, size);
	text[size] = '\0';

	// Exactly the capacity, on the heap, so that one entry too many is caught.
	zelk_ladspa_entry *first = (zelk_ladspa_entry *)calloc(ZELK_LADSPA_MAX, sizeof(*first));
	zelk_ladspa_entry *again = (zelk_ladspa_entry *)calloc(ZELK_LADSPA_MAX, sizeof(*again));
	char *canonical = (char *)malloc(OUT_SIZE);
	char *reprinted = (char *)malloc(OUT_SIZE);

	int count = zelk_audio_parse_ladspa(text, first, ZELK_LADSPA_MAX);
	check_entries(first, count);
	zelk_audio_ladspa_to_str(first, count, canonical, OUT_SIZE);
	size_t canonical_len = strlen(canonical);
	check(canonical_len < OUT_SIZE - 1);

	if (canonical_len <= CHAIN_TEXT_MAX) {
		int count_again = zelk_audio_parse_ladspa(canonical, again, ZELK_LADSPA_MAX);
		check(count_again == count);
		for (int i = 0; i < count; i++) {
			check(strcmp(first[i].label, again[i].label) == 0);
			check(first[i].enabled == again[i].enabled);
			check(first[i].ncontrols == again[i].ncontrols);
			for (int k = 0; k < first[i].ncontrols; k++)
				check(same_control(first[i].controls[k], again[i].controls[k]));
		}
		zelk_audio_ladspa_to_str(again, count_again, reprinted, OUT_SIZE);
		check(strcmp(canonical, reprinted) == 0);
	}

	// A short buffer cuts the text but always terminates it.
	for (int cut = 1; cut <= 16 && (size_t)cut <= canonical_len + 1; cut++) {
		char *small = (char *)malloc((size_t)cut);
		zelk_audio_ladspa_to_str(first, count, small, cut);
		check(strlen(small) == (size_t)cut - 1 && memcmp(small, canonical, (size_t)cut - 1) == 0);
		free(small);
	}

	free(reprinted);
	free(canonical);
	free(again);
	free(first);
	free(text);
	return 0;
}
