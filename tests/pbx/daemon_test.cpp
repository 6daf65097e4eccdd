/* The daemon and the "asterisk" client as the mixer and an operator use
 * them: directories from asterisk.conf, the owner-only command socket,
 * commands and their replies, originate with a media sink, the manager
 * interface, and stopping. */
#include "host_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "ami_client.h"

// Runs the daemon as a child process in a temporary directory tree and works with it from outside,
// through the client program, the files it writes and its manager port. SetUp writes just the
// configuration, so a test can add files such as extensions.conf before it calls start(). That
// forks the daemon and polls until it answers; after that client() runs one client process for
// each command. While pid is above zero, TearDown stops and reaps that process.
class Daemon : public ::testing::Test {
      protected:
	temp_dir dir;
	std::string conf, run_dir;
	// -1 means no child. It must not reach kill(), where -1 addresses every process the caller may
	// signal.
	pid_t pid = -1;

	void SetUp() override
	{
		std::string etc = dir.sub("etc");
		// Only named here, not created as etc and log are.
		run_dir = dir.path + "/run";
		dir.sub("log");
		conf = etc + "/asterisk.conf";
		dir.write("etc/asterisk.conf",
				"[directories]\nastetcdir => " + etc +
						"\nastmoddir => " PBX_TEST_MODULE_DIR "\nastrundir => " + run_dir +
						"\nastlogdir => " + dir.path + "/log\n");
		dir.write("etc/modules.conf", "[modules]\nload => chan_test.so\n");
	}

	void TearDown() override
	{
		// The wait makes sure that the daemon has ended before dir's destructor removes the tree
		// it works in.
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, NULL, 0);
		}
	}

	void start()
	{
		pid = fork();
		if (!pid) {
			// The child's output is thrown away so that it does not mix with the test report.
			int null = open("/dev/null", O_WRONLY);
			dup2(null, 1);
			dup2(null, 2);
			execl(PBXD_PATH, "pbxd", "-C", conf.c_str(), (char *)NULL);
			// Reached only if execl fails. _exit skips the exit handlers and stdio flushing that
			// the child inherited from the test process.
			_exit(127);
		}
		std::string sock = run_dir + "/asterisk.ctl";
		struct stat st;
		// Waits for two things in turn: the socket file, then a reply that lists the test module.
		// The client is not run before the socket exists. There are at most 500 tries with 20 ms
		// between them, about 10 seconds plus the time of the client runs.
		for (int i = 0; i < 500 &&
				(stat(sock.c_str(), &st) ||
						client("module show like test").find("chan_test.so") ==
								std::string::npos);
				i++)
			usleep(20000);
	}

	/* The client's standard output (and exit status). */
	std::string client(const std::string &command, int *status = NULL)
	{
		// Error output is merged in, so messages about a failed connection can be compared too.
		// The command stands in single quotes for the shell and so must not contain one itself.
		std::string cmd = std::string(CLIENT_PATH) + " -C '" + conf + "' -rx '" + command + "' 2>&1";
		FILE *p = popen(cmd.c_str(), "r");
		std::string out;
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			out.append(buf, n);
		int st = pclose(p);
		// A client ended by a signal has no exit status and is reported as -1.
		if (status)
			*status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
		return out;
	}
};

TEST_F(Daemon, ClientWithoutDaemonSaysSoAndFails)
{
	int status = 0;
	EXPECT_EQ(client("core show version", &status),
			"Unable to connect to remote asterisk (does " + run_dir + "/asterisk.ctl exist?)\n");
	EXPECT_NE(status, 0);
}

TEST_F(Daemon, ServesCommandsOnOwnerOnlySocket)
{
	start();
	struct stat st;
	ASSERT_EQ(stat((run_dir + "/asterisk.ctl").c_str(), &st), 0);
	// The mask drops the file type bits and leaves the permissions.
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	int status = -1;
	std::string settings = client("core show settings", &status);
	EXPECT_EQ(status, 0);
	// The newlines at both ends make this match one whole line, not part of a longer path.
	EXPECT_NE(settings.find("\n  Configuration directory:     " + dir.path + "/etc\n"), std::string::npos)
			<< settings;
	EXPECT_EQ(client("core set verbose 3"), "Console verbose was OFF and is now 3.\n");
	EXPECT_EQ(client("no such"),
			"No such command 'no such' (type 'core show help no such' for other possible commands)\n");
	EXPECT_EQ(client("module unload chan_test.so"), "Unloaded chan_test.so\n");
	EXPECT_EQ(client("module load chan_test.so"), "Loaded chan_test.so\n");
}

/* Connects as another user and returns what the daemon answered. */
static std::string reply_to_other_user(const std::string &sock_path)
{
	// The child changes its user for good, so it does the connecting and passes the result to the
	// parent through this pipe.
	int pipefd[2];
	if (pipe(pipefd))
		return "pipe failed";
	pid_t child = fork();
	if (!child) {
		close(pipefd[0]);
		// The group goes first, because once the user is changed the process may no longer change
		// its group.
		if (setgid(65534) || setuid(65534))
			_exit(2);
		int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		struct sockaddr_un addr;
		memset(&addr, 0, sizeof(addr));
		addr.sun_family = AF_UNIX;
		strncpy(addr.sun_path, sock_path.c_str(), sizeof(addr.sun_path) - 1);
		// A failed connect is reported as "refused", which differs from a connection that is
		// accepted but gets no answer, an empty result. Once connected, the child sends 18 bytes:
		// the 17 characters of the command and its terminating zero.
		if (connect(fd, (struct sockaddr *)&addr, sizeof(addr))) {
			(void)!write(pipefd[1], "refused", 7);
			_exit(0);
		}
		(void)!write(fd, "core show version", 18);
		char buf[256];
		ssize_t n;
		while ((n = read(fd, buf, sizeof(buf))) > 0)
			(void)!write(pipefd[1], buf, (size_t)n);
		_exit(0);
	}
	// The parent's copy of the write end must be closed, or the read loop below would never see
	// the end of the data.
	close(pipefd[1]);
	std::string out;
	char buf[256];
	ssize_t n;
	while ((n = read(pipefd[0], buf, sizeof(buf))) > 0)
		out.append(buf, (size_t)n);
	close(pipefd[0]);
	waitpid(child, NULL, 0);
	return out;
}

TEST_F(Daemon, OtherUsersGetNoAnswer)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to connect as another user";
	start();
	std::string sock = run_dir + "/asterisk.ctl";
	EXPECT_EQ(reply_to_other_user(sock), "refused") << "the socket's mode keeps others out";
	/* Even with the file opened up, the peer check still refuses. */
	chmod(sock.c_str(), 0666);
	// Another user also needs search permission on the directories above the socket to reach it.
	chmod(dir.path.c_str(), 0755);
	chmod(run_dir.c_str(), 0755);
	// Empty rather than "refused": the connection was made, but nothing came back.
	EXPECT_EQ(reply_to_other_user(sock), "");
	EXPECT_NE(client("core show version").find("built by"), std::string::npos) << "the owner still gets answers";
}

TEST_F(Daemon, OriginatedChannelFeedsTheSinkUntilHungUp)
{
	start();
	std::string frames = dir.path + "/frames.log";
	EXPECT_EQ(client("channel originate TEST/demo application Echo"), "");
	EXPECT_EQ(client("host media sink TEST/demo - " + frames), "Sink of TEST/demo set\n");
	EXPECT_EQ(client("host media source TEST/demo tone 1000 -6"), "Source of TEST/demo set to tone\n");
	EXPECT_EQ(client("host indicate TEST/demo key"), "Indicated key on TEST/demo: 0\n");
	EXPECT_EQ(client("host media source TEST/demo wav relative.wav"),
			"Path must be absolute: relative.wav\nCommand 'host media source TEST/demo wav relative.wav' failed.\n");
	// A frame of 160 samples lasts 20 ms at 8000 samples a second, so 300 ms is time for about 15.
	// The check below asks for just 5 and so allows for a slow machine.
	usleep(300000);
	// The module cannot be unloaded while its channel is up.
	EXPECT_NE(client("module unload chan_test.so").find("Unable to unload resource"), std::string::npos);
	EXPECT_EQ(client("channel request hangup TEST/demo"), "Requested Hangup on channel 'TEST/demo'\n");
	std::string listing;
	// The hangup is only requested, so the list is polled until the channel has gone. The frame
	// file is read after that.
	for (int i = 0; i < 100 &&
			(listing = client("core show channels")).find("0 active channels") == std::string::npos;
			i++)
		usleep(20000);
	EXPECT_NE(listing.find("0 active channels"), std::string::npos) << listing;
	FILE *f = fopen(frames.c_str(), "r");
	ASSERT_NE(f, nullptr);
	char line[256];
	int voice = 0, keyed = 0;
	while (fgets(line, sizeof(line), f)) {
		// Each comparison adds 1 for a matching line and 0 otherwise.
		voice += strstr(line, " VOICE slin samples=160 bytes=320") != NULL;
		keyed += strstr(line, " CONTROL RADIO_KEY") != NULL;
	}
	fclose(f);
	EXPECT_GE(voice, 5);
	EXPECT_EQ(keyed, 1);
}

/* The way an operator patches two channels: a dial plan in the
 * configuration directory and an originate to its extension. */
TEST_F(Daemon, OriginateToAnExtensionBridgesTwoChannels)
{
	// Written before start(), so the daemon finds the dial plan when it comes up.
	dir.write("etc/extensions.conf", "[patches]\nexten => patch,1,Dial(TEST/quiet-b)\n");
	start();
	client("core set verbose 3");
	EXPECT_EQ(client("channel originate TEST/quiet-a extension patch@patches"), "");
	std::string listing;
	for (int i = 0; i < 250 &&
			(listing = client("core show channels")).find("2 active channels") == std::string::npos;
			i++)
		usleep(20000);
	EXPECT_NE(listing.find("TEST/quiet-a         patch@patches:1      Up      Dial(TEST/quiet-b)"),
			std::string::npos)
			<< listing;
	EXPECT_NE(listing.find("TEST/quiet-b "), std::string::npos) << listing;
	// The key is queued on quiet-a but looked for on quiet-b, so it has to cross the bridge.
	EXPECT_EQ(client("testmod queue TEST/quiet-a key"), "");
	std::string messages;
	for (int i = 0; i < 250 && messages.find("TEST/quiet-b: indicated 12") == std::string::npos; i++) {
		usleep(20000);
		FILE *f = fopen((dir.path + "/log/messages").c_str(), "r");
		if (!f)
			continue;
		char buf[4096];
		size_t n;
		// The file is read from its beginning in every round, so the text of the round before is
		// dropped.
		messages.clear();
		while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
			messages.append(buf, n);
		fclose(f);
	}
	EXPECT_NE(messages.find("TEST/quiet-b: indicated 12"), std::string::npos) << messages;
	EXPECT_EQ(client("channel request hangup TEST/quiet-b"), "Requested Hangup on channel 'TEST/quiet-b'\n");
	// Only quiet-b was asked to hang up; quiet-a has to end with it for the count to reach 0.
	for (int i = 0; i < 250 &&
			(listing = client("core show channels")).find("0 active channels") == std::string::npos;
			i++)
		usleep(20000);
	EXPECT_NE(listing.find("0 active channels"), std::string::npos) << listing;
}

TEST_F(Daemon, StopsOnCommand)
{
	start();
	client("core stop now");
	int status = -1;
	// waitpid returns 0 while the daemon still runs. If it never ends, status keeps -1, which does
	// not count as a normal exit, and the assertion below fails.
	for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; i++)
		usleep(20000);
	ASSERT_TRUE(WIFEXITED(status)) << "daemon still running";
	EXPECT_EQ(WEXITSTATUS(status), 0);
	// The process is already reaped, so TearDown must not signal or wait for this number again.
	pid = -1;
	struct stat st;
	EXPECT_NE(stat((run_dir + "/asterisk.ctl").c_str(), &st), 0) << "socket removed";
}

TEST_F(Daemon, ServesTheManagerInterfaceUntilStopped)
{
	// With port 0 the system picks a free port, which is then read from the settings.
	dir.write("etc/manager.conf", "[general]\nenabled = yes\nport = 0\n\n[dash]\nsecret = dash-pw\nread = call\n");
	start();
	std::string settings = client("manager show settings");
	size_t at = settings.find("TCP Bindaddress:           127.0.0.1:");
	ASSERT_NE(at, std::string::npos) << settings;
	// atoi stops at the first character after the digits.
	int port = atoi(settings.c_str() + at + strlen("TCP Bindaddress:           127.0.0.1:"));
	ami_client c;
	ASSERT_TRUE(ami_open(&c, (uint16_t)port, 5000));
	ASSERT_TRUE(ami_login(&c, "dash", "dash-pw", 5000));
	EXPECT_EQ(client("testevent call FromDaemon 1"), "raised 1\n");
	ami_block ev;
	EXPECT_TRUE(ami_next_event(&c, "FromDaemon", &ev, 5000));
	client("core stop now");
	EXPECT_TRUE(ami_wait_closed(&c, 5000)) << "stopping the daemon closes the session";
	ami_close(&c);
}
