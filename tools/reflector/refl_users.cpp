/* The program's user file: "login password" per line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "reflector.h"

// Turns a text file of accounts into a heap array, checking each new login against those already
// kept. On failure the partial list is released by the same function callers use for a finished
// one, and the output pointer stays untouched.
int refl_same_login(const char *a, const char *b)
{
	/* ASCII letters only, whatever the locale: what nodes upper-case. */
	for (; *a && *b; a++, b++) {
		char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
		char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 32) : *b;
		if (x != y)
			return 0;
	}
	// Equal only if both ended together: "ab" against "abc" stops at NUL and 'c', giving 0.
	return *a == *b;
}

void refl_users_free(refl_user *users, size_t count)
{
	if (!users)
		return;
	for (size_t i = 0; i < count; i++) {
		free((char *)users[i].login);
		free((char *)users[i].password);
	}
	free(users);
}

int refl_users_load(const char *path, refl_user **users, char *err, size_t err_capacity)
{
	FILE *f = fopen(path, "r");
	if (!f) {
		snprintf(err, err_capacity, "cannot open %s", path);
		return -1;
	}
	refl_user *list = NULL;
	size_t count = 0;
	char line[1024];
	int lineno = 0;
	while (fgets(line, sizeof line, f)) {
		lineno++;
		// Cut before splitting, so "bob pa#ss" yields the password "pa".
		char *hash = strchr(line, '#');
		if (hash)
			*hash = '\0';
		char *save = NULL;
		char *login = strtok_r(line, " \t\r\n", &save);
		char *password = login ? strtok_r(NULL, " \t\r\n", &save) : NULL;
		if (!login)
			continue;
		if (!password || strtok_r(NULL, " \t\r\n", &save) || strlen(login) >= 64) {
			snprintf(err, err_capacity, "%s:%d: expected \"login password\"", path, lineno);
			goto fail;
		}
		for (size_t i = 0; i < count; i++)
			if (refl_same_login(list[i].login, login)) {
				snprintf(err, err_capacity,
						"%s:%d: login %s given twice (logins match without regard to case)",
						path, lineno, login);
				goto fail;
			}
		// A separate pointer keeps the old list reachable for cleanup if realloc fails.
		refl_user *grown = (refl_user *)realloc(list, (count + 1) * sizeof *list);
		if (!grown) {
			snprintf(err, err_capacity, "out of memory");
			goto fail;
		}
		list = grown;
		list[count].login = strdup(login);
		list[count].password = strdup(password);
		// Counted before the check, so cleanup also frees whichever strdup succeeded; free ignores
		// the NULL one.
		count++;
		if (!list[count - 1].login || !list[count - 1].password) {
			snprintf(err, err_capacity, "out of memory");
			goto fail;
		}
	}
	fclose(f);
	*users = list;
	// Without accounts this is 0 and the array is NULL.
	return (int)count;
fail:
	fclose(f);
	refl_users_free(list, count);
	return -1;
}
