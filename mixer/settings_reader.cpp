/* Reads one section's audio keys from the driver's configuration file, with
 * the driver's own key table and value rules. */
#include "mixer.h"

#include <stdio.h>
#include <string.h>

#include "audio_settings.h"

enum { LINE_PIECE = 512 };

void mix_settings_default(struct mix_settings *s)
{
	memset(s, 0, sizeof *s);
	s->agc_target = 8000.0f;
	s->lim_ceil_db = -1.0f;
}

/* Through the driver's own table of audio keys and its value rules: a key
 * the driver reads is read here the same way, and a value it refuses (not
 * wholly a number, out of its range) is passed over, leaving what the field
 * had. The LADSPA chain is not the mixer's to edit. */
static void apply_setting(const char *rest, const char *value, struct mix_settings *s)
{
	const zelk_audio_setting *k = zelk_audio_setting_find(rest);
	zelk_audio_cfg c;

	if (!k || k->field == ZELK_AUDIO_LADSPA)
		return;
	memset(&c, 0, sizeof c);
	/* Bands a short list does not reach keep their value. */
	memcpy(c.eq, s->eq, sizeof c.eq);
	if (zelk_audio_setting_store(&c, k, value) != ZELK_AUDIO_TAKEN)
		return;
	switch (k->field) {
	case ZELK_AUDIO_GAIN:
		s->gain = c.gain;
		return;
	case ZELK_AUDIO_AGC:
		s->agc = c.agc;
		return;
	case ZELK_AUDIO_AGC_TARGET:
		s->agc_target = c.agc_target;
		return;
	case ZELK_AUDIO_LIM_CEIL:
		s->lim_ceil_db = zelk_audio_ceiling_to_db(c.lim_ceil);
		return;
	case ZELK_AUDIO_EQ_ON:
		s->eq_on = c.eq_on;
		return;
	case ZELK_AUDIO_EQ:
		memcpy(s->eq, c.eq, sizeof s->eq);
		return;
	case ZELK_AUDIO_LADSPA:
		return;
	}
}

static void trim_end(char *s, const char *chars)
{
	size_t n = strlen(s);
	while (n > 0 && strchr(chars, s[n - 1]))
		s[--n] = '\0';
}

/* "key = value ; comment" inside the chosen section. */
static void read_setting_line(char *p, struct mix_settings *rx, struct mix_settings *tx)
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

	const char *rest;
	int dir = zelk_audio_setting_direction(key, &rest);
	if (dir >= 0)
		apply_setting(rest, value, dir ? tx : rx);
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
			read_setting_line(p, rx, tx);
	}
	fclose(f);
}
