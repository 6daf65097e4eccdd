// Catalogue of the installed plug-ins a chain could load, with each input
// control's range and default for an editor of chain texts.
#include "audio.h"

#include <math.h>
#include <float.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ladspa.h>

#include "ladspa_search.h"

#define LISTED_MAX 512
/* Range hints of a sample-rate control are scaled to the channel's rate. */
#define CATALOGUE_RATE 8000.0f

typedef struct catalogue {
	zelk_ladspa_list_fn each;
	void *ctx;
	int nplugins;
	/* Labels already listed; the first plug-in with a label wins. Null
	 * when it could not be allocated: duplicates are then listed again. */
	char (*listed)[ZELK_LADSPA_LABEL];
	int nlisted;
} catalogue;

/* A range is always finite, so that an editor (and a JSON text, which has
 * no infinities or NaN) can hold it: a plug-in's unbounded hint becomes the
 * largest float, a NaN 0. */
static float finite(float v)
{
	if (isnan(v))
		return 0.0f;
	if (isinf(v))
		return v > 0 ? FLT_MAX : -FLT_MAX;
	return v;
}

typedef struct control_range {
	float min;
	float max;
	float def;
} control_range;

static control_range derive_range(const LADSPA_PortRangeHint *hint)
{
	LADSPA_PortRangeHintDescriptor h = hint ? hint->HintDescriptor : 0;
	float scale = LADSPA_IS_HINT_SAMPLE_RATE(h) ? CATALOGUE_RATE : 1.0f;
	control_range r;
	r.min = LADSPA_IS_HINT_BOUNDED_BELOW(h) ? hint->LowerBound * scale : 0.0f;
	r.max = LADSPA_IS_HINT_BOUNDED_ABOVE(h) ? hint->UpperBound * scale : r.min + 1.0f;
	if (!(r.min < r.max))
		r.max = r.min + 1.0f;
	switch (h & LADSPA_HINT_DEFAULT_MASK) {
	case LADSPA_HINT_DEFAULT_LOW:
		r.def = 0.75f * r.min + 0.25f * r.max;
		break;
	case LADSPA_HINT_DEFAULT_MIDDLE:
		r.def = 0.5f * (r.min + r.max);
		break;
	case LADSPA_HINT_DEFAULT_HIGH:
		r.def = 0.25f * r.min + 0.75f * r.max;
		break;
	case LADSPA_HINT_DEFAULT_MAXIMUM:
		r.def = r.max;
		break;
	case LADSPA_HINT_DEFAULT_0:
		r.def = 0.0f;
		break;
	case LADSPA_HINT_DEFAULT_1:
		r.def = 1.0f;
		break;
	case LADSPA_HINT_DEFAULT_100:
		r.def = 100.0f;
		break;
	case LADSPA_HINT_DEFAULT_440:
		r.def = 440.0f;
		break;
	default:
		r.def = r.min;
		break;
	}
	return r;
}

static zelk_ladspa_control_info control_info(const LADSPA_Descriptor *d, unsigned long port)
{
	const LADSPA_PortRangeHint *hint = d->PortRangeHints ? &d->PortRangeHints[port] : NULL;
	LADSPA_PortRangeHintDescriptor h = hint ? hint->HintDescriptor : 0;
	control_range r = derive_range(hint);
	zelk_ladspa_control_info c;
	c.name = d->PortNames && d->PortNames[port] ? d->PortNames[port] : "ctl";
	c.min = finite(r.min);
	c.max = finite(r.max);
	c.def = finite(r.def);
	c.integer = LADSPA_IS_HINT_INTEGER(h) ? 1 : 0;
	c.toggled = LADSPA_IS_HINT_TOGGLED(h) ? 1 : 0;
	return c;
}

static int is_listed(const catalogue *c, const char *label)
{
	for (int i = 0; i < c->nlisted; i++) {
		if (strcmp(c->listed[i], label) == 0)
			return 1;
	}
	return 0;
}

static void remember(catalogue *c, const char *label)
{
	if (!c->listed || c->nlisted >= LISTED_MAX)
		return;
	snprintf(c->listed[c->nlisted++], ZELK_LADSPA_LABEL, "%s", label);
}

static void list_descriptor(catalogue *c, const LADSPA_Descriptor *d)
{
	if (!d->Label || is_listed(c, d->Label))
		return;
	/* A descriptor without port flags has no port we can read. */
	unsigned long nports = d->PortDescriptors ? d->PortCount : 0;
	zelk_ladspa_control_info *controls =
			nports ? (zelk_ladspa_control_info *)calloc(nports, sizeof(*controls)) : NULL;
	if (nports && !controls)
		return;
	int inputs = 0, outputs = 0, ncontrols = 0;
	for (unsigned long port = 0; port < nports; port++) {
		LADSPA_PortDescriptor pd = d->PortDescriptors[port];
		if (LADSPA_IS_PORT_AUDIO(pd)) {
			inputs += LADSPA_IS_PORT_INPUT(pd) ? 1 : 0;
			outputs += LADSPA_IS_PORT_OUTPUT(pd) ? 1 : 0;
		}
		if (LADSPA_IS_PORT_CONTROL(pd) && LADSPA_IS_PORT_INPUT(pd))
			controls[ncontrols++] = control_info(d, port);
	}
	if (inputs > 0 && outputs > 0) {
		remember(c, d->Label);
		zelk_ladspa_plugin_info plugin;
		plugin.label = d->Label;
		plugin.name = d->Name ? d->Name : d->Label;
		plugin.mono = inputs == 1 && outputs == 1;
		plugin.controls = controls;
		plugin.ncontrols = ncontrols;
		c->nplugins++;
		c->each(&plugin, c->ctx);
	}
	free(controls);
}

static int list_library(void *lib, LADSPA_Descriptor_Function descriptors, const char *file, void *ctx)
{
	(void)lib;
	(void)file;
	catalogue *c = (catalogue *)ctx;
	const LADSPA_Descriptor *d;
	for (unsigned long i = 0; (d = descriptors(i)) != NULL; i++)
		list_descriptor(c, d);
	/* The records pointed into the library, and the caller has seen
	 * them by now: it can go. */
	return 0;
}

int zelk_audio_ladspa_catalogue(zelk_ladspa_list_fn each, void *ctx)
{
	catalogue c;
	memset(&c, 0, sizeof(c));
	c.each = each;
	c.ctx = ctx;
	c.listed = (char(*)[ZELK_LADSPA_LABEL])calloc(LISTED_MAX, ZELK_LADSPA_LABEL);
	char path[ZELK_LADSPA_PATH_MAX];
	zelk_ladspa_search_path(path, sizeof(path));
	zelk_ladspa_walk(path, list_library, &c);
	free(c.listed);
	return c.nplugins;
}
