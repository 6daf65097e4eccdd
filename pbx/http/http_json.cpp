/* A request's body as JSON, for the handlers that take it so. */
#include <errno.h>
#include <strings.h>

#include "core/host_api.h"
#include "http/http_internal.h"

extern "C" struct ast_json *ast_http_get_json(struct ast_tcptls_session_instance *ser, struct ast_variable *headers)
{
	std::string body;
	errno = 0;
	if (strcasecmp(http_content_type(headers).c_str(), "application/json"))
		return NULL;
	if (http_body_contents(ser, &body) <= 0 || body.empty())
		return NULL;
	struct ast_json *json = ast_json_load_buf(body.data(), body.size(), NULL);
	if (!json)
		errno = EIO;
	return json;
}
