/* The PBX's metrics module, found while the driver runs. The driver does not
 * name it among the modules it depends on: the PBX's loader refuses every
 * module that names one which is there but not running (no prometheus.conf,
 * an auth_username without its password), and the links must work whatever
 * the metrics module does. Instead the callback is registered whenever the
 * module's library is in the PBX, again after it comes back, and never
 * through a reference that would keep its library loaded. */
#ifndef ZELK_METRICS_MODULE_H
#define ZELK_METRICS_MODULE_H

struct prometheus_callback;

/* Registers callback now if the metrics module is there, and keeps it
 * registered as the PBX loads and unloads modules. callback stays valid
 * until zelk_metrics_module_unwatch. 0, or -1 (logged) when the watch could
 * not start; the callback is then registered only for the module there now.
 * On the module-loading thread. */
int zelk_metrics_module_watch(struct prometheus_callback *callback);

/* Stops watching and unregisters the callback from a metrics module that is
 * still there. On the module-loading thread. */
void zelk_metrics_module_unwatch(void);

#endif
