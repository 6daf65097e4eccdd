/* The command socket, asterisk.ctl in the run directory: one command per
 * connection, answered with its output. Only the host's own user may
 * connect: the socket is mode 0600 and each peer's credentials are checked
 * as well, since a directory that others can write would let them swap
 * the socket file. */
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "core/host_api.h"
#include "cli/cli.h"
#include "core/core.h"

/* Longest command accepted. */
#define COMMAND_MAX 65536

static int listen_fd = -1;
static int wake_pipe[2] = { -1, -1 };
static pthread_t accept_thread;
static char socket_path[sizeof(((struct sockaddr_un *)0)->sun_path)];
static pthread_mutex_t serve_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t serve_cond = PTHREAD_COND_INITIALIZER;
static int serving;
static int stop_requested;

static int peer_is_owner(int fd)
{
	struct ucred cred;
	socklen_t len = sizeof(cred);
	if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len))
		return 0;
	if (cred.uid != geteuid()) {
		ast_log(LOG_WARNING, "Refusing remote console from uid %u\n", (unsigned)cred.uid);
		return 0;
	}
	return 1;
}

static void *serve_connection(void *arg)
{
	int fd = (int)(intptr_t)arg;
	std::string cmd;
	char buf[4096];
	ssize_t n;
	while (cmd.size() < COMMAND_MAX && (n = read(fd, buf, sizeof(buf))) > 0) {
		cmd.append(buf, (size_t)n);
		if (cmd.find('\0') != std::string::npos)
			break;
	}
	size_t nul = cmd.find('\0');
	if (nul != std::string::npos)
		cmd.resize(nul);
	char *out = cmd.size() < COMMAND_MAX ? host_cli_capture(cmd.c_str()) : NULL;
	if (out)
		host_write_all(fd, out, strlen(out));
	else if (cmd.size() >= COMMAND_MAX)
		ast_log(LOG_WARNING, "Refusing a command longer than %d bytes\n", COMMAND_MAX);
	free(out);
	close(fd);
	pthread_mutex_lock(&serve_lock);
	serving--;
	pthread_cond_broadcast(&serve_cond);
	pthread_mutex_unlock(&serve_lock);
	return NULL;
}

static void *accept_loop(void *arg)
{
	(void)arg;
	for (;;) {
		struct pollfd p[2] = { { listen_fd, POLLIN, 0 }, { wake_pipe[0], POLLIN, 0 } };
		if (poll(p, 2, -1) < 0 && errno != EINTR)
			break;
		if (p[1].revents)
			break;
		if (!(p[0].revents & POLLIN))
			continue;
		int fd = accept4(listen_fd, NULL, NULL, SOCK_CLOEXEC);
		if (fd < 0)
			continue;
		if (!peer_is_owner(fd)) {
			close(fd);
			continue;
		}
		pthread_mutex_lock(&serve_lock);
		serving++;
		pthread_mutex_unlock(&serve_lock);
		pthread_t t;
		if (ast_pthread_create_detached_stack(&t, NULL, serve_connection, (void *)(intptr_t)fd, 0, __FILE__,
				    __FUNCTION__, __LINE__, "serve_connection")) {
			close(fd);
			pthread_mutex_lock(&serve_lock);
			serving--;
			pthread_mutex_unlock(&serve_lock);
		}
	}
	return NULL;
}

int host_socket_start(const char *run_dir)
{
	struct sockaddr_un addr;
	memset(&addr, 0, sizeof(addr));
	addr.sun_family = AF_UNIX;
	if ((size_t)snprintf(socket_path, sizeof(socket_path), "%s/asterisk.ctl", run_dir) >= sizeof(socket_path)) {
		ast_log(LOG_ERROR, "Run directory path too long: %s\n", run_dir);
		return -1;
	}
	ast_copy_string(addr.sun_path, socket_path, sizeof(addr.sun_path));
	listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listen_fd < 0 || pipe2(wake_pipe, O_CLOEXEC)) {
		ast_log(LOG_ERROR, "Unable to create control socket: %s\n", strerror(errno));
		goto fail;
	}
	unlink(socket_path);
	{
		/* Created without access for others from the start, not chmod'ed
		 * after a window in which anyone could connect. */
		mode_t old = umask(0177);
		int res = bind(listen_fd, (struct sockaddr *)&addr, sizeof(addr));
		umask(old);
		if (res || chmod(socket_path, 0600) || listen(listen_fd, 16)) {
			ast_log(LOG_ERROR, "Unable to bind socket to %s: %s\n", socket_path, strerror(errno));
			goto fail;
		}
	}
	if (ast_pthread_create_stack(&accept_thread, NULL, accept_loop, NULL, 0, __FILE__, __FUNCTION__, __LINE__,
			    "accept_loop"))
		goto fail;
	return 0;
fail:
	host_listener_close(&listen_fd, wake_pipe);
	unlink(socket_path);
	return -1;
}

void host_socket_stop(void)
{
	if (listen_fd < 0)
		return;
	char c = 0;
	if (write(wake_pipe[1], &c, 1) != 1)
		ast_log(LOG_WARNING, "Unable to wake the control socket\n");
	pthread_join(accept_thread, NULL);
	pthread_mutex_lock(&serve_lock);
	while (serving)
		pthread_cond_wait(&serve_cond, &serve_lock);
	pthread_mutex_unlock(&serve_lock);
	host_listener_close(&listen_fd, wake_pipe);
	unlink(socket_path);
}

void host_request_stop(void)
{
	pthread_mutex_lock(&serve_lock);
	stop_requested = 1;
	pthread_cond_broadcast(&serve_cond);
	pthread_mutex_unlock(&serve_lock);
}

int host_wait_stop(int timeout_ms)
{
	struct timespec until;
	host_deadline_ms(&until, timeout_ms);
	pthread_mutex_lock(&serve_lock);
	while (!stop_requested && pthread_cond_timedwait(&serve_cond, &serve_lock, &until) != ETIMEDOUT)
		;
	int res = stop_requested;
	pthread_mutex_unlock(&serve_lock);
	return res;
}
