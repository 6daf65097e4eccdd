/* A strict check of JSON grammar, for fuzz targets whose output must be
 * JSON. Bytes from 0x80 up count as string characters without a check of
 * their UTF-8 form. */
#ifndef JSON_CHECK_H
#define JSON_CHECK_H

/* 1 when text is exactly one JSON object with optional whitespace around. */
int json_check_object(const char *text);

#endif
