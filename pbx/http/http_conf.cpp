/* http.conf: [general] switches the server on and says where it listens,
 * under which prefix, how many clients it serves at once and how long one
 * may take. */
#include <string.h>

#include "core/core.h"
#include "core/host_api.h"
#include "http/http_internal.h"

static int set_address(struct http_conf *conf)
{
	return host_listen_address(conf->bindaddr.c_str(), (int)conf->bindport, &conf->addr, &conf->addr_len);
}

/* A number setting into *out: 0, or -1 (logged) when it is none from min
 * to max. */
static int take_number(struct ast_variable *v, long min, long max, const char *what, int *out)
{
	long n;
	if (host_conf_number(v->value, min, max, &n)) {
		ast_log(LOG_ERROR, "http.conf: %s '%s' is not %s; the HTTP server stays off\n", v->name, v->value,
				what);
		return -1;
	}
	*out = (int)n;
	return 0;
}

int http_conf_load(struct http_conf *conf)
{
	conf->enabled = 0;
	conf->bindaddr.clear();
	conf->bindport = 8088;
	conf->prefix.clear();
	conf->sessionlimit = 100;
	conf->inactivity_ms = 30000;
	conf->keep_alive_ms = 15000;
	struct ast_flags flags = { 0 };
	struct ast_config *cfg = ast_config_load2("http.conf", "http", flags);
	if (!cfg)
		return 0;
	if (cfg == CONFIG_STATUS_FILEINVALID) {
		ast_log(LOG_ERROR, "http.conf cannot be parsed; the HTTP server stays off\n");
		return -1;
	}
	int res = 0;
	for (struct ast_variable *v = ast_variable_browse(cfg, "general"); v; v = v->next) {
		long n;
		if (!strcasecmp(v->name, "enabled")) {
			conf->enabled = ast_true(v->value);
		} else if (!strcasecmp(v->name, "bindaddr")) {
			conf->bindaddr = v->value;
		} else if (!strcasecmp(v->name, "bindport")) {
			if (host_conf_number(v->value, 0, 65535, &n)) {
				ast_log(LOG_ERROR, "http.conf: bindport '%s' is no port; the HTTP server stays off\n",
						v->value);
				res = -1;
			} else {
				conf->bindport = (int)n;
			}
		} else if (!strcasecmp(v->name, "prefix")) {
			conf->prefix = v->value;
		} else if (!strcasecmp(v->name, "sessionlimit")) {
			res |= take_number(v, 1, 10000, "a number from 1 to 10000", &conf->sessionlimit);
		} else if (!strcasecmp(v->name, "session_inactivity")) {
			res |= take_number(v, 1, 3600000, "a number of milliseconds", &conf->inactivity_ms);
		} else if (!strcasecmp(v->name, "session_keep_alive")) {
			res |= take_number(v, 0, 3600000, "a number of milliseconds", &conf->keep_alive_ms);
		} else {
			ast_log(LOG_NOTICE, "http.conf: '%s' is not used by this server\n", v->name);
		}
	}
	ast_config_destroy(cfg);
	if (res)
		return -1;
	if (conf->enabled && conf->bindaddr.empty()) {
		ast_log(LOG_ERROR, "http.conf enables the HTTP server without a bindaddr; it stays off\n");
		return -1;
	}
	if (conf->enabled && set_address(conf)) {
		ast_log(LOG_ERROR,
				"http.conf: bindaddr '%s' is no numeric IPv4 or IPv6 address; the HTTP server "
				"stays off\n",
				conf->bindaddr.c_str());
		return -1;
	}
	return 0;
}
