/* A bounded text copy for fixed-size fields. */
#include "copy_text.h"

#include <string.h>

void zelk_copy_text(char *dst, size_t size, const char *src)
{
	size_t n = src ? strnlen(src, size - 1) : 0;
	if (n)
		memcpy(dst, src, n);
	dst[n] = '\0';
}
