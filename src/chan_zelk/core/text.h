/* Outside text made safe to keep, log and send: cut without splitting a
 * UTF-8 character, and copied as valid (or printable) UTF-8. Configuration
 * values, dial strings, command words and the reflector's own messages all
 * pass through here before they reach a log line, a listing or the wire. */
#ifndef ZELK_TEXT_H
#define ZELK_TEXT_H

#include <stddef.h>

/* Length of the longest start of text (len bytes) that is at most max bytes
 * and does not end inside a UTF-8 character. */
size_t zelk_utf8_fit(const char *text, size_t len, size_t max);

/* How clean zelk_text_clean makes a text: valid UTF-8; printable UTF-8
 * (control characters, C0, DEL and C1, become '?' too); or printable ASCII,
 * every other byte becoming '?', for a field whose reader counts bytes. */
#define ZELK_TEXT_UTF8 0
#define ZELK_TEXT_PRINTABLE 1
#define ZELK_TEXT_ASCII 2

/* Copies len bytes of text into out (size > 0, always terminated) as valid
 * UTF-8, each byte that is not part of a well-formed character becoming
 * '?', and cleaned further as printable asks (one of ZELK_TEXT_*). A text
 * that does not fit is cut at a character boundary. */
void zelk_text_clean(const char *text, size_t len, char *out, size_t size, int printable);

/* A terminated text copied as printable ASCII (ZELK_TEXT_ASCII), for the
 * fields of events and listed rows. */
void zelk_text_ascii(char *out, size_t size, const char *text);

/* A name as given, for a message: printable, and when longer than 40 bytes
 * cut there with "..." appended. out needs ZELK_SHOWN_NAME bytes. */
#define ZELK_SHOWN_NAME 48
void zelk_shown_name(const char *name, char *out);

#endif
