/* Reads one section's audio keys from the driver's configuration file, with
 * the same key names and switch words as the driver itself. */
#include "mixer.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

enum { LINE_PIECE = 512, BAND_LIST_SIZE = 128, BAND_COUNT = 7 };

void mix_settings_default(struct mix_settings *s)
{
	memset(s, 0, sizeof *s);
	s->agc_target = 8000.0f;
	s->lim_ceil_db = -1.0f;
}

/* Converting a double beyond the float range is undefined; such a value
 * becomes what IEEE rounding would give: the largest float up to half a
 * float step beyond it, infinity further out. */
static float to_float(double d)
{
	const double limit = (double)FLT_MAX + ldexp(1.0, 103);
	if (d >= limit)
		return INFINITY;
	if (d <= -limit)
		return -INFINITY;
	if (d > FLT_MAX)
		return FLT_MAX;
	if (d < -FLT_MAX)
		return -FLT_MAX;
	return (float)d;
}

static float read_number(const char *value)
{
	return to_float(strtod(value, NULL));
}

static int32_t read_switch(const char *value)
{
	static const char *const on_words[] = { "yes", "true", "y", "t", "1", "on" };
	for (const char *word : on_words)
		if (strcasecmp(value, word) == 0)
			return 1;
	return 0;
}

/* A linear sample ceiling becomes dB below full scale; nothing at or below
 * zero has a logarithm, so it means the floor. */
static float ceiling_to_db(float v)
{
	return v > 0.0f ? 20.0f * log10f(v / 32767.0f) : -90.0f;
}

/* Bands the list does not reach keep what they had. */
static void read_band_list(const char *value, float *eq)
{
	char list[BAND_LIST_SIZE];
	snprintf(list, sizeof list, "%s", value);
	int band = 0;
	char *save = NULL;
	for (char *piece = strtok_r(list, ", \t", &save); piece && band < BAND_COUNT;
			piece = strtok_r(NULL, ", \t", &save))
		eq[band++] = read_number(piece);
}

static void apply_key(const char *field, const char *value, struct mix_settings *s)
{
	if (strcmp(field, "gain") == 0)
		s->gain = read_number(value);
	else if (strcmp(field, "agc") == 0)
		s->agc = read_switch(value);
	else if (strcmp(field, "agc_target") == 0)
		s->agc_target = read_number(value);
	else if (strcmp(field, "lim_ceil_db") == 0)
		s->lim_ceil_db = read_number(value);
	else if (strcmp(field, "lim_ceil") == 0)
		s->lim_ceil_db = ceiling_to_db(read_number(value));
	else if (strcmp(field, "eq_on") == 0)
		s->eq_on = read_switch(value);
	else if (strcmp(field, "eq") == 0)
		read_band_list(value, s->eq);
}

static void trim_end(char *s, const char *chars)
{
	size_t n = strlen(s);
	while (n > 0 && strchr(chars, s[n - 1]))
		s[--n] = '\0';
}

/* "key = value ; comment" inside the chosen section. */
static void read_key_line(char *p, struct mix_settings *rx, struct mix_settings *tx)
{
	char *equals = strchr(p, '=');
	if (!equals)
		return;
	*equals = '\0';
	char *key = p;
	trim_end(key, " \t");
	char *value = equals + 1;
	value += strspn(value, " \t");
	value[strcspn(value, ";#")] = '\0';
	trim_end(value, "\t\n ");

	if (strncmp(key, "rx_", 3) == 0)
		apply_key(key + 3, value, rx);
	else if (strncmp(key, "tx_", 3) == 0)
		apply_key(key + 3, value, tx);
}

void mix_read_settings(const char *conf_path, const char *section, struct mix_settings *rx, struct mix_settings *tx)
{
	FILE *f = fopen(conf_path, "r");
	if (!f)
		return;
	char line[LINE_PIECE];
	int in_section = 0;
	while (fgets(line, sizeof line, f)) {
		char *p = line + strspn(line, " \t");
		if (*p == '\0' || *p == '\n' || *p == ';' || *p == '#')
			continue;
		if (*p == '[') {
			char *close = strchr(p, ']');
			if (close) {
				*close = '\0';
				in_section = strcmp(p + 1, section) == 0;
			}
			continue;
		}
		if (in_section)
			read_key_line(p, rx, tx);
	}
	fclose(f);
}
