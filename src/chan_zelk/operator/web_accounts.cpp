/* Accounts from zelk.conf. Secrets are compared as SHA-256 digests with
 * OpenSSL's constant-time comparison: equal lengths whatever was given,
 * and no early end at the first differing byte. A secret is never copied
 * beyond this unit's stack, and cleansed there. */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include "core/zelk_host.h"

#include "operator/web_accounts.h"

#define ZELK_WEB_DIGEST 32

const char *zelk_web_role_name(zelk_web_role role)
{
	switch (role) {
	case ZELK_WEB_WATCH:
		return "watch";
	case ZELK_WEB_TUNE:
		return "tune";
	default:
		return "";
	}
}

/* Letters, digits, '-', '_' and '.', 1 to ZELK_WEB_NAME_MAX of them. */
static int name_usable(const char *name)
{
	size_t len = strlen(name);

	if (!len || len > ZELK_WEB_NAME_MAX)
		return 0;
	return strspn(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.") == len;
}

static void digest(const char *text, unsigned char out[ZELK_WEB_DIGEST])
{
	unsigned int len = 0;

	if (!EVP_Digest(text, strlen(text), out, &len, EVP_sha256(), NULL) || len != ZELK_WEB_DIGEST)
		memset(out, 0, ZELK_WEB_DIGEST);
}

static zelk_web_role role_of(const char *text)
{
	if (!text)
		return ZELK_WEB_ANYONE;
	if (!strcasecmp(text, "watch"))
		return ZELK_WEB_WATCH;
	if (!strcasecmp(text, "tune"))
		return ZELK_WEB_TUNE;
	return ZELK_WEB_ANYONE;
}

zelk_web_role zelk_web_account_check(const char *name, const char *secret)
{
	struct ast_flags flags = { 0 };
	char section[sizeof(ZELK_WEB_ACCOUNT_PREFIX) + ZELK_WEB_NAME_SIZE];
	unsigned char given[ZELK_WEB_DIGEST], kept[ZELK_WEB_DIGEST];
	zelk_web_role role = ZELK_WEB_ANYONE;
	const char *stored = NULL;
	struct ast_config *cfg = NULL;

	if (name_usable(name)) {
		snprintf(section, sizeof(section), ZELK_WEB_ACCOUNT_PREFIX "%s", name);
		cfg = ast_config_load2("zelk.conf", "chan_zelk", flags);
		if (cfg == CONFIG_STATUS_FILEINVALID)
			cfg = NULL;
	}
	if (cfg) {
		stored = ast_variable_retrieve(cfg, section, "secret");
		const char *role_text = ast_variable_retrieve(cfg, section, "role");
		role = role_of(role_text);
		if ((stored || role_text) && (ast_strlen_zero(stored) || role == ZELK_WEB_ANYONE)) {
			ast_log(LOG_WARNING,
					"ZELK: [%s] in zelk.conf cannot log in: it needs a secret and role = watch "
					"or role = tune\n",
					section);
			stored = NULL;
		}
	}
	/* An account that is not there is compared all the same, against a
	 * digest no secret has. */
	int usable = !ast_strlen_zero(stored);
	digest(secret ? secret : "", given);
	if (usable)
		digest(stored, kept);
	else
		memset(kept, 0xff, sizeof(kept));
	int same = CRYPTO_memcmp(given, kept, sizeof(given)) == 0;
	OPENSSL_cleanse(given, sizeof(given));
	OPENSSL_cleanse(kept, sizeof(kept));
	/* stored belongs to the file's record: not read past this. */
	if (cfg)
		ast_config_destroy(cfg);
	return same && usable ? role : ZELK_WEB_ANYONE;
}
