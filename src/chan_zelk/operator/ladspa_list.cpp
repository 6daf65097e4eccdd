/* The catalogue's records, written with the PBX's JSON library. Plug-in
 * texts are whatever bytes a library's author chose; each is made valid
 * UTF-8 first, as a JSON string must be. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/zelk_host.h"

#include "audio.h"
#include "core/text.h"
#include "operator/ladspa_list.h"

/* A plug-in text as a JSON string; null when memory runs out. Cleaning
 * never lengthens a text. */
static struct ast_json *text_value(const char *text)
{
	size_t len = strlen(text);
	char *clean = (char *)ast_malloc(len + 1);
	if (!clean)
		return NULL;
	zelk_text_clean(text, len, clean, len + 1, ZELK_TEXT_UTF8);
	struct ast_json *value = ast_json_string_create(clean);
	ast_free(clean);
	return value;
}

/* Six significant digits, as many as a float holds, so that a reader
 * parses the decimal the plug-in's author wrote (0.1), not the float's
 * binary neighbour (0.10000000149); a whole number as an integer. */
static struct ast_json *number_value(float v)
{
	char text[32];
	snprintf(text, sizeof(text), "%g", (double)v);
	double rounded = strtod(text, NULL);
	if (rounded == floor(rounded) && fabs(rounded) < 9007199254740992.0)
		return ast_json_integer_create((intmax_t)rounded);
	return ast_json_real_create(rounded);
}

static struct ast_json *control_value(const zelk_ladspa_control_info *c)
{
	return ast_json_pack("{s:o, s:o, s:o, s:o, s:b, s:b}", "name", text_value(c->name), "min", number_value(c->min),
			"max", number_value(c->max), "def", number_value(c->def), "integer", c->integer, "toggled",
			c->toggled);
}

static struct ast_json *plugin_value(const zelk_ladspa_plugin_info *p)
{
	struct ast_json *controls = ast_json_array_create();
	for (int i = 0; controls && i < p->ncontrols; i++) {
		if (ast_json_array_append(controls, control_value(&p->controls[i])) < 0) {
			ast_json_unref(controls);
			controls = NULL;
		}
	}
	return ast_json_pack("{s:o, s:o, s:b, s:o}", "label", text_value(p->label), "name", text_value(p->name), "mono",
			p->mono, "controls", controls);
}

typedef struct listing {
	struct ast_json *plugins;
	int failed; /* memory ran out for some plug-in */
} listing;

static void list_plugin(const zelk_ladspa_plugin_info *plugin, void *ctx)
{
	listing *l = (listing *)ctx;
	if (ast_json_array_append(l->plugins, plugin_value(plugin)) < 0)
		l->failed = 1;
}

struct ast_json *zelk_ladspa_list(void)
{
	listing l = { ast_json_array_create(), 0 };
	if (!l.plugins)
		return NULL;
	zelk_audio_ladspa_catalogue(list_plugin, &l);
	/* Half a catalogue would read as a plug-in missing from the host. */
	if (l.failed) {
		ast_json_unref(l.plugins);
		return NULL;
	}
	return l.plugins;
}

char *zelk_ladspa_list_json(void)
{
	struct ast_json *plugins = zelk_ladspa_list();
	if (!plugins)
		return NULL;
	char *text = ast_json_dump_string(plugins);
	ast_json_unref(plugins);
	return text;
}
