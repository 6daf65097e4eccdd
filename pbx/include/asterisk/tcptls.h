/* A client connection of one of the PBX's TCP servers, as its handlers
 * see it: the peer's address. The rest is the server's. */
#ifndef ASTERISK_TCPTLS_H
#define ASTERISK_TCPTLS_H

#include <stdint.h>

#include "asterisk/netsock2.h"

struct ast_tcptls_session_instance {
	int fd;
	struct ast_sockaddr remote_address;
	/* The server's own record of the request being served. */
	void *private_data;
};

#endif
