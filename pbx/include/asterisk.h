/* First header of every module built against the stand-in host: the common
 * system headers and the memory helpers that every other host header
 * assumes are already in scope. */
#ifndef ASTERISK_H
#define ASTERISK_H

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

/* Checksum of the host's build options, compared at load time; the
 * stand-in host has a single build, so the sum is empty. */
#define AST_BUILDOPT_SUM ""

#include "asterisk/astmm.h"

#endif
