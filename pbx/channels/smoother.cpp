/* Frame smoother: voice bytes are appended to a buffer and read out in
 * frames of a fixed size. The first frame fixes the format and the samples
 * per byte; a frame that already has the size and finds the buffer empty is
 * handed back as it is, without a copy. */
#include "core/host_api.h"

extern "C" {
#include "asterisk/smoother.h"
}

/* Bytes the smoother buffers at most. */
#define SMOOTHER_SIZE 8000

struct ast_smoother {
	int size;
	struct ast_format *format;
	int flags;
	float samplesperbyte;
	unsigned int opt_needs_swap : 1;
	struct ast_frame f;
	struct timeval delivery;
	char data[SMOOTHER_SIZE];
	char framedata[SMOOTHER_SIZE + AST_FRIENDLY_OFFSET];
	/* A fed frame of exactly size bytes, handed back by the next read. */
	struct ast_frame *opt;
	int len;
};

/* Swaps the 16-bit samples of bytes bytes: the frame's byte count, not its
 * sample count, bounds what is touched. */
static void swapcopy_samples(void *dst, const void *src, int bytes)
{
	int samples = bytes / 2;
	const uint16_t *in = (const uint16_t *)src;
	uint16_t *out = (uint16_t *)dst;
	for (int i = 0; i < samples; i++)
		out[i] = (uint16_t)(in[i] << 8 | in[i] >> 8);
}

static void buffer_frame(struct ast_smoother *s, struct ast_frame *f, int swap)
{
	if (swap)
		swapcopy_samples(s->data + s->len, f->data.ptr, f->datalen);
	else
		memcpy(s->data + s->len, f->data.ptr, (size_t)f->datalen);
	/* Timing restarts with the frame that finds the buffer empty, or when
	 * either side has no time. */
	if (!s->len || ast_tvzero(f->delivery) || ast_tvzero(s->delivery))
		s->delivery = f->delivery;
	s->len += f->datalen;
}

extern "C" {

struct ast_smoother *ast_smoother_new(int bytes)
{
	if (bytes < 1)
		return NULL;
	struct ast_smoother *s = (struct ast_smoother *)calloc(1, sizeof(*s));
	if (s)
		ast_smoother_reset(s, bytes);
	return s;
}

void ast_smoother_set_flags(struct ast_smoother *smoother, int flags)
{
	smoother->flags = flags;
}

int ast_smoother_get_flags(struct ast_smoother *smoother)
{
	return smoother->flags;
}

int ast_smoother_test_flag(struct ast_smoother *s, int flag)
{
	return (s->flags & flag) != 0;
}

void ast_smoother_free(struct ast_smoother *s)
{
	ao2_cleanup(s->format);
	free(s);
}

void ast_smoother_reset(struct ast_smoother *s, int bytes)
{
	ao2_cleanup(s->format);
	memset(s, 0, sizeof(*s));
	s->size = bytes;
}

void ast_smoother_reconfigure(struct ast_smoother *s, int bytes)
{
	if (s->size == bytes)
		return;
	s->size = bytes;
	/* A frame held for handing back has the old size: its bytes join the
	 * buffer instead. */
	if (!s->opt)
		return;
	buffer_frame(s, s->opt, s->opt_needs_swap);
	s->opt = NULL;
}

int __ast_smoother_feed(struct ast_smoother *s, struct ast_frame *f, int swap)
{
	if (f->frametype != AST_FRAME_VOICE) {
		ast_log(LOG_WARNING, "Huh?  Can't smooth a non-voice frame!\n");
		return -1;
	}
	/* An empty frame would leave the samples per byte undefined. */
	if (f->datalen < 1 || !f->data.ptr) {
		ast_log(LOG_WARNING, "Can't smooth a voice frame without data\n");
		return -1;
	}
	if (!s->format) {
		ao2_ref(f->subclass.format, +1);
		s->format = f->subclass.format;
		s->samplesperbyte = (float)f->samples / (float)f->datalen;
	} else if (ast_format_cmp(s->format, f->subclass.format) == AST_FORMAT_CMP_NOT_EQUAL) {
		ast_log(LOG_WARNING, "Smoother was working on %s format frames, now trying to feed %s?\n",
				ast_format_get_name(s->format), ast_format_get_name(f->subclass.format));
		return -1;
	}
	if (s->len + f->datalen > SMOOTHER_SIZE) {
		ast_log(LOG_WARNING, "Out of smoother space\n");
		return -1;
	}
	if ((f->datalen == s->size || (f->datalen < 10 && (s->flags & AST_SMOOTHER_FLAG_G729))) && !s->opt && !s->len &&
			f->offset >= AST_MIN_OFFSET) {
		if (swap)
			swapcopy_samples(f->data.ptr, f->data.ptr, f->datalen);
		s->opt = f;
		s->opt_needs_swap = swap ? 1 : 0;
		return 0;
	}
	if ((s->flags & AST_SMOOTHER_FLAG_G729) && s->len % 10) {
		ast_log(LOG_NOTICE, "Dropping extra frame of G.729 since we already have a VAD frame at the end\n");
		return 0;
	}
	buffer_frame(s, f, swap);
	return 0;
}

struct ast_frame *ast_smoother_read(struct ast_smoother *s)
{
	if (s->opt) {
		struct ast_frame *opt = s->opt;
		if (opt->offset < AST_FRIENDLY_OFFSET)
			ast_log(LOG_WARNING, "Returning a frame of inappropriate offset (%d).\n", opt->offset);
		s->opt = NULL;
		return opt;
	}
	/* A G.729 silence descriptor at the end goes out without waiting. */
	if (s->len < s->size && !((s->flags & AST_SMOOTHER_FLAG_G729) && s->len % 10))
		return NULL;
	int len = s->size < s->len ? s->size : s->len;
	memset(&s->f, 0, sizeof(s->f));
	s->f.frametype = AST_FRAME_VOICE;
	s->f.subclass.format = s->format;
	s->f.data.ptr = s->framedata + AST_FRIENDLY_OFFSET;
	s->f.offset = AST_FRIENDLY_OFFSET;
	s->f.datalen = len;
	s->f.samples = (int)(len * s->samplesperbyte);
	s->f.delivery = s->delivery;
	memcpy(s->f.data.ptr, s->data, (size_t)len);
	s->len -= len;
	if (s->len) {
		memmove(s->data, s->data + len, (size_t)s->len);
		if (!ast_tvzero(s->delivery))
			s->delivery = ast_tvadd(s->delivery,
					ast_samp2tv((unsigned int)s->f.samples, ast_format_get_sample_rate(s->format)));
	}
	return &s->f;
}
}
