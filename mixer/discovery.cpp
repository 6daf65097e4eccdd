/* Settles, before the screen opens, where the PBX keeps its configuration,
 * which driver's file is tuned and which section of it. */
#include "mixer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "copy_text.h"

const struct mix_driver mix_drivers[MIX_DRIVER_COUNT] = {
	{ "tovra", "tovra", "tovra.conf" },
	{ "zelk", "zelk", "zelk.conf" },
	{ "melda", "melda", "melda.conf" },
};

/* fgets pieces: a longer line is simply read as several. */
enum { LINE_PIECE = 512 };

static int find_driver_word(const char *word)
{
	for (int row = 0; row < MIX_DRIVER_COUNT; row++)
		if (strcmp(word, mix_drivers[row].word) == 0)
			return row;
	return -1;
}

/* The last driver word counts; the first other word is the section. */
static void parse_args(int argc, char **argv, int *row, const char **section_word)
{
	*row = -1;
	*section_word = NULL;
	for (int i = 1; i < argc; i++) {
		int r = find_driver_word(argv[i]);
		if (r >= 0)
			*row = r;
		else if (!*section_word)
			*section_word = argv[i];
	}
}

/* The PBX prints "Configuration directory:", older wording had "Config
 * directory:"; whichever comes first in the line names the directory. */
static const char *directory_label(const char *line)
{
	const char *shortform = strstr(line, "onfig directory");
	const char *longform = strstr(line, "onfiguration directory");
	if (!shortform)
		return longform;
	if (!longform)
		return shortform;
	return shortform < longform ? shortform : longform;
}

static void trim_end(char *s, const char *chars)
{
	size_t n = strlen(s);
	while (n > 0 && strchr(chars, s[n - 1]))
		s[--n] = '\0';
}

int mix_settings_line_dir(const char *line, char *conf_dir, size_t size)
{
	const char *label = directory_label(line);
	const char *colon = label ? strchr(label, ':') : NULL;
	if (!colon)
		return 0;
	const char *dir = colon + 1;
	dir += strspn(dir, " \t");
	zelk_copy_text(conf_dir, size, dir);
	trim_end(conf_dir, "\t\n ");
	return 1;
}

/* The PBX names its directory in "core show settings"; one that does not
 * answer, or names none, leaves the usual place, with the reason kept so
 * that the operator knows the directory was assumed. */
static void find_conf_dir(struct mix_setup *setup)
{
	static struct mix_run run;
	char *dir = setup->conf_dir;
	size_t size = sizeof setup->conf_dir;
	dir[0] = '\0';
	setup->dir_assumed[0] = '\0';
	mix_run_command(&run, "core show settings");
	if (run.status == 0) {
		for (char *line = run.answer; line && *line;) {
			char *next = strchr(line, '\n');
			if (next)
				*next++ = '\0';
			if (mix_settings_line_dir(line, dir, size))
				break;
			line = next;
		}
	}
	if (dir[0])
		return;
	if (run.status == 0) {
		snprintf(setup->dir_assumed, sizeof setup->dir_assumed, "the PBX named none");
	} else {
		snprintf(setup->dir_assumed, sizeof setup->dir_assumed, "the PBX did not answer");
		mix_run_failure(&run, setup->dir_why, sizeof setup->dir_why);
	}
	zelk_copy_text(dir, size, "/etc/asterisk");
}

static void driver_path(char *path, size_t size, const char *conf_dir, int row)
{
	snprintf(path, size, "%s/%s", conf_dir, mix_drivers[row].conf_file);
}

/* Without a driver word, the one driver whose file exists is meant. */
static int probe_driver(const struct mix_setup *setup)
{
	const char *conf_dir = setup->conf_dir;
	int found = 0;
	int last = -1;
	for (int row = 0; row < MIX_DRIVER_COUNT; row++) {
		char path[512];
		driver_path(path, sizeof path, conf_dir, row);
		FILE *f = fopen(path, "r");
		if (!f)
			continue;
		fclose(f);
		found++;
		last = row;
	}
	if (found == 1)
		return last;
	fprintf(stderr, "zelkmixer: specify a driver (%s", mix_drivers[0].word);
	fprintf(stderr, "|%s", mix_drivers[1].word);
	fprintf(stderr, "|%s", mix_drivers[2].word);
	fprintf(stderr, ") — found %d config file(s) in %s\n", found, conf_dir);
	if (setup->dir_assumed[0])
		fprintf(stderr, "zelkmixer: %s assumed: %s%s%s%s\n", conf_dir, setup->dir_assumed,
				setup->dir_why[0] ? " (" : "", setup->dir_why, setup->dir_why[0] ? ")" : "");
	return -1;
}

int mix_search_section(const char *conf_path, char *section, size_t size)
{
	FILE *f = fopen(conf_path, "r");
	int found = 0;
	if (!f) {
		fprintf(stderr, "zelkmixer: cannot read %s (%s) — pass a section as an argument\n", conf_path,
				strerror(errno));
		return -1;
	}
	char line[LINE_PIECE];
	while (!found && fgets(line, sizeof line, f)) {
		char *p = line + strspn(line, " \t");
		char *close = *p == '[' ? strchr(p, ']') : NULL;
		if (!close)
			continue;
		*close = '\0';
		const char *name = p + 1;
		/* [web:NAME] is an account of the driver's web page, never a link. */
		if (strcmp(name, "general") == 0 || strncmp(name, "settings", 8) == 0 || strncmp(name, "web:", 4) == 0)
			continue;
		zelk_copy_text(section, size, name);
		found = 1;
	}
	fclose(f);
	if (!found)
		fprintf(stderr, "zelkmixer: no section found in %s — pass one as an argument\n", conf_path);
	return found ? 0 : -1;
}

int mix_discover(int argc, char **argv, struct mix_setup *setup)
{
	int row;
	const char *section_word;
	parse_args(argc, argv, &row, &section_word);
	find_conf_dir(setup);
	if (row < 0)
		row = probe_driver(setup);
	if (row < 0)
		return -1;
	setup->cmd_word = mix_drivers[row].cmd_word;
	driver_path(setup->conf_path, sizeof setup->conf_path, setup->conf_dir, row);
	if (section_word)
		zelk_copy_text(setup->section, sizeof setup->section, section_word);
	else if (mix_search_section(setup->conf_path, setup->section, sizeof setup->section) < 0)
		return -1;
	mix_settings_default(&setup->rx);
	mix_settings_default(&setup->tx);
	FILE *f = fopen(setup->conf_path, "r");
	setup->conf_found = f != NULL;
	if (f)
		fclose(f);
	mix_read_settings(setup->conf_path, setup->section, &setup->rx, &setup->tx);
	return 0;
}

void mix_file_note(const struct mix_setup *setup, char *out, size_t size)
{
	snprintf(out, size, "file: %s%s; directory %s%s", setup->conf_path,
			setup->conf_found ? "" : " (not found: defaults shown)",
			setup->dir_assumed[0] ? "assumed: " : "from the PBX", setup->dir_assumed);
}
