#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>

#include "operator/secret_text.h"

int zelk_secret_make(char *out)
{
	unsigned char raw[(ZELK_SECRET_SIZE - 1) / 2];

	out[0] = '\0';
	if (RAND_bytes(raw, sizeof(raw)) != 1)
		return -1;
	for (size_t i = 0; i < sizeof(raw); i++)
		snprintf(out + 2 * i, 3, "%02x", raw[i]);
	OPENSSL_cleanse(raw, sizeof(raw));
	return 0;
}

int zelk_secret_equal(const char *given, const char *kept)
{
	/* The length is no secret: only a given text of the secret's own is
	 * compared, never read past its end. */
	if (!given || !kept[0] || strlen(given) != ZELK_SECRET_SIZE - 1)
		return 0;
	return CRYPTO_memcmp(given, kept, ZELK_SECRET_SIZE - 1) == 0;
}
