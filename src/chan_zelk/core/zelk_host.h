/* The driver's one way into the host PBX. The same lines build against a
 * real PBX's development headers (when the build names their directory) and
 * against the stand-in host in pbx/include: the two provide the same header
 * names and the same public API. */
#ifndef ZELK_HOST_H
#define ZELK_HOST_H

/* The C library's allocators stay blocked (the host's default, ASTMM_BLOCK):
 * the module's own memory all comes from ast_malloc and its kin, so the
 * PBX's memory accounting sees it, and a call to malloc or free by mistake
 * fails to compile instead of mixing two allocators. Memory that the
 * protocol, codec and audio units hand over was made by the C library and
 * goes back with ast_std_free. Code that runs the stand-in host in its own
 * process chooses its own mode before this header. */

/* The host's API is C; without this the module would reference C++-mangled
 * names that no host defines. */
extern "C" {
#include "asterisk.h"

#include "asterisk/app.h"
#include "asterisk/astobj2.h"
#include "asterisk/causes.h"
#include "asterisk/channel.h"
#include "asterisk/cli.h"
#include "asterisk/config.h"
#include "asterisk/dsp.h"
#include "asterisk/format_cache.h"
#include "asterisk/format_cap.h"
#include "asterisk/frame.h"
#include "asterisk/http.h"
#include "asterisk/json.h"
#include "asterisk/lock.h"
#include "asterisk/logger.h"
#include "asterisk/manager.h"
#include "asterisk/module.h"
#include "asterisk/res_prometheus.h"
#include "asterisk/smoother.h"
#include "asterisk/time.h"
#include "asterisk/utils.h"
}

#endif
