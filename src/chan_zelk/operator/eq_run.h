/* One live change of a section's audio as a client asks for it, by the
 * ZelkEq manager action and by the web page alike: the console command's
 * own request (override.h) run on a line of words, its answer gathered as
 * printable lines, and after a set the block to paste into zelk.conf, in
 * the form the mixing desk prints. Words come from a client, so every line
 * is made printable before it is kept. */
#ifndef ZELK_EQ_RUN_H
#define ZELK_EQ_RUN_H

#include <stddef.h>

typedef struct zelk_eq_outcome {
	int res;                 /* 0 done, -1 refused (message says why) */
	struct ast_str *message; /* what the request did */
	struct ast_str *ignored; /* one line per ignored word, each ending in '\n' */
	char block[4096];        /* after a set, the block, each line ending in '\n'; else "" */
} zelk_eq_outcome;

/* Sets the section's override from the words of set (blank-separated), or
 * with clear ends it: 0 with *out filled, for zelk_eq_outcome_free; -1 when
 * memory ran out, with nothing left to free. */
int zelk_eq_run(const char *section, int clear, const char *set, zelk_eq_outcome *out);
void zelk_eq_outcome_free(zelk_eq_outcome *out);

/* The next line of text (lines end in '\n') as its start and length:
 * 1 with *at moved past it, 0 at the end. */
int zelk_eq_next_line(const char **at, const char **line, int *len);

#endif
