/* Host logger. A level macro such as LOG_NOTICE expands to the level and
 * the caller's place, so ast_log(LOG_NOTICE, fmt, ...) fills all of
 * ast_log's leading arguments. */
#ifndef ASTERISK_LOGGER_H
#define ASTERISK_LOGGER_H

#define _A_ __FILE__, __LINE__, __PRETTY_FUNCTION__

#define __LOG_DEBUG 0
#define __LOG_TRACE 1
#define __LOG_NOTICE 2
#define __LOG_WARNING 3
#define __LOG_ERROR 4
#define __LOG_VERBOSE 5
#define __LOG_DTMF 6

#define LOG_DEBUG __LOG_DEBUG, _A_
#define LOG_TRACE __LOG_TRACE, _A_
#define LOG_NOTICE __LOG_NOTICE, _A_
#define LOG_WARNING __LOG_WARNING, _A_
#define LOG_ERROR __LOG_ERROR, _A_
#define LOG_VERBOSE __LOG_VERBOSE, _A_
#define LOG_DTMF __LOG_DTMF, _A_

void ast_log(int level, const char *file, int line, const char *function, const char *fmt, ...)
		__attribute__((format(printf, 5, 6)));

/* The verbosity that the console asked for ("core set verbose"). */
extern int ast_verb_sys_level;

void __ast_verbose(const char *file, int line, const char *func, int level, const char *fmt, ...)
		__attribute__((format(printf, 5, 6)));

#define VERBOSITY_ATLEAST(level) ((level) <= ast_verb_sys_level)

#define ast_verb(level, ...)                                                                          \
	do {                                                                                          \
		if (VERBOSITY_ATLEAST((level))) {                                                     \
			__ast_verbose(__FILE__, __LINE__, __PRETTY_FUNCTION__, (level), __VA_ARGS__); \
		}                                                                                     \
	} while (0)

#define ast_verbose(...) __ast_verbose(__FILE__, __LINE__, __PRETTY_FUNCTION__, -1, __VA_ARGS__)

#endif
