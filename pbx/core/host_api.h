/* The public host API as the host's own files see it: the same headers a
 * module includes, with C linkage, plus the in-process API. */
#ifndef PBX_HOST_API_H
#define PBX_HOST_API_H

extern "C" {
#include "asterisk.h"

#include "asterisk/app.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
#include "asterisk/channelstate.h"
#include "asterisk/cli.h"
#include "asterisk/config.h"
#include "asterisk/dsp.h"
#include "asterisk/format.h"
#include "asterisk/format_cache.h"
#include "asterisk/format_cap.h"
#include "asterisk/frame.h"
#include "asterisk/lock.h"
#include "asterisk/logger.h"
#include "asterisk/http.h"
#include "asterisk/json.h"
#include "asterisk/netsock2.h"
#include "asterisk/tcptls.h"
#include "asterisk/manager.h"
#include "asterisk/module.h"
#include "asterisk/strings.h"
#include "asterisk/time.h"
#include "asterisk/utils.h"
}

#include "pbxhost.h"

#endif
