/* The two-party bridge: each frame read from one channel goes to the
 * other. Voice is written to it, DTMF is sent as digits through its
 * technology, and control frames other than hangup and answer become
 * indications on it. The bridge ends when either channel hangs up. It
 * runs on the thread that drives both channels and holds no lock of its
 * own. */
#include "dialplan/bridge.h"
#include "channels/channels.h"
#include "channels/reader.h"

/* A hangup request wakes the bridge through the channel's alert; the wait
 * is bounded all the same. */
#define BRIDGE_WAKE_MS 200

/* Passes one frame read from `from` to `to`; 1 when it ends the bridge. */
static int pass(struct ast_channel *from, struct ast_channel *to, struct ast_frame *f, int *format_warned)
{
	switch (f->frametype) {
	case AST_FRAME_VOICE: {
		struct ast_format *want = ast_channel_writeformat(to);
		/* The stand-in translates nothing. */
		if (want && f->subclass.format &&
				ast_format_cmp(want, f->subclass.format) == AST_FORMAT_CMP_NOT_EQUAL) {
			if (!*format_warned)
				ast_log(LOG_WARNING, "Unable to write %s audio from '%s' to '%s' (write format %s)\n",
						ast_format_get_name(f->subclass.format), ast_channel_name(from),
						ast_channel_name(to), ast_format_get_name(want));
			*format_warned = 1;
			return 0;
		}
		host_channel_tech_write(to, f);
		return 0;
	}
	case AST_FRAME_DTMF_BEGIN:
		host_channel_tech_digit_begin(to, (char)f->subclass.integer);
		return 0;
	case AST_FRAME_DTMF_END:
		host_channel_tech_digit_end(to, (char)f->subclass.integer, (unsigned int)f->len);
		return 0;
	case AST_FRAME_CONTROL:
		if (f->subclass.integer == AST_CONTROL_HANGUP)
			return 1;
		if (f->subclass.integer != AST_CONTROL_ANSWER)
			host_channel_tech_indicate_data(to, f->subclass.integer, f->data.ptr, (size_t)f->datalen);
		return 0;
	default:
		return 0;
	}
}

struct ast_channel *host_bridge(struct ast_channel *c0, struct ast_channel *c1)
{
	struct ast_channel *chans[2] = { c0, c1 };
	struct host_reader readers[2];
	int format_warned[2] = { 0, 0 };
	struct ast_channel *ended = NULL;

	host_reader_init(&readers[0], c0);
	host_reader_init(&readers[1], c1);
	host_channel_set_bridge_peer(c0, c1);
	host_channel_set_bridge_peer(c1, c0);
	ast_verb(3, "Channel %s joined bridge with %s\n", ast_channel_name(c0), ast_channel_name(c1));
	while (!ended) {
		for (int i = 0; i < 2 && !ended; i++)
			if (host_channel_softhangup_requested(chans[i]))
				ended = chans[i];
		if (ended || host_readers_wait(readers, 2, BRIDGE_WAKE_MS) < 0)
			break;
		for (int i = 0; i < 2; i++) {
			struct ast_frame *f = host_reader_take(&readers[i]);
			while (f) {
				struct ast_frame *next = f->frame_list.next;
				if (!ended && pass(chans[i], chans[1 - i], f, &format_warned[i]))
					ended = chans[i];
				ast_frfree(f);
				f = next;
			}
		}
	}
	if (!ended)
		ended = c0;
	host_channel_set_bridge_peer(c0, NULL);
	host_channel_set_bridge_peer(c1, NULL);
	ast_verb(3, "Channel %s left bridge with %s\n", ast_channel_name(c0), ast_channel_name(c1));
	return ended;
}
