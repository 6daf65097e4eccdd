/* The one table of zelk.conf's settings and its reading. A setting's key,
 * field, default and range are written once, in its row; the defaults are
 * texts read as a value from the file would be. */
#include <ctype.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "audio_settings.h"
#include "codec.h"
#include "core/settings_table.h"
#include "core/text.h"

/* How a setting's value becomes its field. A value that, cut or clamped,
 * would name another port, talk group or file, or could never log in,
 * refuses the request instead. */
enum setting_kind {
	SETTING_TEXT,    /* text, cut to the field */
	SETTING_UTF8,    /* text sent as a string: cut between two UTF-8 characters */
	SETTING_WHOLE,   /* text that fits whole, or refuses */
	SETTING_CLAMPED, /* integer, clamped to low..high */
	SETTING_MINUTES, /* integer minutes, kept as seconds clamped to low..high */
	SETTING_EXACT,   /* integer, refuses outside low..high */
	SETTING_TG,      /* talk group, refuses beyond 32 bits */
	SETTING_KEYING,  /* enum zelk_keying by its name */
	SETTING_DTMF,    /* DTMF digits; anything else keeps the default */
	SETTING_LIST,    /* talk groups to monitor */
	SETTING_AUDIO,   /* one direction's audio settings, read through their own table */
	SETTING_RETIRED, /* no field: only the default is still meant, another value is logged */
};

/* One setting of zelk.conf. */
typedef struct setting {
	const char *name;    /* the key; for SETTING_AUDIO the direction's prefix */
	const char *section; /* "general", or NULL: the link's section */
	enum setting_kind kind;
	size_t field;         /* offset in zelk_settings */
	size_t size;          /* of the field */
	const char *fallback; /* the value when the file holds none */
	int64_t low, high;    /* an integer's range, in the field's unit */
	const char *words;    /* what a refusal says the range is of; what a retired setting says is meant */
} setting;

#define FIELD(f) offsetof(zelk_settings, f), sizeof(((zelk_settings *)NULL)->f)
#define NODE_INFO_DEFAULT "/etc/asterisk/node_info.json"
#define TEXT_OF(n) #n
#define NUMBER_TEXT(n) TEXT_OF(n)

/* In the order they are read, which is the order their refusals and
 * warnings are logged in: the first refusal ends the reading. */
static const setting settings_table[] = {
	{ "node_info", "general", SETTING_WHOLE, FIELD(node_info), NODE_INFO_DEFAULT, 0, 0, NULL },
	{ "max_channels", "general", SETTING_CLAMPED, FIELD(channel_limit), "0", 0, INT32_MAX, NULL },
	{ "host", NULL, SETTING_TEXT, FIELD(host), "", 0, 0, NULL },
	{ "login", NULL, SETTING_WHOLE, FIELD(login), "", 0, 0, NULL },
	{ "password", NULL, SETTING_WHOLE, FIELD(password), "", 0, 0, NULL },
	{ "callsign", NULL, SETTING_UTF8, FIELD(callsign), "", 0, 0, NULL },
	{ "port", NULL, SETTING_EXACT, FIELD(port), "5300", 1, 65535, "a port number" },
	/* The section's own group, which the dial string's replaces. */
	{ "tg", NULL, SETTING_TG, FIELD(default_tg), "0", 1, UINT32_MAX, "a talk group" },
	/* The encoder takes 0 or less for its own default. */
	{ "bitrate", NULL, SETTING_CLAMPED, FIELD(bitrate), NUMBER_TEXT(ZELK_DEFAULT_BITRATE), INT32_MIN, INT32_MAX,
			NULL },
	{ "jitter", NULL, SETTING_CLAMPED, FIELD(jitter), "40", 0, 500, NULL },
	{ "tx_hold", NULL, SETTING_CLAMPED, FIELD(tx_hold), "250", 0, 5000, NULL },
	{ "rx_hold", NULL, SETTING_CLAMPED, FIELD(rx_hold), "80", 0, 2000, NULL },
	/* A day is longer than any key is held on purpose; the bound keeps the
	 * milliseconds within 32 bits. */
	{ "tx_timeout", NULL, SETTING_CLAMPED, FIELD(tx_timeout), "180", 0, 86400, NULL },
	/* Raised to jitter once both are read: the ceiling is never below the floor. */
	{ "jitter_max", NULL, SETTING_CLAMPED, FIELD(jitter_max), "200", 0, 500, NULL },
	/* Kept readable so that older files still load. */
	{ "rx_clock", NULL, SETTING_RETIRED, 0, 0, "timer", 0, 0, "received audio plays on the channel's timer" },
	/* Saturated rather than wrapped; 0 or less: no auto-revert. */
	{ "tg_timeout", NULL, SETTING_MINUTES, FIELD(tg_timeout), "0", 0, INT32_MAX, NULL },
	{ "tx_key", NULL, SETTING_KEYING, FIELD(tx_key), "radio", 0, 0, NULL },
	{ "vox_threshold", NULL, SETTING_CLAMPED, FIELD(vox_threshold), "-40", -90, 0, NULL },
	{ "vox_attack", NULL, SETTING_CLAMPED, FIELD(vox_attack), "40", 20, 20 * ZELK_VOX_ATTACK_MAX, NULL },
	{ "vox_hang", NULL, SETTING_CLAMPED, FIELD(vox_hang), "600", 0, 5000, NULL },
	{ "dtmf_key", NULL, SETTING_DTMF, FIELD(dtmf_key), "*99", 0, 0, NULL },
	{ "dtmf_unkey", NULL, SETTING_DTMF, FIELD(dtmf_unkey), "#", 0, 0, NULL },
	{ "rx_", NULL, SETTING_AUDIO, FIELD(rx_cfg), NULL, 0, 0, NULL },
	{ "tx_", NULL, SETTING_AUDIO, FIELD(tx_cfg), NULL, 0, 0, NULL },
	{ "monitor", NULL, SETTING_LIST, FIELD(monitor_tgs), "", 0, 0, NULL },
};

/* The names of enum zelk_keying, in its order. */
static const char *const keying_names[] = { "radio", "vox", "dtmf" };

/* Text that goes out to the reflector as a string is cut between two UTF-8
 * characters, never inside one. */
static void copy_utf8(char *dst, size_t size, const char *src)
{
	size_t n = zelk_utf8_fit(src, strnlen(src, size), size - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}

/* Decimal with optional whitespace and sign; stops at the first non-digit;
 * no digits read as 0. Saturates instead of overflowing.
 *
 * The PBX reads a ranged integer in one call (ast_parse_arg), but not as
 * these settings have always been read, and a file that loads today would
 * load otherwise: it refuses what follows the number ("5300abc"), reads a
 * leading 0 as octal and 0x as hexadecimal, and gives the default, not 0,
 * for a value without digits and not the bound for one beyond 32 bits. The
 * dial string's group, digits alone, would read "010" as 8 through it. */
static int32_t parse_int(const char *text)
{
	long v = strtol(text, NULL, 10);
	if (v > INT32_MAX)
		return INT32_MAX;
	if (v < INT32_MIN)
		return INT32_MIN;
	return (int32_t)v;
}

int zelk_parse_tg(const char *text, uint32_t *tg)
{
	const char *s = text;
	int negative = 0;
	uint64_t v = 0;

	while (isspace((unsigned char)*s))
		s++;
	if (*s == '+' || *s == '-')
		negative = *s++ == '-';
	if (!isdigit((unsigned char)*s))
		return 0;
	/* Checked at every digit, so v * 10 + 9 never leaves 64 bits. */
	for (; isdigit((unsigned char)*s); s++) {
		v = v * 10 + (uint64_t)(*s - '0');
		if (v > UINT32_MAX)
			return -1;
	}
	if (negative && v)
		return -1;
	*tg = (uint32_t)v;
	return v ? 1 : 0;
}

static uint32_t parse_unsigned(const char *text)
{
	return (uint32_t)strtoul(text, NULL, 10);
}

static int is_list_separator(char c)
{
	return c == ',' || c == ' ' || c == '\t';
}

/* Calls visit for each non-empty piece of text split at comma, space and tab,
 * until it returns 0. text is cut in place. */
template <typename Visit> static void split_list(char *text, Visit visit)
{
	char *s = text;
	while (*s) {
		while (*s && is_list_separator(*s))
			s++;
		if (!*s)
			break;
		char *piece = s;
		while (*s && !is_list_separator(*s))
			s++;
		if (*s)
			*s++ = '\0';
		if (!visit(piece))
			break;
	}
}

void zelk_parse_monitor_list(zelk_settings *s, const char *text)
{
	char buf[256];

	ast_copy_string(buf, text, sizeof(buf));
	split_list(buf, [&](const char *piece) {
		s->monitor_tgs[s->monitor_count++] = parse_unsigned(piece);
		return s->monitor_count < ZELK_MAX_MONITOR;
	});
}

/* The refused audio values already logged: the file is read at every
 * channel request, and a dial plan that calls a section every minute would
 * log the same refusal every minute. A value is logged again once it is
 * changed, or when more than this many others were logged since. */
#define REFUSALS_REMEMBERED 64
static uint64_t refusals_logged[REFUSALS_REMEMBERED];
static unsigned refusals_next;
AST_MUTEX_DEFINE_STATIC(refusals_lock);

/* 1 the first time the section's key is refused with this value. */
static int refusal_is_new(const char *section, const char *key, const char *value)
{
	/* FNV-1a over the three texts, each with its terminator. */
	const char *const texts[] = { section, key, value };
	uint64_t h = 14695981039346656037ULL;
	for (const char *text : texts)
		for (const char *c = text;; c++) {
			h = (h ^ (unsigned char)*c) * 1099511628211ULL;
			if (!*c)
				break;
		}
	int fresh = 1;
	ast_mutex_lock(&refusals_lock);
	for (unsigned i = 0; i < REFUSALS_REMEMBERED && fresh; i++)
		fresh = refusals_logged[i] != h;
	if (fresh)
		refusals_logged[refusals_next++ % REFUSALS_REMEMBERED] = h;
	ast_mutex_unlock(&refusals_lock);
	return fresh;
}

/* Reads the audio keys of one direction through the one table of audio
 * keys, which the mixer shares: a value is wholly a number or refused,
 * whereas the integers here read their leading number. Of the spellings of
 * one setting the table lists first, the first present wins, so the dB
 * ceiling wins over the linear one whatever their order in the file. A
 * value the table refuses (not wholly a number, out of range, a chain
 * longer than the chain) keeps the setting's default, and the log names
 * the key and why, once. */
static void read_direction(struct ast_config *cfg, const char *section, const char *prefix, zelk_audio_cfg *c)
{
	unsigned int read = 0;

	for (int i = 0; i < zelk_audio_setting_count; i++) {
		const zelk_audio_setting *k = &zelk_audio_settings[i];
		char name[32];
		char why[96];
		char shown[ZELK_SHOWN_NAME];
		const char *v;
		zelk_audio_refusal refusal;

		if (read & (1u << k->field))
			continue;
		snprintf(name, sizeof(name), "%s%s", prefix, k->name);
		if (!(v = ast_variable_retrieve(cfg, section, name)))
			continue;
		read |= 1u << k->field;
		if ((refusal = zelk_audio_setting_store(c, k, v)) == ZELK_AUDIO_TAKEN ||
				!refusal_is_new(section, name, v))
			continue;
		zelk_audio_refusal_text(k, refusal, why, sizeof(why));
		zelk_shown_name(v, shown);
		ast_log(LOG_WARNING, "ZELK/%s: %s = '%s' ignored: %s\n", section, name, shown, why);
	}
}

/* Logs a value that would be cut to another one: its value, as given,
 * names the setting; always -1. */
static int refuse_range(const zelk_settings *s, const setting *k, const char *value)
{
	char shown[ZELK_SHOWN_NAME];

	zelk_shown_name(value, shown);
	ast_log(LOG_ERROR, "ZELK/%s: %s = %s is not %s from %lld to %lld\n", s->name, k->name, shown, k->words,
			(long long)k->low, (long long)k->high);
	return -1;
}

/* -1 after logging which setting is too long (never its value, which may
 * be the password). */
static int copy_whole(const zelk_settings *s, const setting *k, char *dst, const char *value)
{
	size_t n = strlen(value);

	if (n < k->size) {
		memcpy(dst, value, n + 1);
		return 0;
	}
	if (k->section)
		ast_log(LOG_ERROR, "ZELK: %s in [%s] is longer than %zu characters\n", k->name, k->section,
				k->size - 1);
	else
		ast_log(LOG_ERROR, "ZELK/%s: %s is %zu characters long, longer than the %zu allowed\n", s->name,
				k->name, n, k->size - 1);
	return -1;
}

static int64_t clamp(int64_t v, int64_t low, int64_t high)
{
	return v < low ? low : v > high ? high : v;
}

/* The keying a name chooses, letter case aside; -1 for none. */
static int keying_named(const char *name)
{
	for (size_t i = 0; i < sizeof(keying_names) / sizeof(keying_names[0]); i++)
		if (!strcasecmp(name, keying_names[i]))
			return (int)i;
	return -1;
}

static void read_keying(const zelk_settings *s, const setting *k, int32_t *dst, const char *value)
{
	int keying = keying_named(value);

	if (keying < 0) {
		ast_log(LOG_WARNING, "ZELK/%s: %s '%s' is not radio, vox or dtmf; %s is used\n", s->name, k->name,
				value, k->fallback);
		keying = keying_named(k->fallback);
	}
	*dst = keying;
}

/* A sequence cut, or with a character no telephone sends, could never be
 * keyed. */
static void read_sequence(const zelk_settings *s, const setting *k, char *dst, const char *value)
{
	size_t n = strlen(value);

	if (n < 1 || n >= k->size || strspn(value, "0123456789*#ABCDabcd") != n) {
		ast_log(LOG_WARNING, "ZELK/%s: %s '%s' is not 1 to %d DTMF digits (0-9, *, #, A-D); '%s' is used\n",
				s->name, k->name, value, (int)k->size - 1, k->fallback);
		value = k->fallback;
	}
	ast_copy_string(dst, value, k->size);
	for (char *c = dst; *c; c++)
		*c = (char)toupper((unsigned char)*c);
}

/* Stores one value of k into s: 0, or -1 after logging why it refuses the
 * request. section is the section as the request names it, which the lines
 * about a retired setting name. */
static int store(zelk_settings *s, const setting *k, const char *value, const char *section)
{
	char *at = (char *)s + k->field;
	uint32_t tg = 0;
	int32_t v;

	switch (k->kind) {
	case SETTING_TEXT:
		ast_copy_string(at, value, k->size);
		break;
	case SETTING_UTF8:
		copy_utf8(at, k->size, value);
		break;
	case SETTING_WHOLE:
		return copy_whole(s, k, at, value);
	case SETTING_CLAMPED:
		*(int32_t *)at = (int32_t)clamp(parse_int(value), k->low, k->high);
		break;
	case SETTING_MINUTES:
		*(int32_t *)at = (int32_t)clamp((int64_t)parse_int(value) * 60, k->low, k->high);
		break;
	case SETTING_EXACT:
		v = parse_int(value);
		if (v < k->low || v > k->high)
			return refuse_range(s, k, value);
		*(int32_t *)at = v;
		break;
	case SETTING_TG:
		if (zelk_parse_tg(value, &tg) < 0)
			return refuse_range(s, k, value);
		*(uint32_t *)at = tg;
		break;
	case SETTING_KEYING:
		read_keying(s, k, (int32_t *)at, value);
		break;
	case SETTING_DTMF:
		read_sequence(s, k, at, value);
		break;
	case SETTING_LIST:
		zelk_parse_monitor_list(s, value);
		break;
	case SETTING_RETIRED:
		if (strcasecmp(value, k->fallback))
			ast_log(LOG_WARNING, "ZELK/%s: %s = '%s' is no longer offered; %s\n", section, k->name, value,
					k->words);
		break;
	case SETTING_AUDIO: /* many keys, read by read_direction */
		break;
	}
	return 0;
}

/* The fields that follow others: the login as it is sent, the callsign it
 * gives when none is set, the delay's ceiling never below its floor, and
 * the times counted in 20 ms frames. */
static void derive(zelk_settings *s)
{
	for (char *c = s->login; *c; c++)
		*c = (char)toupper((unsigned char)*c);
	if (!s->callsign[0])
		copy_utf8(s->callsign, sizeof(s->callsign), s->login);
	if (s->jitter_max < s->jitter)
		s->jitter_max = s->jitter;
	s->rx_hold_frames = s->rx_hold < 20 ? 1 : (uint32_t)(s->rx_hold / 20);
	s->vox_attack_frames = (s->vox_attack + 19) / 20;
}

int zelk_settings_read(zelk_settings *s, struct ast_config *cfg, const char *section)
{
	for (const setting &k : settings_table) {
		if (k.kind == SETTING_AUDIO) {
			read_direction(cfg, section, k.name, (zelk_audio_cfg *)((char *)s + k.field));
			continue;
		}
		const char *v = ast_variable_retrieve(cfg, k.section ? k.section : section, k.name);
		if (store(s, &k, v ? v : k.fallback, section) < 0)
			return -1;
	}
	derive(s);
	return 0;
}
