/* The web page's own endpoints, under the page's path at api/ (/zelk/api/...
 * on the PBX's HTTP server, after http.conf's prefix when it sets one).
 * Every endpoint is one line of the route table in web_api.cpp: its path,
 * its method, the role it needs and its handler, which answers JSON.
 *
 * The dispatcher checks, before any handler runs, in this order: the path
 * and method; that the request did not come from a page of another site
 * (Origin, else Sec-Fetch-Site and Referer, must name the Host the request
 * went to); a live session whose role suffices (the session cookie); for
 * a POST, a JSON object as its body (Content-Type application/json, which
 * a plain form cannot send) and, once logged in, the session's change
 * token in the X-Zelk-Token header. A GET changes nothing. Every answer
 * carries Cache-Control: no-store, nosniff and a policy that lets no other
 * host's page load, frame or script it. */
#ifndef ZELK_WEB_API_H
#define ZELK_WEB_API_H

#include "core/zelk_host.h"

#include "operator/web_session.h"

#define ZELK_WEB_API_PATH "zelk/api"
#define ZELK_WEB_COOKIE "zelk_session"
#define ZELK_WEB_TOKEN_HEADER "X-Zelk-Token"

/* One request, as a handler gets it. */
typedef struct zelk_web_call {
	struct ast_variable *headers;
	const char *source;              /* the client's address as text */
	const char *cookie_path;         /* the page's path, "/zelk/" under any prefix */
	const char *session_id;          /* the session cookie's value; null without one */
	const zelk_web_session *session; /* the live session it names; null for none */
	struct ast_json *body;           /* a POST's JSON object; null for a GET */
	struct ast_variable *params;     /* the query's parameters, decoded */
	int status;                      /* of the answer: 200 unless the handler sets another */
	struct ast_str *extra;           /* header lines the handler adds ("Set-Cookie: ...\r\n") */
} zelk_web_call;

/* Answers a request: the JSON to send (taken and freed), or null when
 * memory ran out (the dispatcher answers 500). */
typedef struct ast_json *(*zelk_web_handler)(zelk_web_call *call);

/* Sets the call's status and returns {"error": message}. */
struct ast_json *zelk_web_refuse(zelk_web_call *call, int status, const char *message);

/* Links and unlinks the endpoints' path; unlinking ends every session. */
void zelk_web_api_link(void);
void zelk_web_api_unlink(void);

/* The handlers of the route table. web_login.cpp: the caller's session,
 * a login and a logout. */
struct ast_json *zelk_web_api_session(zelk_web_call *call);
struct ast_json *zelk_web_api_login(zelk_web_call *call);
struct ast_json *zelk_web_api_logout(zelk_web_call *call);
/* web_reads.cpp: the links' status and the plug-in catalogue. */
struct ast_json *zelk_web_api_status(zelk_web_call *call);
struct ast_json *zelk_web_api_ladspa(zelk_web_call *call);
/* web_meters.cpp: every link's history (since=<second> for the samples
 * after that one) and a section's chain response (section=<name>). */
struct ast_json *zelk_web_api_history(zelk_web_call *call);
struct ast_json *zelk_web_api_response(zelk_web_call *call);
/* web_eq.cpp: a live override set or cleared. */
struct ast_json *zelk_web_api_eq(zelk_web_call *call);

#endif
