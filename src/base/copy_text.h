/* A bounded text copy for fixed-size fields. */
#ifndef ZELK_COPY_TEXT_H
#define ZELK_COPY_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies src (NULL reads as empty) into dst, cut to size - 1 bytes and
 * always terminated; size must be at least 1. Internal, not exported. */
void zelk_copy_text(char *dst, size_t size, const char *src);

#ifdef __cplusplus
}
#endif

#endif
