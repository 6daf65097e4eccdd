/* Host logger. Lines take the real console form
 *   [Dec 16 07:47:43] NOTICE[12345]: chan_zelk.cpp:120 zelk_call: text
 * and go to <log dir>/messages, to the console when there is one, and to
 * the capture buffer that in-process tests read. */
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <time.h>

#include "core/host_api.h"
#include "core/core.h"

extern "C" int ast_verb_sys_level;
int ast_verb_sys_level;

static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t log_cond = PTHREAD_COND_INITIALIZER;
static FILE *log_file;
static int log_console;
/* Only an in-process host keeps lines for its tests; a daemon that ran
 * for days would otherwise hold every line it ever logged. */
static int log_keep;
static std::string log_capture;

static const char *const level_names[] = { "DEBUG", "TRACE", "NOTICE", "WARNING", "ERROR", "VERBOSE", "DTMF" };

static const char *verbose_prefix(int level)
{
	switch (level) {
	case 1:
		return " ";
	case 2:
		return "  == ";
	case 3:
		return "    -- ";
	default:
		return level >= 4 ? "       > " : "";
	}
}

int host_log_open(const char *log_dir, int console)
{
	char path[PATH_MAX + 16];
	snprintf(path, sizeof(path), "%s/messages", log_dir);
	FILE *f = fopen(path, "a");
	pthread_mutex_lock(&log_lock);
	if (log_file)
		fclose(log_file);
	log_file = f;
	log_console = console;
	log_keep = !console;
	log_capture.clear();
	pthread_mutex_unlock(&log_lock);
	if (!f) {
		fprintf(stderr, "Unable to open log file %s: %s\n", path, strerror(errno));
		return -1;
	}
	return 0;
}

void host_log_close(void)
{
	pthread_mutex_lock(&log_lock);
	if (log_file)
		fclose(log_file);
	log_file = NULL;
	pthread_mutex_unlock(&log_lock);
}

char *host_log_text(void)
{
	pthread_mutex_lock(&log_lock);
	char *s = strdup(log_capture.c_str());
	pthread_mutex_unlock(&log_lock);
	return s;
}

void host_log_clear(void)
{
	pthread_mutex_lock(&log_lock);
	log_capture.clear();
	pthread_mutex_unlock(&log_lock);
}

int host_log_wait(const char *needle, int timeout_ms)
{
	/* The condition variable waits on the real-time clock. */
	struct timespec until;
	host_deadline_ms(&until, timeout_ms);
	pthread_mutex_lock(&log_lock);
	int found;
	while (!(found = log_capture.find(needle) != std::string::npos)) {
		if (pthread_cond_timedwait(&log_cond, &log_lock, &until) == ETIMEDOUT) {
			found = log_capture.find(needle) != std::string::npos;
			break;
		}
	}
	pthread_mutex_unlock(&log_lock);
	return found;
}

/* C++ callers' __PRETTY_FUNCTION__ carries the signature; the log shows
 * the bare name, as it would for a C caller. */
static std::string bare_function(const char *func)
{
	std::string s(func ? func : "");
	size_t paren = s.find('(');
	if (paren != std::string::npos)
		s.resize(paren);
	size_t space = s.find_last_of(" *&:");
	if (space != std::string::npos)
		s.erase(0, space + 1);
	return s;
}

static void emit(const std::string &line, const char *console_text)
{
	pthread_mutex_lock(&log_lock);
	if (log_file) {
		fputs(line.c_str(), log_file);
		fflush(log_file);
	}
	if (log_console)
		fputs(console_text, stderr);
	if (log_keep) {
		log_capture += line;
		pthread_cond_broadcast(&log_cond);
	}
	pthread_mutex_unlock(&log_lock);
}

static std::string stamp(void)
{
	struct timeval tv;
	gettimeofday(&tv, NULL);
	struct tm tm;
	localtime_r(&tv.tv_sec, &tm);
	char buf[64];
	strftime(buf, sizeof(buf), "[%b %e %H:%M:%S]", &tm);
	return buf;
}

static std::string format_text(const char *fmt, va_list ap)
{
	char *text = NULL;
	if (vasprintf(&text, fmt, ap) < 0)
		return std::string();
	std::string s(text);
	free(text);
	if (s.empty() || s.back() != '\n')
		s += '\n';
	return s;
}

extern "C" void ast_log(int level, const char *file, int line, const char *function, const char *fmt, ...)
{
	/* Debug output is off in the stand-in host. */
	if (level == __LOG_DEBUG || level == __LOG_TRACE)
		return;
	const char *name = level >= 0 && level <= __LOG_DTMF ? level_names[level] : "UNKNOWN";
	va_list ap;
	va_start(ap, fmt);
	std::string text = format_text(fmt, ap);
	va_end(ap);
	char head[512];
	snprintf(head, sizeof(head), " %s[%ld]: %s:%d %s: ", name, (long)syscall(SYS_gettid), file ? file : "", line,
			bare_function(function).c_str());
	std::string out = stamp() + head + text;
	emit(out, out.c_str());
}

extern "C" void __ast_verbose(const char *file, int line, const char *func, int level, const char *fmt, ...)
{
	(void)file;
	(void)line;
	(void)func;
	if (level > ast_verb_sys_level)
		return;
	va_list ap;
	va_start(ap, fmt);
	std::string text = std::string(verbose_prefix(level)) + format_text(fmt, ap);
	va_end(ap);
	char head[64];
	snprintf(head, sizeof(head), " VERBOSE[%ld]: ", (long)syscall(SYS_gettid));
	emit(stamp() + head + text, text.c_str());
}

extern "C" {

void pbxhost_set_verbose(int level)
{
	__atomic_store_n(&ast_verb_sys_level, level, __ATOMIC_SEQ_CST);
}

char *pbxhost_log_text(void)
{
	return host_log_text();
}

void pbxhost_log_clear(void)
{
	host_log_clear();
}

int pbxhost_log_wait(const char *needle, int timeout_ms)
{
	return host_log_wait(needle, timeout_ms);
}
}
