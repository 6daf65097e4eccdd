// The chain text: "label[:v,v,...] | !label ..." parsed into entries and
// printed back in canonical form.
#include "audio.h"
#include "audio_settings.h"

#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHAIN_TEXT_MAX 1024

/* A decimal number as strtof reads it, 0 for anything else: hexadecimal,
 * "inf" and "nan" are no decimal numbers, and an overflow would hand a
 * plug-in an infinite control. */
static float parse_control(const char *text)
{
	const char *p = text;
	while (isspace((unsigned char)*p))
		p++;
	if (*p == '+' || *p == '-')
		p++;
	if (!isdigit((unsigned char)*p) && *p != '.')
		return 0.0f;
	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
		return 0.0f;
	float v = strtof(text, NULL);
	return isfinite(v) ? v : 0.0f;
}

static void parse_controls(char *text, zelk_ladspa_entry *e)
{
	char *save = NULL;
	for (char *v = strtok_r(text, ",", &save); v && e->ncontrols < ZELK_LADSPA_MAX_CONTROLS;
			v = strtok_r(NULL, ",", &save))
		e->controls[e->ncontrols++] = parse_control(v);
}

/* Fills e from one piece; returns 1 when it names a plug-in. */
static int parse_element(char *piece, zelk_ladspa_entry *e)
{
	memset(e, 0, sizeof(*e));
	e->enabled = 1;
	while (*piece == ' ')
		piece++;
	if (*piece == '!') {
		e->enabled = 0;
		piece++;
		while (*piece == ' ')
			piece++;
	}
	char *values = strchr(piece, ':');
	if (values)
		*values++ = '\0';
	/* Trimmed after the cut, so that a long label does not end in a space
	 * that its canonical text would lose. */
	snprintf(e->label, sizeof(e->label), "%s", piece);
	size_t len = strlen(e->label);
	while (len > 0 && e->label[len - 1] == ' ')
		e->label[--len] = '\0';
	if (len == 0)
		return 0;
	if (values)
		parse_controls(values, e);
	return 1;
}

int zelk_audio_parse_ladspa(const char *text, zelk_ladspa_entry *entries, int capacity)
{
	if (!text || !entries || capacity < 1)
		return 0;
	char buf[CHAIN_TEXT_MAX];
	snprintf(buf, sizeof(buf), "%s", text);
	int count = 0;
	char *save = NULL;
	for (char *piece = strtok_r(buf, "|", &save); piece && count < capacity; piece = strtok_r(NULL, "|", &save)) {
		if (parse_element(piece, &entries[count]))
			count++;
	}
	return count;
}

/* What a piece holds past what an entry keeps: controls past the sixteenth,
 * or one that is not a finite decimal number (read as 0). */
static int check_controls(char *text)
{
	char *save = NULL;
	int n = 0;

	for (char *v = strtok_r(text, ",", &save); v; v = strtok_r(NULL, ",", &save)) {
		float unused;
		if (++n > ZELK_LADSPA_MAX_CONTROLS)
			return ZELK_LADSPA_TEXT_TOO_MANY;
		if (zelk_audio_read_number(v, &unused) != ZELK_AUDIO_TAKEN)
			return ZELK_LADSPA_TEXT_BAD_CONTROL;
	}
	return ZELK_LADSPA_TEXT_WHOLE;
}

int zelk_audio_ladspa_text_check(const char *text, int capacity)
{
	char buf[CHAIN_TEXT_MAX];
	char *save = NULL;
	int count = 0;

	if (strlen(text) >= sizeof(buf))
		return ZELK_LADSPA_TEXT_TOO_MANY;
	snprintf(buf, sizeof(buf), "%s", text);
	for (char *piece = strtok_r(buf, "|", &save); piece; piece = strtok_r(NULL, "|", &save)) {
		zelk_ladspa_entry e;
		char *values = strchr(piece, ':');
		if (values)
			*values++ = '\0';
		if (!parse_element(piece, &e))
			continue;
		if (++count > capacity)
			return ZELK_LADSPA_TEXT_TOO_MANY;
		int problem = values ? check_controls(values) : ZELK_LADSPA_TEXT_WHOLE;
		if (problem != ZELK_LADSPA_TEXT_WHOLE)
			return problem;
	}
	return ZELK_LADSPA_TEXT_WHOLE;
}

/* Text output that stops, terminated, once the buffer is full. */
typedef struct text_out {
	char *data;
	size_t size;
	size_t used;
} text_out;

static int text_out_full(const text_out *t)
{
	return t->used + 1 >= t->size;
}

static void text_out_printf(text_out *t, const char *fmt, ...)
{
	if (text_out_full(t))
		return;
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(t->data + t->used, t->size - t->used, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	size_t room = t->size - 1 - t->used;
	t->used += (size_t)n < room ? (size_t)n : room;
}

void zelk_audio_ladspa_to_str(const zelk_ladspa_entry *entries, int count, char *out, int out_len)
{
	if (!out || out_len < 1)
		return;
	out[0] = '\0';
	if (!entries)
		return;
	text_out t = { out, (size_t)out_len, 0 };
	int written = 0;
	for (int i = 0; i < count; i++) {
		const zelk_ladspa_entry *e = &entries[i];
		/* Entries may come from anywhere: the label need not be terminated. */
		int label_len = (int)strnlen(e->label, sizeof(e->label) - 1);
		if (label_len == 0)
			continue;
		text_out_printf(&t, "%s%s%.*s", written ? " | " : "", e->enabled ? "" : "!", label_len, e->label);
		written = 1;
		int nc = e->ncontrols;
		if (nc > ZELK_LADSPA_MAX_CONTROLS)
			nc = ZELK_LADSPA_MAX_CONTROLS;
		for (int c = 0; c < nc && !text_out_full(&t); c++)
			text_out_printf(&t, "%s%g", c ? "," : ":", (double)e->controls[c]);
	}
}
