// The plug-in stage of the audio chain: finding, wiring, running and
// releasing the LADSPA plug-ins of one processor.
#include "ladspa_chain.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <ladspa.h>

#include "ladspa_search.h"

/* Every plug-in runs at the channel's rate. */
#define PLUGIN_RATE 8000

// Builds, runs and tears down the plug-ins of one audio processor. Loading turns each enabled,
// labelled entry into an instance with its own library handle, control values and audio buffers,
// wired once before activation. Running sends a frame through the instances in order, each taking
// the previous one's output from the shared work buffer. Releasing also serves a load that failed
// halfway.
struct zelk_ladspa_plugin {
	void *lib;
	const LADSPA_Descriptor *descriptor;
	LADSPA_Handle handle;
	int in_port;
	int out_port;
	int active;
	float *controls;
	float *in_buf;
	float *out_buf;
};

/* Connects every port; returns 0 when the plug-in has audio in and out. */
static int connect_ports(zelk_ladspa_plugin *p, const zelk_ladspa_entry *e)
{
	const LADSPA_Descriptor *d = p->descriptor;
	int nvalues = e->ncontrols < ZELK_LADSPA_MAX_CONTROLS ? e->ncontrols : ZELK_LADSPA_MAX_CONTROLS;
	int next = 0;
	for (unsigned long port = 0; port < d->PortCount; port++) {
		LADSPA_PortDescriptor pd = d->PortDescriptors[port];
		if (LADSPA_IS_PORT_CONTROL(pd)) {
			// Values go to control inputs in port order, not by port number: with control inputs
			// at ports 2 and 4, the values 5,7 land in controls[2] and controls[4]. Inputs beyond
			// the list keep the zero from calloc.
			if (LADSPA_IS_PORT_INPUT(pd) && next < nvalues)
				p->controls[port] = e->controls[next++];
			d->connect_port(p->handle, port, &p->controls[port]);
		} else if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_INPUT(pd)) {
			/* A plug-in with several inputs hears the mono signal on each. */
			d->connect_port(p->handle, port, p->in_buf);
			if (p->in_port < 0)
				p->in_port = (int)port;
		} else if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_OUTPUT(pd)) {
			d->connect_port(p->handle, port, p->out_buf);
			if (p->out_port < 0)
				p->out_port = (int)port;
		}
	}
	return p->in_port >= 0 && p->out_port >= 0 ? 0 : -1;
}

static zelk_ladspa_plugin *load_plugin(const zelk_ladspa_entry *e)
{
	zelk_ladspa_plugin *p = (zelk_ladspa_plugin *)calloc(1, sizeof(*p));
	if (!p)
		return NULL;
	// Port 0 is a valid port, so -1 marks "none found yet".
	p->in_port = -1;
	p->out_port = -1;

	char label[ZELK_LADSPA_LABEL];
	// The entry's label may fill its array without a terminator, so the search gets a terminated
	// copy.
	memcpy(label, e->label, sizeof(label));
	label[sizeof(label) - 1] = '\0';
	if (zelk_ladspa_find(label, &p->lib, &p->descriptor) != 0)
		goto fail;

	{
		const LADSPA_Descriptor *d = p->descriptor;
		/* Ports we could not connect would be written through null. */
		if (!d->instantiate || (d->PortCount > 0 && (!d->PortDescriptors || !d->connect_port)))
			goto fail;
		p->handle = d->instantiate(d, PLUGIN_RATE);
		if (!p->handle)
			goto fail;
		// With no ports, calloc of zero elements may return NULL, which the check below would take
		// for a failure.
		p->controls = (float *)calloc(d->PortCount > 0 ? d->PortCount : 1, sizeof(float));
		p->in_buf = (float *)calloc(ZELK_AUDIO_MAX_FRAME, sizeof(float));
		p->out_buf = (float *)calloc(ZELK_AUDIO_MAX_FRAME, sizeof(float));
		if (!p->controls || !p->in_buf || !p->out_buf)
			goto fail;
		if (connect_ports(p, e) != 0)
			goto fail;
		if (d->activate)
			d->activate(p->handle);
		// Set even without an activate hook, because the run skips inactive instances.
		p->active = 1;
	}
	return p;

fail:
	zelk_ladspa_free_plugin(p);
	return NULL;
}

void zelk_ladspa_load_chain(zelk_audio *a, const zelk_audio_cfg *cfg)
{
	if (!a || !cfg)
		return;
	int count = cfg->ladspa_count < ZELK_LADSPA_MAX ? cfg->ladspa_count : ZELK_LADSPA_MAX;
	for (int i = 0; i < count && a->nplugins < ZELK_LADSPA_MAX; i++) {
		const zelk_ladspa_entry *e = &cfg->ladspa[i];
		if (!e->enabled || e->label[0] == '\0')
			continue;
		zelk_ladspa_plugin *p = load_plugin(e);
		// A plug-in that fails to load is left out and the later ones move up, so the array has no
		// gaps.
		if (p)
			a->plugins[a->nplugins++] = p;
	}
}

void zelk_ladspa_run_chain(zelk_audio *a, float *work, int n)
{
	if (!a || !work || n < 1 || n > ZELK_AUDIO_MAX_FRAME)
		return;
	/* Plug-ins speak the float range -1..1, the chain 16-bit sample units. */
	const float to_plugin = 1.0f / 32768.0f;
	const float from_plugin = 32768.0f;
	for (int k = 0; k < a->nplugins; k++) {
		zelk_ladspa_plugin *p = a->plugins[k];
		if (!p || !p->active || !p->descriptor->run)
			continue;
		// A sample of 16384 reaches the plug-in as 0.5. Nothing is clipped on the way back: an
		// output of 1.5 becomes 49152.
		for (int i = 0; i < n; i++)
			p->in_buf[i] = work[i] * to_plugin;
		p->descriptor->run(p->handle, (unsigned long)n);
		for (int i = 0; i < n; i++)
			work[i] = p->out_buf[i] * from_plugin;
	}
}

void zelk_ladspa_free_plugin(zelk_ladspa_plugin *p)
{
	if (!p)
		return;
	// The descriptor and its functions live in the library, so dlclose must come after deactivate
	// and cleanup.
	const LADSPA_Descriptor *d = p->descriptor;
	if (d && p->handle) {
		if (p->active && d->deactivate)
			d->deactivate(p->handle);
		if (d->cleanup)
			d->cleanup(p->handle);
	}
	if (p->lib)
		dlclose(p->lib);
	free(p->controls);
	free(p->in_buf);
	free(p->out_buf);
	free(p);
}
