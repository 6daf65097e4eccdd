/* States of a channel's line. */
#ifndef ASTERISK_CHANNELSTATE_H
#define ASTERISK_CHANNELSTATE_H

enum ast_channel_state {
	AST_STATE_DOWN,
	AST_STATE_RESERVED,
	AST_STATE_OFFHOOK,
	AST_STATE_DIALING,
	AST_STATE_RING,
	AST_STATE_RINGING,
	AST_STATE_UP,
	AST_STATE_BUSY,
	AST_STATE_DIALING_OFFHOOK,
	AST_STATE_PRERING,
	AST_STATE_MUTE = (1 << 16),
};

/* The state's console name ("Down", "Up", ...). */
const char *ast_state2str(enum ast_channel_state state);

#endif
