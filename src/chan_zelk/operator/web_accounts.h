/* The web page's accounts, kept in zelk.conf beside the links as sections
 * named "web:" and the account's name, [web:alice]: a name with a colon can
 * never be a link's section. Each holds the account's secret and its
 * role. The file is read at each login, so that an account added, changed
 * or removed counts from the next login on without a reload. */
#ifndef ZELK_WEB_ACCOUNTS_H
#define ZELK_WEB_ACCOUNTS_H

#define ZELK_WEB_ACCOUNT_PREFIX "web:"
/* The longest account name, and room for it. */
#define ZELK_WEB_NAME_MAX 32
#define ZELK_WEB_NAME_SIZE (ZELK_WEB_NAME_MAX + 1)

/* What an account may do. Each role may do what the roles before it may. */
typedef enum zelk_web_role {
	ZELK_WEB_ANYONE = 0, /* no login: the page's files and the login itself */
	ZELK_WEB_WATCH,      /* the links' status and the plug-in catalogue */
	ZELK_WEB_TUNE,       /* also sets and clears live overrides */
} zelk_web_role;

/* The role of the account name when secret is its secret, else
 * ZELK_WEB_ANYONE: for an unknown or unusable account, a name that no
 * account can have, or a wrong secret alike, and in the same time for a
 * secret of any length, so that neither the answer nor its timing tells an
 * account exists. An unusable account (no secret, no known role) is logged
 * when someone tries it. */
zelk_web_role zelk_web_account_check(const char *name, const char *secret);

/* "watch", "tune"; "" for ZELK_WEB_ANYONE. */
const char *zelk_web_role_name(zelk_web_role role);

#endif
