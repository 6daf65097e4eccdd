// A whole zelk.conf section, read by the stand-in host's configuration
// reader and loaded into a channel's settings as a channel request would.
// Input: the file's text after the line "[hub]" (it may open other sections).
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "fuzz_host.h"
#include "pbxhost.h"
#include "core/config.h"

static void check(bool ok)
{
	if (!ok)
		abort();
}

static bool terminated(const char *text, size_t size)
{
	return memchr(text, '\0', size) != NULL;
}

// Spoils every occurrence of word (case-insensitively) in text.
static void spoil_word(char *text, size_t size, const char *word)
{
	size_t n = strlen(word);
	for (size_t i = 0; i + n <= size; i++)
		if (strncasecmp(text + i, word, n) == 0)
			text[i + 1] = 'x';
}

// Two things are kept out of the file. Chain texts have their own target,
// and here every plug-in label would cost a walk through every installed
// plug-in library. An include may name any file, a device or a pipe that
// blocks, which would be a finding about the fuzzer's surroundings.
static void drop_slow_lines(char *text, size_t size)
{
	spoil_word(text, size, "ladspa");
	spoil_word(text, size, "#include");
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	fuzz_host_start();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char header[] = "[hub]\n";
	char *text = (char *)malloc(sizeof(header) - 1 + size);

	memcpy(text, header, sizeof(header) - 1);
	memcpy(text + sizeof(header) - 1, data, size);
	drop_slow_lines(text, sizeof(header) - 1 + size);
	fuzz_host_write_config("zelk.conf", text, sizeof(header) - 1 + size);
	free(text);

	zelk_settings *s = (zelk_settings *)calloc(1, sizeof(*s));
	int cause = 0;
	if (zelk_load_section(s, "hub", &cause) == 0) {
		check(s->host[0] && s->login[0] && s->default_tg != 0);
		check(terminated(s->name, sizeof(s->name)) && terminated(s->host, sizeof(s->host)) &&
				terminated(s->login, sizeof(s->login)) &&
				terminated(s->password, sizeof(s->password)) &&
				terminated(s->callsign, sizeof(s->callsign)) && s->callsign[0]);
		for (const char *c = s->login; *c; c++)
			check(!islower((unsigned char)*c));
		check(s->jitter >= 0 && s->jitter <= s->jitter_max && s->jitter_max <= 500);
		check(s->tx_hold >= 0 && s->tx_hold <= 5000);
		check(s->rx_hold >= 0 && s->rx_hold <= 2000 && s->rx_hold_frames >= 1 && s->rx_hold_frames <= 100);
		check(s->tg_timeout >= 0);
		check(s->monitor_count >= 0 && s->monitor_count <= ZELK_MAX_MONITOR);
		check(s->rx_cfg.ladspa_count == 0 && s->tx_cfg.ladspa_count == 0);

		// Whatever the file holds, the chains it configures must run without
		// an undefined conversion on a loud frame.
		int16_t frame[160];
		for (int i = 0; i < 160; i++)
			frame[i] = (int16_t)(i % 2 ? 30000 : -30000);
		for (int tx = 0; tx < 2; tx++) {
			zelk_audio a;
			memset(&a, 0, sizeof(a));
			zelk_audio_init_cfg(&a, tx ? &s->tx_cfg : &s->rx_cfg);
			zelk_audio_process(&a, frame, 160);
			zelk_audio_free(&a);
		}
	}
	free(s);
	pbxhost_log_clear();
	return 0;
}
