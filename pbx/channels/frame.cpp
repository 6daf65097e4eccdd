/* Frame copies and release. A copy is one allocation: header, then
 * AST_FRIENDLY_OFFSET free bytes, the data and the source text. */
#include "core/host_api.h"

extern "C" {

struct ast_frame ast_null_frame = { .frametype = AST_FRAME_NULL };

struct ast_frame *__ast_frdup(const struct ast_frame *fr, const char *file, int line, const char *func)
{
	if (!fr)
		return NULL;
	size_t datalen = fr->datalen > 0 && fr->data.ptr ? (size_t)fr->datalen : 0;
	size_t srclen = fr->src ? strlen(fr->src) + 1 : 0;
	size_t hdrlen = sizeof(struct ast_frame) + AST_FRIENDLY_OFFSET + datalen + srclen;
	struct ast_frame *out = (struct ast_frame *)__ast_calloc(1, hdrlen, file, line, func);
	if (!out)
		return NULL;
	*out = *fr;
	char *base = (char *)(out + 1);
	out->offset = AST_FRIENDLY_OFFSET;
	if (datalen) {
		out->data.ptr = base + AST_FRIENDLY_OFFSET;
		memcpy(out->data.ptr, fr->data.ptr, datalen);
	} else if (fr->frametype == AST_FRAME_VOICE || fr->frametype == AST_FRAME_VIDEO) {
		out->data.ptr = NULL;
	}
	if (srclen) {
		char *src = base + AST_FRIENDLY_OFFSET + datalen;
		memcpy(src, fr->src, srclen);
		out->src = src;
	}
	if (out->subclass.format)
		ao2_ref(out->subclass.format, +1);
	out->frame_list.next = NULL;
	out->mallocd = AST_MALLOCD_HDR;
	out->mallocd_hdr_len = hdrlen;
	return out;
}

void ast_frame_free(struct ast_frame *frame, int cache)
{
	(void)cache;
	if (!frame || !frame->mallocd)
		return;
	if (frame->mallocd & AST_MALLOCD_DATA && frame->data.ptr)
		free((char *)frame->data.ptr - frame->offset);
	if (frame->mallocd & AST_MALLOCD_SRC && frame->src)
		free((void *)frame->src);
	if (frame->mallocd & AST_MALLOCD_HDR) {
		if (frame->subclass.format)
			ao2_ref(frame->subclass.format, -1);
		free(frame);
	}
}
}
