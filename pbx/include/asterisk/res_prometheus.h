/* The metrics module's API: a module registers a callback that appends its
 * lines, in the Prometheus text format, to the metrics page each time the
 * page is fetched. The functions are the module's (res_prometheus), not the
 * core's, and only while the module is loaded. */
#ifndef ASTERISK_RES_PROMETHEUS_H
#define ASTERISK_RES_PROMETHEUS_H

struct ast_str;

/* A callback that writes metrics: name identifies it; callback_fn appends
 * complete lines (each ended by a line feed) to *output with ast_str_append
 * and may not keep output. It runs on the thread that serves the page. */
struct prometheus_callback {
	const char *name;
	void (*callback_fn)(struct ast_str **output);
};

/* Adds callback to those run for every page; it must stay valid until
 * unregistered. 0, or -1 when memory ran out. */
int prometheus_callback_register(struct prometheus_callback *callback);

/* Removes callback, once no page that runs it is being built. */
void prometheus_callback_unregister(struct prometheus_callback *callback);

/* The module's settings in force, an object of the PBX's containers (the
 * stand-in carries only the switch of prometheus.conf's [general]). */
struct prometheus_general_config {
	unsigned int enabled;
};

/* The settings in force: a reference the caller gives back with
 * ao2_cleanup, or null until the module has loaded them (before its load
 * has got that far, after it declined, after its unload). */
struct prometheus_general_config *prometheus_general_config_get(void);

#endif
