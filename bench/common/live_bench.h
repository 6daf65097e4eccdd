/* What the measurements through the real module in the stand-in host
 * share: the linked channels they measure with, and their manager logins. */
#ifndef ZELK_BENCH_LIVE_BENCH_H
#define ZELK_BENCH_LIVE_BENCH_H

#include <string>
#include <vector>

#include "ami_client.h"
#include "live.h"

/* One channel to link: what it dials and the login it shows the reflector. */
typedef struct bench_link {
	std::string dial;
	std::string login;
} bench_link;

/* Links every channel of links on talk group 91, appended to chans; false
 * (said on stderr) when one does not link. */
bool bench_link_channels(live_env *env, const std::vector<bench_link> &links, std::vector<pbxhost_chan *> *chans);

/* Opens c to the host's manager and logs in as user with the events mask
 * events; false (said on stderr) when either fails. */
bool bench_manager_login(ami_client *c, const char *user, const char *secret, const char *events);

/* The middle value of v; v is not empty. */
double bench_median(std::vector<double> v);

#endif
