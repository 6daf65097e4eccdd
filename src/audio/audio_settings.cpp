// The one table of audio keys and the one way their values are read.
#include "audio_settings.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Turns the text of an audio setting into a field of zelk_audio_cfg and puts a refusal into words.
// The direction function splits off the prefix, the lookup finds the table entry for the rest, and
// the store function lets that entry's kind pick the reader and its field pick the range and
// destination. Nothing is written to the settings until the whole value has passed. Storing, band
// reading and refusal messages draw on the same ranges, so a changed limit shows up in all of
// them.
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
		// The comparison above leaves only 'r' or 't' here, so this gives 0 for rx and 1 for tx.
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
	// The first match in table order wins: for the ceiling the file bit gives "lim_ceil_db" and
	// the command bit "lim". The chain's entry has no bits set, so it ends in NULL.
	for (int i = 0; i < zelk_audio_setting_count; i++)
		if (zelk_audio_settings[i].field == field && (zelk_audio_settings[i].written & where))
			return zelk_audio_settings[i].name;
	return NULL;
}

/* The ranges real use needs and no more: a gain or band past them is a typo
 * or an attack (1024 dB), and the mixer's controls span exactly these. */
static const zelk_audio_range gain_range = { -30.0f, 30.0f, "dB" };
static const zelk_audio_range band_range = { -12.0f, 12.0f, "dB" };
static const zelk_audio_range agc_target_range = { 1000.0f, 20000.0f, "" };
static const zelk_audio_range ceiling_range = { -30.0f, 0.0f, "dB" };

const zelk_audio_range *zelk_audio_setting_range(zelk_audio_field field)
{
	switch (field) {
	case ZELK_AUDIO_GAIN:
		return &gain_range;
	case ZELK_AUDIO_EQ:
		return &band_range;
	case ZELK_AUDIO_AGC_TARGET:
		return &agc_target_range;
	case ZELK_AUDIO_LIM_CEIL:
		return &ceiling_range;
	case ZELK_AUDIO_AGC:
	case ZELK_AUDIO_EQ_ON:
	case ZELK_AUDIO_LADSPA:
		break;
	}
	return NULL;
}

static const char *skip_blanks(const char *s)
{
	while (*s == ' ' || *s == '\t')
		s++;
	return s;
}

static const char *skip_digits(const char *s)
{
	while (*s >= '0' && *s <= '9')
		s++;
	return s;
}

/* strtof alone would take "12abc" for 12, "0x1p10" for 1024 and "" for 0:
 * the form is checked first, and only a whole decimal number is read. */
zelk_audio_refusal zelk_audio_read_number(const char *text, float *out)
{
	const char *s = skip_blanks(text);
	const char *start = s;

	if (*s == '+' || *s == '-')
		s++;
	const char *digits = s;
	s = skip_digits(s);
	// One digit on either side of the point is enough: "5." and ".5" pass, while "." and "-" do
	// not.
	int whole = s > digits;
	if (*s == '.') {
		const char *fraction = ++s;
		s = skip_digits(s);
		whole |= s > fraction;
	}
	if (!whole)
		return ZELK_AUDIO_NOT_A_NUMBER;
	if (*s == 'e' || *s == 'E') {
		s++;
		if (*s == '+' || *s == '-')
			s++;
		const char *exponent = s;
		s = skip_digits(s);
		// Without this, "1e" would pass as 1, since strtof stops before an exponent that has no
		// digits.
		if (s == exponent)
			return ZELK_AUDIO_NOT_A_NUMBER;
	}
	if (*skip_blanks(s) != '\0')
		return ZELK_AUDIO_NOT_A_NUMBER;
	// Reading starts at the sign, which the scan has already stepped over. A number such as 1e39
	// has the right form but becomes infinity, hence the separate refusal below.
	float v = strtof(start, NULL);
	if (!isfinite(v))
		return ZELK_AUDIO_OUT_OF_RANGE;
	*out = v;
	return ZELK_AUDIO_TAKEN;
}

int zelk_audio_read_switch(const char *text)
{
	static const char *const on_words[] = { "yes", "true", "y", "t", "on" };
	static const char *const off_words[] = { "no", "false", "n", "f", "off" };
	for (const char *word : on_words)
		if (strcasecmp(text, word) == 0)
			return 1;
	for (const char *word : off_words)
		if (strcasecmp(text, word) == 0)
			return 0;
	// The words above must match the whole text, so " on" ends up here and is refused, while " 1 "
	// is accepted.
	const char *s = skip_blanks(text);
	if (*s == '+' || *s == '-')
		s++;
	const char *end = skip_digits(s);
	if (end == s || *skip_blanks(end) != '\0')
		return -1;
	// Looking for a nonzero digit instead of converting means a number of any length cannot
	// overflow: "-0" and "000" are off, "010" is on.
	for (; s < end; s++)
		if (*s != '0')
			return 1;
	return 0;
}

static int is_band_separator(char c)
{
	return c == ',' || c == ' ' || c == '\t';
}

static zelk_audio_refusal in_range(const zelk_audio_range *r, float v)
{
	// Both ends are included, and a NaN fails both comparisons, so it is refused.
	return v >= r->minimum && v <= r->maximum ? ZELK_AUDIO_TAKEN : ZELK_AUDIO_OUT_OF_RANGE;
}

zelk_audio_refusal zelk_audio_read_bands(const char *text, float *bands)
{
	char buf[BAND_TEXT_MAX];
	// Values collect here first, so a bad fifth piece cannot leave four new bands in the caller's
	// array.
	float read[ZELK_EQ_BANDS];
	int band = 0;

	/* Cut, the list would say other bands than it does. */
	if (strlen(text) >= sizeof(buf))
		return ZELK_AUDIO_TOO_MANY;
	snprintf(buf, sizeof(buf), "%s", text);
	for (char *s = buf; *s;) {
		if (is_band_separator(*s)) {
			s++;
			continue;
		}
		// Tested only where a new piece begins, so separators trailing the seventh value do no
		// harm.
		if (band == ZELK_EQ_BANDS)
			return ZELK_AUDIO_TOO_MANY;
		char *piece = s;
		while (*s && !is_band_separator(*s))
			s++;
		// At the end of the text s stays on the terminator, which ends the loop; stepping on would
		// leave the string.
		if (*s)
			*s++ = '\0';
		zelk_audio_refusal why = zelk_audio_read_number(piece, &read[band]);
		if (why == ZELK_AUDIO_TAKEN)
			why = in_range(&band_range, read[band]);
		if (why != ZELK_AUDIO_TAKEN)
			return why;
		band++;
	}
	// Only the bands read are copied. "3,,-2" sets bands 0 and 1, because an empty piece holds no
	// place, and an empty list changes nothing yet is taken.
	memcpy(bands, read, (size_t)band * sizeof(read[0]));
	return ZELK_AUDIO_TAKEN;
}

float zelk_audio_db_to_ceiling(float db)
{
	// Every 20 dB is a factor of ten: -6 gives about 0.501 × 32767, or 16422.
	return powf(10.0f, db / 20.0f) * 32767.0f;
}

float zelk_audio_ceiling_to_db(float ceiling)
{
	return ceiling > 0.0f ? 20.0f * log10f(ceiling / 32767.0f) : -90.0f;
}

/* The linear ceiling's range is the dB one's, turned into sample
 * magnitudes, so both spellings take the same ceilings. */
static zelk_audio_range linear_ceiling_range(void)
{
	// The limits come to about 1036.2 and 32767, so a linear ceiling of 0 is refused.
	zelk_audio_range r = { zelk_audio_db_to_ceiling(ceiling_range.minimum),
		zelk_audio_db_to_ceiling(ceiling_range.maximum), "" };
	return r;
}

zelk_audio_refusal zelk_audio_setting_store(zelk_audio_cfg *cfg, const zelk_audio_setting *k, const char *value)
{
	zelk_audio_refusal why;
	float v;
	int on;

	switch (k->kind) {
	case ZELK_AUDIO_SWITCH:
		if ((on = zelk_audio_read_switch(value)) < 0)
			return ZELK_AUDIO_NOT_A_SWITCH;
		// Any switch field other than AGC lands in eq_on, so a new switch needs its own branch
		// here.
		if (k->field == ZELK_AUDIO_AGC)
			cfg->agc = on;
		else
			cfg->eq_on = on;
		return ZELK_AUDIO_TAKEN;
	case ZELK_AUDIO_BANDS:
		return zelk_audio_read_bands(value, cfg->eq);
	case ZELK_AUDIO_CHAIN:
		// Checked before parsing, because the parser drops or zeroes what it cannot take without
		// reporting it.
		switch (zelk_audio_ladspa_text_check(value, ZELK_LADSPA_MAX)) {
		case ZELK_LADSPA_TEXT_TOO_MANY:
			return ZELK_AUDIO_TOO_MANY;
		case ZELK_LADSPA_TEXT_BAD_CONTROL:
			return ZELK_AUDIO_BAD_CONTROL;
		default:
			break;
		}
		// Clearing every slot keeps plug-ins of a longer old chain from surviving behind a shorter
		// new one.
		memset(cfg->ladspa, 0, sizeof(cfg->ladspa));
		cfg->ladspa_count = zelk_audio_parse_ladspa(value, cfg->ladspa, ZELK_LADSPA_MAX);
		return ZELK_AUDIO_TAKEN;
	case ZELK_AUDIO_NUMBER:
	case ZELK_AUDIO_CEILING_DB:
	case ZELK_AUDIO_CEILING_LINE:
		break;
	}
	if ((why = zelk_audio_read_number(value, &v)) != ZELK_AUDIO_TAKEN)
		return why;
	if (k->kind == ZELK_AUDIO_CEILING_LINE) {
		zelk_audio_range r = linear_ceiling_range();
		if ((why = in_range(&r, v)) == ZELK_AUDIO_TAKEN)
			cfg->lim_ceil = v;
		return why;
	}
	// Entries that get here need a field with a range, since in_range reads through the pointer
	// unchecked.
	if ((why = in_range(zelk_audio_setting_range(k->field), v)) != ZELK_AUDIO_TAKEN)
		return why;
	if (k->kind == ZELK_AUDIO_CEILING_DB)
		cfg->lim_ceil = zelk_audio_db_to_ceiling(v);
	else if (k->field == ZELK_AUDIO_GAIN)
		cfg->gain = v;
	else
		cfg->agc_target = v;
	return ZELK_AUDIO_TAKEN;
}

void zelk_audio_refusal_text(const zelk_audio_setting *k, zelk_audio_refusal why, char *out, size_t size)
{
	const zelk_audio_range *r = zelk_audio_setting_range(k->field);
	// Declared at function level because r may point to it until the message is written.
	zelk_audio_range linear;

	// The field's own range is in dB, which would be the wrong limits for a value written as a
	// sample magnitude.
	if (k->kind == ZELK_AUDIO_CEILING_LINE) {
		linear = linear_ceiling_range();
		r = &linear;
	}
	switch (why) {
	case ZELK_AUDIO_TAKEN:
		snprintf(out, size, "taken");
		return;
	case ZELK_AUDIO_NOT_A_NUMBER:
		snprintf(out, size, "not a decimal number");
		return;
	case ZELK_AUDIO_OUT_OF_RANGE:
		if (r)
			snprintf(out, size, "out of range %g to %g%s%s", (double)r->minimum, (double)r->maximum,
					r->unit[0] ? " " : "", r->unit);
		else
			snprintf(out, size, "out of range");
		return;
	case ZELK_AUDIO_NOT_A_SWITCH:
		snprintf(out, size, "not yes, no, on, off or a whole number");
		return;
	case ZELK_AUDIO_TOO_MANY:
		if (k->kind == ZELK_AUDIO_BANDS)
			snprintf(out, size, "more than %d bands", ZELK_EQ_BANDS);
		else
			snprintf(out, size, "more than %d plug-ins or %d controls to one", ZELK_LADSPA_MAX,
					ZELK_LADSPA_MAX_CONTROLS);
		return;
	case ZELK_AUDIO_BAD_CONTROL:
		snprintf(out, size, "a control value that is not a finite decimal number");
		return;
	}
	// Each listed reason returns above, so only a value outside the enum gets here, and out still
	// receives text.
	snprintf(out, size, "refused");
}
