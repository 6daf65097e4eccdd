/* The change token. Written at load and unload only, while no action that
 * reads it is registered, so readers take no lock. */
#include <openssl/crypto.h>

#include "core/zelk_host.h"

#include "operator/action_token.h"

static char token[ZELK_ACTION_TOKEN_SIZE];

int zelk_action_token_make(void)
{
	if (zelk_secret_make(token)) {
		ast_log(LOG_ERROR, "ZELK: no random bytes for the change token\n");
		return -1;
	}
	return 0;
}

void zelk_action_token_forget(void)
{
	OPENSSL_cleanse(token, sizeof(token));
}

void zelk_action_token_copy(char *out, size_t size)
{
	ast_copy_string(out, token, size);
}

int zelk_action_token_check(const char *given)
{
	return zelk_secret_equal(given, token);
}
