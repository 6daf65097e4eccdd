/* The HTTP server: when http.conf enables it, a thread accepts clients on
 * the configured address and hands each to a thread of its own, which
 * serves its requests while it stays open (http_request.cpp). At most
 * sessionlimit clients are served at once; each wait for a part of a
 * request, and each answer, lasts at most session_inactivity, and a request
 * no longer than session_keep_alive (the first 10 s at least), so that a
 * client that sends or reads slowly holds one thread for a bounded time.
 *
 * serve_lock guards the count of connection threads; stopping wakes them
 * all through the wake pipe, which stays readable, and waits for the count
 * to fall to zero. */
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <new>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/host_api.h"
#include "core/core.h"
#include "http/http.h"
#include "http/http_internal.h"

static struct http_conf conf; /* written by start while no thread of the server runs */
static int listen_fd = -1;
static int wake_pipe[2] = { -1, -1 };
static pthread_t accept_thread;
static std::atomic<int> http_running;
static std::atomic<int> http_port;
static pthread_mutex_t serve_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t serve_cond = PTHREAD_COND_INITIALIZER;
static int serving;
static int64_t last_reject_log_us; /* accept thread only */

static void serving_done(void)
{
	pthread_mutex_lock(&serve_lock);
	serving--;
	pthread_cond_broadcast(&serve_cond);
	pthread_mutex_unlock(&serve_lock);
}

static void *serve_connection(void *arg)
{
	struct ast_tcptls_session_instance *ser = (struct ast_tcptls_session_instance *)arg;
	http_serve(ser, &conf);
	close(ser->fd);
	delete (struct http_worker *)ser->private_data;
	delete ser;
	serving_done();
	return NULL;
}

static void accept_one(void)
{
	struct sockaddr_storage peer;
	socklen_t peer_len = sizeof(peer);
	int fd = accept4(listen_fd, (struct sockaddr *)&peer, &peer_len, SOCK_CLOEXEC);
	if (fd < 0)
		return;
	pthread_mutex_lock(&serve_lock);
	int full = serving >= conf.sessionlimit;
	if (!full)
		serving++;
	pthread_mutex_unlock(&serve_lock);
	if (full) {
		int64_t now = host_mono_us();
		/* Once a minute at most: a flood of connects must not flood the log. */
		if (!last_reject_log_us || now - last_reject_log_us >= 60000000) {
			last_reject_log_us = now;
			ast_log(LOG_WARNING, "HTTP session limit of %d reached; connections refused\n",
					conf.sessionlimit);
		}
		close(fd);
		return;
	}
	struct ast_tcptls_session_instance *ser = new (std::nothrow) ast_tcptls_session_instance();
	struct http_worker *w = new (std::nothrow) http_worker();
	if (ser && w) {
		ser->fd = fd;
		ser->remote_address.ss = peer;
		ser->remote_address.len = peer_len;
		ser->private_data = w;
		w->wake_fd = wake_pipe[0];
	}
	/* A client that stops reading cannot hold a write beyond the bound. */
	struct timeval tv = { conf.inactivity_ms / 1000, (conf.inactivity_ms % 1000) * 1000 };
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
	pthread_t t;
	if (!ser || !w ||
			ast_pthread_create_detached_stack(&t, NULL, serve_connection, ser, 0, __FILE__, __FUNCTION__,
					__LINE__, "serve_connection")) {
		ast_log(LOG_ERROR, "Unable to serve an HTTP connection: out of resources\n");
		close(fd);
		delete w;
		delete ser;
		serving_done();
	}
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
		if (p[0].revents & POLLIN)
			accept_one();
	}
	return NULL;
}

/* Listens on the configured address; 0 or -1 (logged). */
static int open_listener(void)
{
	listen_fd = socket(conf.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	int one = 1;
	if (listen_fd < 0 || setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) ||
			bind(listen_fd, (struct sockaddr *)&conf.addr, conf.addr_len) || listen(listen_fd, 64)) {
		ast_log(LOG_ERROR, "Unable to bind the HTTP server to %s port %d: %s\n", conf.bindaddr.c_str(),
				conf.bindport, strerror(errno));
		return -1;
	}
	struct sockaddr_storage bound;
	socklen_t len = sizeof(bound);
	getsockname(listen_fd, (struct sockaddr *)&bound, &len);
	http_port = ntohs(bound.ss_family == AF_INET ? ((struct sockaddr_in *)&bound)->sin_port
						     : ((struct sockaddr_in6 *)&bound)->sin6_port);
	return 0;
}

int host_http_start(void)
{
	int res = http_conf_load(&conf);
	http_prefix_set(conf.prefix);
	if (res || !conf.enabled)
		return res;
	last_reject_log_us = 0;
	if (open_listener() || pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC))
		goto fail;
	if (ast_pthread_create_stack(&accept_thread, NULL, accept_loop, NULL, 0, __FILE__, __FUNCTION__, __LINE__,
			    "accept_loop")) {
		ast_log(LOG_ERROR, "Unable to start the HTTP server's thread\n");
		goto fail;
	}
	http_running = 1;
	ast_verb(2, "HTTP server listening on %s port %d\n", conf.bindaddr.c_str(), http_port.load());
	return 0;
fail:
	host_listener_close(&listen_fd, wake_pipe);
	http_port = 0;
	return -1;
}

void host_http_stop(void)
{
	if (!http_running)
		return;
	http_running = 0;
	char c = 0;
	ssize_t n = write(wake_pipe[1], &c, 1);
	(void)n; /* the pipe is empty: nothing ever reads it */
	pthread_join(accept_thread, NULL);
	pthread_mutex_lock(&serve_lock);
	while (serving)
		pthread_cond_wait(&serve_cond, &serve_lock);
	pthread_mutex_unlock(&serve_lock);
	host_listener_close(&listen_fd, wake_pipe);
	http_port = 0;
}

extern "C" int pbxhost_http_port(void)
{
	return http_port.load();
}
