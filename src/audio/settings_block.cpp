/* The settings block in the file's own key spelling, from the one table of
 * audio keys. */
#include "settings_block.h"

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include "audio_settings.h"

int zelk_settings_round(float v)
{
	/* A file may hold anything strtod accepts; converting an out-of-range
	 * float to int is undefined, so those saturate and nan means nothing. */
	if (isnan(v))
		return 0;
	double d = v;
	if (d >= (double)INT_MAX + 0.5)
		return INT_MAX;
	if (d <= (double)INT_MIN - 0.5)
		return INT_MIN;
	return (int)lround(d);
}

/* Text written so far, cut to the buffer, and the length it needs. */
typedef struct block_out {
	char *out;
	size_t size;
	size_t used;
} block_out;

static void put(block_out *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void put(block_out *b, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(b->used < b->size ? b->out + b->used : NULL, b->used < b->size ? b->size - b->used : 0, fmt,
			ap);
	va_end(ap);
	if (n > 0)
		b->used += (size_t)n;
}

static const char *file_name_of(zelk_audio_field field)
{
	return zelk_audio_setting_written(field, ZELK_AUDIO_WRITTEN_FILE);
}

static void put_direction(block_out *b, const char *prefix, const zelk_settings_dir *s)
{
	put(b, "%s_%s = %d\n", prefix, file_name_of(ZELK_AUDIO_GAIN), zelk_settings_round(s->gain));
	put(b, "%s_%s = %s\n", prefix, file_name_of(ZELK_AUDIO_AGC), s->agc ? "yes" : "no");
	put(b, "%s_%s = %d\n", prefix, file_name_of(ZELK_AUDIO_AGC_TARGET), zelk_settings_round(s->agc_target));
	if (!isnan(s->lim_ceil_db))
		put(b, "%s_%s = %.1f\n", prefix, file_name_of(ZELK_AUDIO_LIM_CEIL), (double)s->lim_ceil_db);
	put(b, "%s_%s = %s\n", prefix, file_name_of(ZELK_AUDIO_EQ_ON), s->eq_on ? "yes" : "no");
	put(b, "%s_%s = ", prefix, file_name_of(ZELK_AUDIO_EQ));
	for (int band = 0; band < ZELK_EQ_BANDS; band++)
		put(b, "%s%d", band ? "," : "", zelk_settings_round(s->eq[band]));
	put(b, "\n");
	/* The chain's key is read but never written by the table: the file's
	 * spelling is the field's only one. */
	if (s->ladspa && s->ladspa[0])
		put(b, "%s_ladspa = %s\n", prefix, s->ladspa);
}

size_t zelk_settings_block(char *out, size_t size, const char *section, const char *conf_path,
		const zelk_settings_dir *rx, const zelk_settings_dir *tx)
{
	block_out b = { out, size, 0 };
	if (size)
		out[0] = '\0';
	put(&b, "; --- paste into [%s] in %s, then restart/reload the driver ---\n", section, conf_path);
	put(&b, "[%s]\n", section);
	put_direction(&b, "rx", rx);
	put_direction(&b, "tx", tx);
	put(&b, "; ---------------------------------------------------------------\n");
	return b.used;
}
