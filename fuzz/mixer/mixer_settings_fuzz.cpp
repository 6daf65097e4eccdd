// The mixer's readers of outside text on one input: every line of it as a
// line of "core show settings", and the whole of it as the driver's
// configuration file, searched for a section whose settings are then read and
// written out as an override command.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../fuzz_scratch.h"

#include "mixer.h"

static char path[256];
static int scratch = -1;
static FILE *quiet;

static void check(bool ok)
{
	if (!ok)
		abort();
}

static void check_dir_lines(const char *text)
{
	char dir[400];
	const char *line = text;
	while (*line) {
		size_t n = strcspn(line, "\n");
		char *piece = strndup(line, n + (line[n] == '\n'));
		if (mix_settings_line_dir(piece, dir, sizeof dir)) {
			size_t len = strlen(dir);
			check(len < sizeof dir);
			check(len == 0 || !strchr("\t\n ", dir[len - 1]));
		}
		free(piece);
		line += n + (line[n] == '\n');
	}
}

static void check_settings_text(const char *prefix, const struct mix_settings *s)
{
	char out[400];
	mix_settings_text(out, sizeof out, prefix, s);
	check(strlen(out) < sizeof out && strncmp(out, prefix, strlen(prefix)) == 0);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	scratch = fuzz_scratch_file(path, sizeof(path), "zelk-fuzz-mixer-");
	if (scratch < 0)
		return -1;
	quiet = fopen("/dev/null", "w");
	return quiet ? 0 : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *text = (char *)malloc(size + 1);
	memcpy(text, data, size);
	text[size] = '\0';
	check_dir_lines(text);
	free(text);

	check(fuzz_scratch_write(scratch, data, size) == 0);

	// The search says on stderr when it finds nothing; millions of those
	// lines would drown the fuzzer's own report. Sanitizer reports write to
	// the descriptor, not this stream, and still show.
	char section[80];
	FILE *saved = stderr;
	stderr = quiet;
	int found = mix_search_section(path, section, sizeof section);
	stderr = saved;
	if (found != 0)
		return 0;
	check(strlen(section) < sizeof section);
	check(strcmp(section, "general") != 0 && strncmp(section, "settings", 8) != 0);

	struct mix_settings rx, tx;
	mix_settings_default(&rx);
	mix_settings_default(&tx);
	mix_read_settings(path, section, &rx, &tx);
	check(rx.agc == 0 || rx.agc == 1);
	check(tx.eq_on == 0 || tx.eq_on == 1);
	check_settings_text("rx", &rx);
	check_settings_text("tx", &tx);
	return 0;
}
