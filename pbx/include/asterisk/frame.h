/* Media and control frames passed between a channel technology and the
 * host. */
#ifndef ASTERISK_FRAME_H
#define ASTERISK_FRAME_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "asterisk/format.h"
#include "asterisk/utils.h"

enum ast_frame_type {
	AST_FRAME_DTMF_END = 1,
	AST_FRAME_VOICE,
	AST_FRAME_VIDEO,
	AST_FRAME_CONTROL,
	AST_FRAME_NULL,
	AST_FRAME_IAX,
	AST_FRAME_TEXT,
	AST_FRAME_IMAGE,
	AST_FRAME_HTML,
	AST_FRAME_CNG,
	AST_FRAME_MODEM,
	AST_FRAME_DTMF_BEGIN,
	AST_FRAME_BRIDGE_ACTION,
	AST_FRAME_BRIDGE_ACTION_SYNC,
	AST_FRAME_RTCP,
	AST_FRAME_TEXT_DATA,
};
#define AST_FRAME_DTMF AST_FRAME_DTMF_END

enum ast_control_frame_type {
	AST_CONTROL_HANGUP = 1,
	AST_CONTROL_RING = 2,
	AST_CONTROL_RINGING = 3,
	AST_CONTROL_ANSWER = 4,
	AST_CONTROL_BUSY = 5,
	AST_CONTROL_TAKEOFFHOOK = 6,
	AST_CONTROL_OFFHOOK = 7,
	AST_CONTROL_CONGESTION = 8,
	AST_CONTROL_FLASH = 9,
	AST_CONTROL_WINK = 10,
	AST_CONTROL_OPTION = 11,
	AST_CONTROL_RADIO_KEY = 12,
	AST_CONTROL_RADIO_UNKEY = 13,
	AST_CONTROL_PROGRESS = 14,
	AST_CONTROL_PROCEEDING = 15,
	AST_CONTROL_HOLD = 16,
	AST_CONTROL_UNHOLD = 17,
	AST_CONTROL_VIDUPDATE = 18,
	AST_CONTROL_SRCUPDATE = 20,
	AST_CONTROL_SRCCHANGE = 22,
};

struct ast_frame_subclass {
	/* Control number or DTMF digit, by frame type. */
	int integer;
	/* Format of voice and video frames. */
	struct ast_format *format;
	unsigned int frame_ending;
};

/* Which parts of a frame its owner must free (ast_frame_free). */
#define AST_MALLOCD_HDR (1 << 0)
#define AST_MALLOCD_DATA (1 << 1)
#define AST_MALLOCD_SRC (1 << 2)

/* Room that voice data should leave free in front of it, so the host can
 * prepend headers without copying. */
#define AST_FRIENDLY_OFFSET 64
#define AST_MIN_OFFSET 32

struct ast_frame {
	enum ast_frame_type frametype;
	struct ast_frame_subclass subclass;
	/* Bytes of data. */
	int datalen;
	/* Samples of voice data. */
	int samples;
	/* AST_MALLOCD_ bits. */
	int mallocd;
	size_t mallocd_hdr_len;
	/* Free bytes in front of data.ptr. */
	int offset;
	/* Name of the code that made the frame. */
	const char *src;
	union {
		void *ptr;
		uint32_t uint32;
		char pad[8];
	} data;
	struct timeval delivery;
	struct {
		struct ast_frame *next;
	} frame_list;
	struct ast_flags flags;
	long ts;
	long len;
	int seqno;
	int stream_num;
};

/* A frame that carries nothing; returned by reads that have nothing. */
extern struct ast_frame ast_null_frame;

/* A copy of fr in one allocation (header, data with AST_FRIENDLY_OFFSET
 * room, source text), or null. */
struct ast_frame *__ast_frdup(const struct ast_frame *fr, const char *file, int line, const char *func);
#define ast_frdup(fr) __ast_frdup((fr), __FILE__, __LINE__, __PRETTY_FUNCTION__)

/* Frees what the frame's mallocd bits say its owner allocated. */
void ast_frame_free(struct ast_frame *frame, int cache);
#define ast_frfree(fr) ast_frame_free((fr), 1)

/* Options of a channel technology's setoption. */
#define AST_OPTION_TONE_VERIFY 1
#define AST_OPTION_TDD 2
#define AST_OPTION_RELAXDTMF 3
#define AST_OPTION_AUDIO_MODE 4

#endif
