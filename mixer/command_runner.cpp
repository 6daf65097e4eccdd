/* The mixer reaches the running driver only through the PBX's command-line
 * program. The section name comes from the operator or the file, so the
 * command text goes to `asterisk` as one argument and no shell sees it. */
#include "mixer.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

extern char **environ;

void mix_run_pbx_command(const char *text)
{
	posix_spawn_file_actions_t actions;
	if (posix_spawn_file_actions_init(&actions) != 0)
		return;
	char *const argv[] = { (char *)"asterisk", (char *)"-rx", (char *)text, NULL };
	pid_t pid;
	/* The screen owns the terminal, so a failure to start is not shown:
     * the operator simply hears no change, as with a stopped PBX. The
     * program's own output would land on the screen, hence no start at all
     * when it cannot be discarded. */
	if (posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
			posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0 &&
			posix_spawnp(&pid, "asterisk", &actions, NULL, argv, environ) == 0) {
		while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
		}
	}
	posix_spawn_file_actions_destroy(&actions);
}

void mix_push(const struct mix_setup *setup)
{
	char rx[224];
	char tx[224];
	mix_settings_text(rx, sizeof rx, "rx", &setup->rx);
	mix_settings_text(tx, sizeof tx, "tx", &setup->tx);
	char text[1024];
	snprintf(text, sizeof text, "%s eq %s set %s %s", setup->cmd_word, setup->section, rx, tx);
	mix_run_pbx_command(text);
}

void mix_clear(const struct mix_setup *setup)
{
	char text[256];
	snprintf(text, sizeof text, "%s eq %s clear", setup->cmd_word, setup->section);
	mix_run_pbx_command(text);
}
