/* The host's built-in formats, valid for as long as the host runs. */
#ifndef ASTERISK_FORMAT_CACHE_H
#define ASTERISK_FORMAT_CACHE_H

#include "asterisk/format.h"

/* Signed 16-bit linear audio at 8000 Hz. */
extern struct ast_format *ast_format_slin;
/* Signed 16-bit linear audio at 16000 Hz. */
extern struct ast_format *ast_format_slin16;
extern struct ast_format *ast_format_ulaw;
extern struct ast_format *ast_format_alaw;

/* A built-in format by name, with a new reference, or null. */
struct ast_format *ast_format_cache_get_slin_by_rate(unsigned int rate);

#endif
