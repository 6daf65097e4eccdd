/* What the servers of every subsystem (command socket, manager, HTTP) do
 * alike with their listening sockets. */
#include <unistd.h>

#include "core/core.h"

void host_listener_close(int *listener, int wake[2])
{
	if (*listener >= 0)
		close(*listener);
	*listener = -1;
	for (int i = 0; i < 2; i++) {
		if (wake[i] >= 0)
			close(wake[i]);
		wake[i] = -1;
	}
}
