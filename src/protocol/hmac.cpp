/* The login digest: HMAC-SHA1 of the challenge keyed with the password. */
#include <string.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "protocol.h"

uint8_t *zelk_hmac_sha1(const char *password, const uint8_t *data, size_t size, uint8_t *digest)
{
	/* The library wants a non-null message pointer even for zero bytes. */
	static const uint8_t no_data[1] = { 0 };
	if (!data)
		data = no_data;
	unsigned int digest_len = 0;
	if (!HMAC(EVP_sha1(), password, (int)strlen(password), data, size, digest, &digest_len))
		return NULL;
	return digest;
}
