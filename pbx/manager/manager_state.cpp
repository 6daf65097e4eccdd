/* What the manager interface's files share while it runs: the lock over
 * its sessions (the lock rule is manager.cpp's), the settings in force,
 * whether it serves, and when it started; and the login check against the
 * accounts in force, which the sessions and the web access both make. */
#include <atomic>
#include <string>
#include <sys/time.h>

#include "core/host_api.h"
#include "manager/manager_internal.h"

pthread_mutex_t mgr_lock = PTHREAD_MUTEX_INITIALIZER;
struct mgr_conf mgr_settings;
std::atomic<int> mgr_enabled;
static struct timeval started;

void mgr_uptime_start(void)
{
	gettimeofday(&started, NULL);
}

void mgr_lock_release(void)
{
	pthread_mutex_unlock(&mgr_lock);
}

void mgr_lock_retake(void)
{
	pthread_mutex_lock(&mgr_lock);
}

int mgr_login_check(const std::string &name, const std::string &secret, struct mgr_user *user)
{
	pthread_mutex_lock(&mgr_lock);
	const struct mgr_user *u = mgr_enabled.load() ? mgr_user_check(&mgr_settings, name, secret) : NULL;
	if (u)
		*user = *u;
	pthread_mutex_unlock(&mgr_lock);
	return u != NULL;
}

long mgr_uptime_s(void)
{
	return (long)ast_tvsub(ast_tvnow(), started).tv_sec;
}
