/* The change token: made from OpenSSL's generator, compared with its
 * constant-time comparison so that timing the answers cannot find the
 * token one digit at a time. Written at load and unload only, while no
 * action that reads it is registered, so readers take no lock. */
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>

#include "core/zelk_host.h"

#include "operator/action_token.h"

static char token[ZELK_ACTION_TOKEN_SIZE];

int zelk_action_token_make(void)
{
	unsigned char raw[(ZELK_ACTION_TOKEN_SIZE - 1) / 2];

	if (RAND_bytes(raw, sizeof(raw)) != 1) {
		ast_log(LOG_ERROR, "ZELK: no random bytes for the change token\n");
		zelk_action_token_forget();
		return -1;
	}
	for (size_t i = 0; i < sizeof(raw); i++)
		snprintf(token + 2 * i, 3, "%02x", raw[i]);
	OPENSSL_cleanse(raw, sizeof(raw));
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
	/* The length is no secret: only a given text of the token's own is
	 * compared, never read past its end. */
	if (!token[0] || !given || strlen(given) != ZELK_ACTION_TOKEN_SIZE - 1)
		return 0;
	return CRYPTO_memcmp(given, token, ZELK_ACTION_TOKEN_SIZE - 1) == 0;
}
