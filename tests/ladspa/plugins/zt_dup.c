/* One label, built into two directories with different gains, to show
 * which directory a host takes it from. */
#include <stdlib.h>

#include <ladspa.h>

/* A mono LADSPA plug-in that multiplies its input by DUP_GAIN; that macro and DUP_NAME have to be
   defined when it is compiled. A host takes the descriptor from ladspa_descriptor, instantiates
   it, connects both ports and then runs it. The instance holds just the two buffer pointers, which
   run uses unchecked, and cleanup frees it. */
typedef struct dup_instance {
	LADSPA_Data *in;
	LADSPA_Data *out;
} dup_instance;

static LADSPA_Handle dup_instantiate(const LADSPA_Descriptor *d, unsigned long rate)
{
	(void)d;
	(void)rate;
	return calloc(1, sizeof(dup_instance));
}

static void dup_connect(LADSPA_Handle h, unsigned long port, LADSPA_Data *data)
{
	dup_instance *z = (dup_instance *)h;
	/* Port 1 is the only other port declared, so anything but 0 is the output. */
	if (port == 0)
		z->in = data;
	else
		z->out = data;
}

static void dup_run(LADSPA_Handle h, unsigned long n)
{
	dup_instance *z = (dup_instance *)h;
	for (unsigned long i = 0; i < n; i++)
		z->out[i] = z->in[i] * DUP_GAIN;
}

static void dup_cleanup(LADSPA_Handle h)
{
	free(h);
}

static const LADSPA_PortDescriptor dup_ports[2] = {
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
};
static const char *const dup_names[2] = { "In", "Out" };
static const LADSPA_PortRangeHint dup_hints[2] = { { 0, 0, 0 }, { 0, 0, 0 } };

static const LADSPA_Descriptor dup_descriptor = {
	9100,
	"zt_dup",
	0,
	DUP_NAME,
	"zt",
	"none",
	2,
	dup_ports,
	dup_names,
	dup_hints,
	NULL,
	dup_instantiate,
	dup_connect,
	NULL,
	dup_run,
	NULL,
	NULL,
	NULL,
	dup_cleanup,
};

const LADSPA_Descriptor *ladspa_descriptor(unsigned long index)
{
	/* NULL from index 1 onwards tells the host that the list has ended. */
	return index == 0 ? &dup_descriptor : NULL;
}
