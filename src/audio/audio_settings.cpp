// The one table of audio keys and the one way their values are read.
#include "audio_settings.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#define BAND_TEXT_MAX 128

// Files and scripts written for any of these spellings keep working, so none
// is ever dropped. The dB ceiling is listed before the linear one: in a file
// that holds both, the dB spelling wins.
const zelk_audio_setting zelk_audio_settings[] = {
	{ "gain", ZELK_AUDIO_GAIN, ZELK_AUDIO_NUMBER, ZELK_AUDIO_WRITTEN_FILE | ZELK_AUDIO_WRITTEN_COMMAND },
	{ "agc", ZELK_AUDIO_AGC, ZELK_AUDIO_SWITCH, ZELK_AUDIO_WRITTEN_FILE | ZELK_AUDIO_WRITTEN_COMMAND },
	{ "agc_target", ZELK_AUDIO_AGC_TARGET, ZELK_AUDIO_NUMBER,
			ZELK_AUDIO_WRITTEN_FILE | ZELK_AUDIO_WRITTEN_COMMAND },
	{ "lim_ceil_db", ZELK_AUDIO_LIM_CEIL, ZELK_AUDIO_CEILING_DB, ZELK_AUDIO_WRITTEN_FILE },
	{ "lim", ZELK_AUDIO_LIM_CEIL, ZELK_AUDIO_CEILING_DB, ZELK_AUDIO_WRITTEN_COMMAND },
	{ "lim_ceil", ZELK_AUDIO_LIM_CEIL, ZELK_AUDIO_CEILING_LINE, 0 },
	{ "eq_on", ZELK_AUDIO_EQ_ON, ZELK_AUDIO_SWITCH, ZELK_AUDIO_WRITTEN_FILE | ZELK_AUDIO_WRITTEN_COMMAND },
	{ "eq", ZELK_AUDIO_EQ, ZELK_AUDIO_BANDS, ZELK_AUDIO_WRITTEN_FILE | ZELK_AUDIO_WRITTEN_COMMAND },
	{ "ladspa", ZELK_AUDIO_LADSPA, ZELK_AUDIO_CHAIN, 0 },
};
const int zelk_audio_setting_count = (int)(sizeof(zelk_audio_settings) / sizeof(zelk_audio_settings[0]));

int zelk_audio_setting_direction(const char *name, const char **rest)
{
	if (strncmp(name, "rx_", 3) == 0 || strncmp(name, "tx_", 3) == 0) {
		*rest = name + 3;
		return name[0] == 't';
	}
	return -1;
}

const zelk_audio_setting *zelk_audio_setting_find(const char *rest)
{
	for (int i = 0; i < zelk_audio_setting_count; i++)
		if (strcmp(zelk_audio_settings[i].name, rest) == 0)
			return &zelk_audio_settings[i];
	return NULL;
}

const char *zelk_audio_setting_written(zelk_audio_field field, int where)
{
	for (int i = 0; i < zelk_audio_setting_count; i++)
		if (zelk_audio_settings[i].field == field && (zelk_audio_settings[i].written & where))
			return zelk_audio_settings[i].name;
	return NULL;
}

int zelk_audio_read_number(const char *text, float *out)
{
	float v = strtof(text, NULL);
	if (!isfinite(v))
		return -1;
	*out = v;
	return 0;
}

int zelk_audio_read_switch(const char *text)
{
	static const char *const on_words[] = { "yes", "true", "y", "t", "on" };
	for (const char *word : on_words)
		if (strcasecmp(text, word) == 0)
			return 1;
	return strtol(text, NULL, 10) != 0;
}

static int is_band_separator(char c)
{
	return c == ',' || c == ' ' || c == '\t';
}

int zelk_audio_read_bands(const char *text, float *bands)
{
	char buf[BAND_TEXT_MAX];
	float read[ZELK_EQ_BANDS];
	int band = 0;

	snprintf(buf, sizeof(buf), "%s", text);
	for (char *s = buf; *s && band < ZELK_EQ_BANDS;) {
		if (is_band_separator(*s)) {
			s++;
			continue;
		}
		char *piece = s;
		while (*s && !is_band_separator(*s))
			s++;
		if (*s)
			*s++ = '\0';
		if (zelk_audio_read_number(piece, &read[band++]) < 0)
			return -1;
	}
	memcpy(bands, read, (size_t)band * sizeof(read[0]));
	return 0;
}

float zelk_audio_db_to_ceiling(float db)
{
	return powf(10.0f, db / 20.0f) * 32767.0f;
}

float zelk_audio_ceiling_to_db(float ceiling)
{
	return ceiling > 0.0f ? 20.0f * log10f(ceiling / 32767.0f) : -90.0f;
}

int zelk_audio_setting_store(zelk_audio_cfg *cfg, const zelk_audio_setting *k, const char *value)
{
	float v;

	switch (k->kind) {
	case ZELK_AUDIO_SWITCH:
		if (k->field == ZELK_AUDIO_AGC)
			cfg->agc = zelk_audio_read_switch(value);
		else
			cfg->eq_on = zelk_audio_read_switch(value);
		return 0;
	case ZELK_AUDIO_BANDS:
		return zelk_audio_read_bands(value, cfg->eq);
	case ZELK_AUDIO_CHAIN:
		memset(cfg->ladspa, 0, sizeof(cfg->ladspa));
		cfg->ladspa_count = zelk_audio_parse_ladspa(value, cfg->ladspa, ZELK_LADSPA_MAX);
		return 0;
	case ZELK_AUDIO_NUMBER:
	case ZELK_AUDIO_CEILING_DB:
	case ZELK_AUDIO_CEILING_LINE:
		break;
	}
	if (zelk_audio_read_number(value, &v) < 0)
		return -1;
	if (k->kind == ZELK_AUDIO_CEILING_DB)
		cfg->lim_ceil = zelk_audio_db_to_ceiling(v);
	else if (k->kind == ZELK_AUDIO_CEILING_LINE)
		cfg->lim_ceil = v;
	else if (k->field == ZELK_AUDIO_GAIN)
		cfg->gain = v;
	else
		cfg->agc_target = v;
	return 0;
}
