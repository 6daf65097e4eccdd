/*
 * Brings up channels and manager sessions for the live measurements, stopping at the first
 * failure.
 */
#include <stdio.h>

#include <algorithm>

#include "live_bench.h"

bool bench_link_channels(live_env *env, const std::vector<bench_link> &links, std::vector<pbxhost_chan *> *chans)
{
	for (size_t i = 0; i < links.size(); i++) {
		// Channels linked before a failure stay in chans, still to be hung up.
		pbxhost_chan *c = live_call_linked(env, links[i].dial.c_str(), links[i].login.c_str(), 91);
		if (!c) {
			fprintf(stderr, "channel %zu (%s) did not link\n", i, links[i].dial.c_str());
			return false;
		}
		chans->push_back(c);
	}
	return true;
}

bool bench_manager_login(ami_client *c, const char *user, const char *secret, const char *events)
{
	*c = ami_client();
	// 0 is a valid descriptor, so -1 stands for no connection.
	c->fd = -1;
	if (!ami_open(c, (uint16_t)pbxhost_manager_port(), 5000) || !ami_login(c, user, secret, 5000, events)) {
		fprintf(stderr, "no manager login as %s\n", user);
		return false;
	}
	return true;
}

double bench_median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	// An even count gives the upper middle: 1, 2, 3, 4 yields 3.
	return v[v.size() / 2];
}
