/* asterisk: the stand-in command-line client. "asterisk -rx <command>"
 * sends one command to the running daemon through asterisk.ctl in the run
 * directory (taken from asterisk.conf, -C) and prints the reply. */
#include <getopt.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "core/host_api.h"
#include "core/core.h"

// Sends one command over a Unix socket and copies the reply to standard output. main collects the
// options, builds the socket path from the loaded directories, connects and hands the command to
// send_all, then reads until no more data comes. A failure before the reply prints a message and
// exits with 1.
static int send_all(int fd, const char *buf, size_t len)
{
	while (len) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return -1;
		// write may take only part: if 4 of 10 bytes go out, the next pass sends the other 6.
		buf += n;
		len -= (size_t)n;
	}
	return 0;
}

int main(int argc, char **argv)
{
	const char *config_file = NULL, *command = NULL;
	int remote = 0, opt;
	while ((opt = getopt(argc, argv, "C:rx:vqn")) != -1) {
		switch (opt) {
		case 'C':
			config_file = optarg;
			break;
		case 'r':
			remote = 1;
			break;
		case 'x':
			remote = 1;
			command = optarg;
			break;
		case 'v':
		case 'q':
		case 'n':
			break;
		default:
			fprintf(stderr, "Usage: %s [-C asterisk.conf] -rx <command>\n", argv[0]);
			return 1;
		}
	}
	if (!remote || !command) {
		fprintf(stderr, "This client only sends single commands: %s [-C asterisk.conf] -rx <command>\n",
				argv[0]);
		return 1;
	}
	struct host_dirs dirs;
	if (host_dirs_load(&dirs, config_file)) {
		fprintf(stderr, "Unable to read the settings in %s\n", config_file);
		return 1;
	}
	struct sockaddr_un addr;
	memset(&addr, 0, sizeof(addr));
	addr.sun_family = AF_UNIX;
	int len = snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/asterisk.ctl", dirs.run_dir);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// A length that reaches the buffer size means a cut path, so it is rejected before connect can
	// use it.
	if (len < 0 || (size_t)len >= sizeof(addr.sun_path) || fd < 0 ||
			connect(fd, (struct sockaddr *)&addr, sizeof(addr))) {
		fprintf(stderr, "Unable to connect to remote asterisk (does %s/asterisk.ctl exist?)\n", dirs.run_dir);
		if (fd >= 0)
			close(fd);
		return 1;
	}
	// The terminating zero byte is sent too.
	if (send_all(fd, command, strlen(command) + 1)) {
		fprintf(stderr, "Unable to send the command: %s\n", strerror(errno));
		close(fd);
		return 1;
	}
	// Closes only the sending side: the daemon sees the end of input while the reply can still be
	// read.
	shutdown(fd, SHUT_WR);
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		fwrite(buf, 1, (size_t)n, stdout);
	close(fd);
	return 0;
}
