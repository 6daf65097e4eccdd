/* The header lines every answer of the web page's path carries: a policy
 * that lets the page run only its own script and style, talk only to the
 * server it came from, and be framed by no page; no guessing of types; no
 * address of the page handed on to another site. */
#ifndef ZELK_WEB_HEADERS_H
#define ZELK_WEB_HEADERS_H

#define ZELK_WEB_SECURITY_HEADERS                                                                   \
	"Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "        \
	"connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors " \
	"'none'\r\n"                                                                                \
	"X-Content-Type-Options: nosniff\r\n"                                                       \
	"X-Frame-Options: DENY\r\n"                                                                 \
	"Referrer-Policy: no-referrer\r\n"

#endif
