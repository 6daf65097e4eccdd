/* The growable byte buffer that the units below the module build their
 * messages and texts in. */
#ifndef ZELK_BUF_H
#define ZELK_BUF_H

#include <stddef.h>
#include <stdint.h>

#include "zelk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Growable byte buffer; all-zero is a valid empty buffer. Owns data. */
typedef struct zelk_buf {
	uint8_t *data;
	size_t len;
	size_t cap;
} zelk_buf;

/* Makes room for count more bytes past len: 0, or -1 with the buffer as it
 * was. Internal, like the append below. */
int zelk_buf_reserve(zelk_buf *b, size_t count);
/* Appends count bytes: 0, or -1 with nothing written. */
int zelk_buf_append(zelk_buf *b, const void *bytes, size_t count);

/* Releases the storage; the buffer may be used again afterwards. */
ZELK_EXPORT void zelk_buf_free(zelk_buf *b);

#ifdef __cplusplus
}
#endif

#endif
