/* Frame smoother: takes voice frames of any length and gives back frames of
 * one fixed byte count, so that a channel which sends fixed packets can be
 * fed by one whose peer packs other durations. */
#ifndef ASTERISK_SMOOTHER_H
#define ASTERISK_SMOOTHER_H

#include <endian.h>

struct ast_frame;
struct ast_smoother;

/* Frames below 10 bytes are G.729 silence descriptors, passed on at once. */
#define AST_SMOOTHER_FLAG_G729 (1 << 0)
#define AST_SMOOTHER_FLAG_BE (1 << 1)
#define AST_SMOOTHER_FLAG_FORCED (1 << 2)

/* A smoother that reads out frames of bytes bytes; null when bytes is below
 * 1 or memory runs out. */
struct ast_smoother *ast_smoother_new(int bytes);
void ast_smoother_set_flags(struct ast_smoother *smoother, int flags);
int ast_smoother_get_flags(struct ast_smoother *smoother);
int ast_smoother_test_flag(struct ast_smoother *s, int flag);
void ast_smoother_free(struct ast_smoother *s);
/* Empties the smoother, forgets its format and flags and sets a new size. */
void ast_smoother_reset(struct ast_smoother *s, int bytes);
/* Changes the size of the frames read out, keeping what is buffered. */
void ast_smoother_reconfigure(struct ast_smoother *s, int bytes);

/* Appends a voice frame, byte-swapping 16-bit samples when swap is set.
 * 0, or -1 (with a warning) for a frame that is no voice, of another format
 * than the first one fed, or that would overflow the buffer. */
int __ast_smoother_feed(struct ast_smoother *s, struct ast_frame *f, int swap);

/* The next frame of the smoother's size, or null while less is buffered.
 * It is the smoother's own frame, valid until the next call on it; or,
 * when a frame of exactly that size was fed into an empty smoother, the
 * fed frame itself. */
struct ast_frame *ast_smoother_read(struct ast_smoother *s);

#define ast_smoother_feed(s, f) __ast_smoother_feed(s, f, 0)
#if __BYTE_ORDER == __BIG_ENDIAN
#define ast_smoother_feed_be(s, f) __ast_smoother_feed(s, f, 0)
#define ast_smoother_feed_le(s, f) __ast_smoother_feed(s, f, 1)
#else
#define ast_smoother_feed_be(s, f) __ast_smoother_feed(s, f, 1)
#define ast_smoother_feed_le(s, f) __ast_smoother_feed(s, f, 0)
#endif

#endif
