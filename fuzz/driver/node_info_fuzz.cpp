// The NodeInfo text merged from a node description file.
// Input: [callsign line "\n"] file text. The callsign is cut to the record's
// 31 characters, as the configuration would cut it, though not always at a
// character boundary: the text must stay JSON whatever the record holds.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../fuzz_scratch.h"

#include "json_check.h"
#include "core/nodeinfo.h"

// The link composes the text into a buffer of this size.
enum { NODE_INFO_SIZE = 4096, CALLSIGN_SIZE = 32 };

static char path[256];
static int scratch = -1;

static void check(bool ok)
{
	if (!ok)
		abort();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	(void)argc;
	(void)argv;
	scratch = fuzz_scratch_file(path, sizeof(path), "zelk-fuzz-node-info-");
	if (scratch < 0)
		return -1;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char callsign[CALLSIGN_SIZE] = "";
	const uint8_t *newline = (const uint8_t *)memchr(data, '\n', size);
	if (newline) {
		size_t n = (size_t)(newline - data);
		if (n >= sizeof(callsign))
			n = sizeof(callsign) - 1;
		memcpy(callsign, data, n);
		size -= (size_t)(newline + 1 - data);
		data = newline + 1;
	}

	check(fuzz_scratch_write(scratch, data, size) == 0);

	// Exactly the link's size, on the heap, so that a write past it is caught.
	char *out = (char *)malloc(NODE_INFO_SIZE);
	char problem[200];
	zelk_node_info_json(callsign, path, out, NODE_INFO_SIZE, problem, sizeof(problem));
	check(memchr(out, '\0', NODE_INFO_SIZE) != NULL);
	check(memchr(problem, '\0', sizeof(problem)) != NULL);
	// Whatever the file holds, the reflector gets one JSON object.
	if (!json_check_object(out)) {
		fprintf(stderr, "NodeInfo text is not one JSON object: %s\n", out);
		abort();
	}
	free(out);
	return 0;
}
