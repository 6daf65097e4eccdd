// The token list of "zelk eq <section> set ...", split into words the way
// the host's command line splits it, then the stored override put to use.
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "chain/override.h"
#include "fuzz_host.h"

static int devnull = -1;

static void check(bool ok)
{
	if (!ok)
		abort();
}

static void check_cfg(const zelk_audio_cfg *c)
{
	check(c->ladspa_count >= 0 && c->ladspa_count <= ZELK_LADSPA_MAX);
	for (int i = 0; i < c->ladspa_count; i++) {
		const zelk_ladspa_entry *e = &c->ladspa[i];
		check(e->label[0] && memchr(e->label, '\0', sizeof(e->label)));
		check(e->ncontrols >= 0 && e->ncontrols <= ZELK_LADSPA_MAX_CONTROLS);
		for (int k = 0; k < e->ncontrols; k++)
			check(isfinite(e->controls[k]));
	}
	check(isfinite(c->gain) && isfinite(c->agc_target));
	/* Every number an override holds lies in its setting's range (0: not set). */
	check(c->gain >= -30.0f && c->gain <= 30.0f);
	check(c->agc_target == 0.0f || (c->agc_target >= 1000.0f && c->agc_target <= 20000.0f));
	check(c->lim_ceil == 0.0f || (c->lim_ceil >= 1036.0f && c->lim_ceil <= 32767.5f));
	for (int i = 0; i < ZELK_EQ_BANDS; i++)
		check(c->eq[i] >= -12.0f && c->eq[i] <= 12.0f);
	check(c->agc == 0 || c->agc == 1);
	check(c->eq_on == 0 || c->eq_on == 1);
}

// The override reaches the audio path of every channel of the section; it
// must run there without an undefined conversion. Plug-ins are left out: a
// label search walks every installed library, and chains have their own
// target.
static void run_chain(const zelk_audio_cfg *c)
{
	zelk_audio_cfg plain = *c;
	plain.ladspa_count = 0;
	zelk_audio a;
	memset(&a, 0, sizeof(a));
	zelk_audio_init_cfg(&a, &plain);
	int16_t frame[160];
	for (int i = 0; i < 160; i++)
		frame[i] = (int16_t)(i % 2 ? 30000 : -30000);
	zelk_audio_process(&a, frame, 160);
	zelk_audio_free(&a);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	// A set builds the named plug-ins at once; with no plug-in directory a
	// chain fails fast, as the command reports, instead of walking every
	// installed library at each input.
	setenv("LADSPA_PATH", "/nonexistent", 1);
	// An override is taken only for a link section the file has.
	static const char conf[] = "[hub]\nhost = 127.0.0.1\nlogin = n\ntg = 1\n";
	fuzz_host_start();
	fuzz_host_write_config("zelk.conf", conf, sizeof(conf) - 1);
	devnull = open("/dev/null", O_WRONLY);
	return devnull >= 0 ? 0 : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *line = (char *)malloc(size + 1);
	memcpy(line, data, size);
	line[size] = '\0';

	const char *argv[AST_MAX_ARGS + 1] = { "zelk", "eq", "hub", "set" };
	int argc = 4;
	char *save = NULL;
	for (char *word = strtok_r(line, " \t\r\n", &save); word && argc < AST_MAX_ARGS;
			word = strtok_r(NULL, " \t\r\n", &save))
		argv[argc++] = word;
	argv[argc] = NULL;

	struct ast_cli_entry entry = {};
	struct ast_cli_args args = { devnull, argc, argv, "", "", 0, 0 };
	// Only a chain naming a plug-in, which cannot load here, is refused.
	char *result = zelk_cli_eq(&entry, 0, &args);
	check(result == CLI_SUCCESS || result == CLI_FAILURE);

	zelk_audio_cfg rx, tx;
	if (result == CLI_SUCCESS) {
		check(zelk_override_get("hub", &rx, &tx) == 1);
		check_cfg(&rx);
		check_cfg(&tx);
		run_chain(&rx);
		run_chain(&tx);
	}

	free(line);
	return 0;
}
