/* Small plug-ins whose output the tests can predict exactly, plus the
 * malformed descriptors a host meets in the wild. */
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <ladspa.h>

#define ZT_MAX_PORTS 16

/* For a host's tests: while zt_watch_on is set, every instantiate,
 * activate, deactivate and cleanup made on zt_watch_thread is counted in
 * zt_watch_calls; zt_alive counts the instances not yet cleaned up. */
pthread_t zt_watch_thread;
int zt_watch_on;
int zt_watch_calls;
int zt_alive;

static void zt_watch(void)
{
	if (__atomic_load_n(&zt_watch_on, __ATOMIC_SEQ_CST) && pthread_equal(pthread_self(), zt_watch_thread))
		__atomic_add_fetch(&zt_watch_calls, 1, __ATOMIC_SEQ_CST);
}

typedef struct zt_instance {
	LADSPA_Data *ports[ZT_MAX_PORTS];
	int activated;
} zt_instance;

/* For a host's tests: while zt_hold is set, every instantiate waits until
 * it is cleared, with zt_holding set meanwhile, as a plug-in that takes
 * long to load; so a test can look at the host while a chain is built. */
int zt_hold;
int zt_holding;

static void zt_wait_while_held(void)
{
	while (__atomic_load_n(&zt_hold, __ATOMIC_SEQ_CST)) {
		__atomic_store_n(&zt_holding, 1, __ATOMIC_SEQ_CST);
		struct timespec pause = { 0, 1000000 };
		nanosleep(&pause, NULL);
	}
	__atomic_store_n(&zt_holding, 0, __ATOMIC_SEQ_CST);
}

static LADSPA_Handle zt_instantiate(const LADSPA_Descriptor *d, unsigned long rate)
{
	(void)d;
	zt_watch();
	zt_wait_while_held();
	if (rate != 8000)
		return NULL;
	zt_instance *z = (zt_instance *)calloc(1, sizeof(zt_instance));
	if (z)
		__atomic_add_fetch(&zt_alive, 1, __ATOMIC_SEQ_CST);
	return z;
}

static void zt_connect(LADSPA_Handle h, unsigned long port, LADSPA_Data *data)
{
	if (port < ZT_MAX_PORTS)
		((zt_instance *)h)->ports[port] = data;
}

static void zt_activate(LADSPA_Handle h)
{
	zt_watch();
	((zt_instance *)h)->activated = 1;
}

static void zt_deactivate(LADSPA_Handle h)
{
	zt_watch();
	((zt_instance *)h)->activated = 0;
}

/* Freeing here lets the leak checker see a host that never cleans up. */
static void zt_cleanup(LADSPA_Handle h)
{
	zt_watch();
	__atomic_sub_fetch(&zt_alive, 1, __ATOMIC_SEQ_CST);
	free(h);
}

/* zt_gain: out = in * gain + offset; reports its peak on an output control.
 * Without activate it stays silent, so a host that skips activate shows. */
enum { GAIN_GAIN, GAIN_LEVEL, GAIN_IN, GAIN_OUT, GAIN_OFFSET, GAIN_PORTS };

static void gain_run(LADSPA_Handle h, unsigned long n)
{
	zt_instance *z = (zt_instance *)h;
	float gain = z->activated ? *z->ports[GAIN_GAIN] : 0.0f;
	float offset = z->activated ? *z->ports[GAIN_OFFSET] : 0.0f;
	float peak = 0.0f;
	for (unsigned long i = 0; i < n; i++) {
		z->ports[GAIN_OUT][i] = z->ports[GAIN_IN][i] * gain + offset;
		if (fabsf(z->ports[GAIN_OUT][i]) > peak)
			peak = fabsf(z->ports[GAIN_OUT][i]);
	}
	*z->ports[GAIN_LEVEL] = peak;
}

static const LADSPA_PortDescriptor gain_ports[GAIN_PORTS] = {
	LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
};
static const char *const gain_names[GAIN_PORTS] = { "Gain \"x\"\r", "Level", "In", "Out", "Offset" };
static const LADSPA_PortRangeHint gain_hints[GAIN_PORTS] = {
	{ LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_MIDDLE, 0, 10 },
	{ 0, 0, 0 },
	{ 0, 0, 0 },
	{ 0, 0, 0 },
	{ LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_SAMPLE_RATE | LADSPA_HINT_DEFAULT_440, 0,
			0.5f },
};

/* zt_stereo: two in, two out; the right output is the sum of both inputs,
 * written last, so a host that shares one output buffer and feeds both
 * inputs the same signal hears exactly twice its input. */
enum { ST_IN_L, ST_IN_R, ST_OUT_L, ST_OUT_R, ST_MIX, ST_PORTS };

static void stereo_run(LADSPA_Handle h, unsigned long n)
{
	zt_instance *z = (zt_instance *)h;
	for (unsigned long i = 0; i < n; i++) {
		z->ports[ST_OUT_L][i] = z->ports[ST_IN_L][i];
		z->ports[ST_OUT_R][i] = z->ports[ST_IN_L][i] + z->ports[ST_IN_R][i];
	}
}

static const LADSPA_PortDescriptor stereo_ports[ST_PORTS] = {
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
};

/* zt_gen: a generator, audio output only. */
static void gen_run(LADSPA_Handle h, unsigned long n)
{
	zt_instance *z = (zt_instance *)h;
	for (unsigned long i = 0; i < n; i++)
		z->ports[0][i] = 0.5f;
}

static const LADSPA_PortDescriptor gen_ports[1] = { LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO };
static const char *const gen_names[1] = { "Out" };
static const LADSPA_PortRangeHint gen_hints[1] = { { 0, 0, 0 } };

/* zt_hints: a pass-through whose controls cover the range and default rules. */
enum { HINTS_CONTROLS = 9 };

static void pass_run(LADSPA_Handle h, unsigned long n)
{
	zt_instance *z = (zt_instance *)h;
	for (unsigned long i = 0; i < n; i++)
		z->ports[HINTS_CONTROLS + 1][i] = z->ports[HINTS_CONTROLS][i];
}

#define IN_CTL (LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL)
#define BELOW LADSPA_HINT_BOUNDED_BELOW
#define ABOVE LADSPA_HINT_BOUNDED_ABOVE
static const LADSPA_PortDescriptor hints_ports[HINTS_CONTROLS + 2] = {
	IN_CTL,
	IN_CTL,
	IN_CTL,
	IN_CTL,
	IN_CTL,
	IN_CTL,
	IN_CTL,
	IN_CTL,
	IN_CTL,
	LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
	LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
};
static const char *const hints_names[HINTS_CONTROLS + 2] = {
	"below2",
	"aboveneg",
	"free",
	"low",
	"high",
	"max",
	"int",
	"toggle",
	"endless",
	"In",
	"Out",
};
static const LADSPA_PortRangeHint hints_hints[HINTS_CONTROLS + 2] = {
	{ BELOW | LADSPA_HINT_DEFAULT_MAXIMUM, 2, 0 },
	{ ABOVE, 0, -1 },
	{ LADSPA_HINT_DEFAULT_1, 0, 0 },
	{ BELOW | ABOVE | LADSPA_HINT_DEFAULT_LOW, 0, 0.4f },
	{ BELOW | ABOVE | LADSPA_HINT_DEFAULT_HIGH | LADSPA_HINT_LOGARITHMIC, 0, 8 },
	{ BELOW | ABOVE | LADSPA_HINT_DEFAULT_100, 5, 5 },
	{ BELOW | ABOVE | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_0, -3, 3 },
	{ BELOW | ABOVE | LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_440, 0, 1 },
	{ BELOW | ABOVE, 0, INFINITY },
	{ 0, 0, 0 },
	{ 0, 0, 0 },
};

static const LADSPA_Descriptor descriptors[] = {
	{ 9001, "zt_gain", 0, "ZT Gain", "zt", "none", GAIN_PORTS, gain_ports, gain_names, gain_hints, NULL,
			zt_instantiate, zt_connect, zt_activate, gain_run, NULL, NULL, zt_deactivate, zt_cleanup },
	/* No name, no port names and no range hints: all are optional to a host. */
	{ 9002, "zt_stereo", 0, NULL, "zt", "none", ST_PORTS, stereo_ports, NULL, NULL, NULL, zt_instantiate,
			zt_connect, NULL, stereo_run, NULL, NULL, NULL, zt_cleanup },
	{ 9003, NULL, 0, "Unlabelled", "zt", "none", GAIN_PORTS, gain_ports, gain_names, gain_hints, NULL,
			zt_instantiate, zt_connect, zt_activate, gain_run, NULL, NULL, zt_deactivate, zt_cleanup },
	{ 9004, "zt_gen", 0, "ZT Generator", "zt", "none", 1, gen_ports, gen_names, gen_hints, NULL, zt_instantiate,
			zt_connect, NULL, gen_run, NULL, NULL, NULL, zt_cleanup },
	{ 9005, "zt_hints", 0, "ZT Hints \xe9", "zt", "none", HINTS_CONTROLS + 2, hints_ports, hints_names, hints_hints,
			NULL, zt_instantiate, zt_connect, NULL, pass_run, NULL, NULL, NULL, zt_cleanup },
	{ 9006, "zt_noinst", 0, "ZT No Instance", "zt", "none", GAIN_PORTS, gain_ports, gain_names, gain_hints, NULL,
			NULL, zt_connect, NULL, gain_run, NULL, NULL, NULL, NULL },
};

const LADSPA_Descriptor *ladspa_descriptor(unsigned long index)
{
	return index < sizeof(descriptors) / sizeof(descriptors[0]) ? &descriptors[index] : NULL;
}
