/* Operator commands: list the links, steer the connection and talk group of
 * every channel of a section, and print the LADSPA catalogue.
 *
 * The handlers run on the host's command-line threads. They never talk to
 * the reflector nor wait for it: they change what the link worker acts on
 * and kick it (link_worker.h), and every lock they take is held by others
 * for moments only, as no send waits for the network (zelk_pvt.h). Each
 * holds zelk_channels_lock for as long as it looks at records, so no record
 * can be torn down under it; a reply printed after that is made from what
 * it copied. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "operator/ladspa_list.h"
#include "core/channel_table.h"
#include "operator/chain_response.h"
#include "operator/commands.h"
#include "core/config.h"
#include "core/settings_table.h"
#include "core/mono_clock.h"
#include "link/events.h"
#include "operator/link_figures.h"
#include "link/link_state.h"
#include "link/link_worker.h"
#include "chain/override.h"
#include "link/remote_talker.h"
#include "core/text.h"
#include "link/transmission.h"
#include "link/tx_limits.h"

static const char usage_show[] = "zelk show\n"
				 "       Show ZELKReflector channel state.\n";
static const char usage_ladspa_list[] =
		"Usage: zelk ladspa list\n"
		"       JSON catalogue of installed LADSPA plugins (for the web audio chain).\n";
static const char usage_levels[] = "Usage: zelk levels <section>\n"
				   "       The audio levels of every channel of <section>, one line each: the\n"
				   "       channel, then rx_in (received, before the chain), rx (delivered to\n"
				   "       the PBX) and tx (sent to the reflector) as <point>_rms=<dBFS> and\n"
				   "       <point>_peak=<dBFS>; -96.0 is silence.\n";
static const char usage_response[] = "Usage: zelk response <section>\n"
				     "       The frequency response of the section's audio chains as they are in\n"
				     "       force (a live override, else the configured settings): a header line,\n"
				     "       then one line per frequency, '<Hz> <rx dB> <tx dB>'. Gain and EQ are\n"
				     "       computed; LADSPA plug-ins are measured with a test tone through a\n"
				     "       chain built for it.\n";

static const char usage_settg[] = "zelk settg <section> <tg>\n"
				  "       Switch the reflector TG of every channel of <section> live. The\n"
				  "       group stays, across reconnects too, until 'zelk revert' or 'zelk up',\n"
				  "       or until tg_timeout runs out when the section sets one.\n";
static const char usage_revert[] = "zelk revert <section>\n"
				   "       Return every channel of <section> to its configured (default) TG.\n";
static const char usage_down[] = "zelk down <section>\n"
				 "       Drop the reflector link of every channel of <section> and hold it\n"
				 "       down (no reconnect until 'zelk up').\n";
static const char usage_up[] = "zelk up <section>\n"
			       "       Bring the reflector link of every channel of <section> back up on\n"
			       "       its default TG.\n";

/* Offers the sections of the open channels, the ones a command can act on,
 * for the word at position pos; a handler's CLI_GENERATE result. */
static char *complete_channel_section(const struct ast_cli_args *a, int pos)
{
	size_t len = strlen(a->word);

	if (a->pos != pos)
		return NULL;
	ast_mutex_lock(&zelk_channels_lock);
	for (size_t i = 0; i < zelk_channel_count; i++) {
		const zelk_pvt *p = zelk_channels[i];
		bool offered = false;
		/* A section with several channels is offered once. */
		for (size_t j = 0; j < i && !offered; j++)
			offered = zelk_section_eq(zelk_channels[j]->conf.name, p->conf.name);
		if (!offered && !strncasecmp(p->conf.name, a->word, len))
			ast_cli_completion_add(ast_strdup(p->conf.name));
	}
	ast_mutex_unlock(&zelk_channels_lock);
	return NULL;
}

/* The host's init and completion requests; 1 when the handler should
 * return at once (with a null result). */
static int cli_setup(struct ast_cli_entry *e, int cmd, const char *command, const char *usage)
{
	if (cmd == CLI_INIT) {
		e->command = (char *)command;
		e->usage = usage;
		return 1;
	}
	return cmd == CLI_GENERATE;
}

/* Prints that no channel of the section is open; a name no section can
 * have is named as given, cut, with the reason. */
static void no_section(int fd, const char *section)
{
	char shown[ZELK_SHOWN_NAME];
	size_t len = strlen(section);

	zelk_shown_name(section, shown);
	if (len >= sizeof(((zelk_pvt *)0)->conf.name))
		ast_cli(fd, "No such ZELK section: '%s' (%zu characters; a section name has at most %zu)\n", shown, len,
				sizeof(((zelk_pvt *)0)->conf.name) - 1);
	else
		ast_cli(fd, "No such ZELK section: %s\n", shown);
}

static void show_quality(int fd, const char *span, const zelk_rx_quality *q)
{
	ast_cli(fd, "    rx %s: loss=%.1f%% late=%.1f%% fec=%.1f%% concealed=%.1f%% jitter=%dms delay=%dms (%lu packets, %lu frames)\n",
			span, zelk_figures_percent(q->lost, q->played), zelk_figures_percent(q->late, q->played),
			zelk_figures_percent(q->fec, q->played), zelk_figures_percent(q->concealed, q->played),
			q->jitter_ms, q->delay_ms, (unsigned long)q->received, (unsigned long)q->played);
}

/* The jitter buffer's counts, then the quality of received audio over the
 * current (or last) talk spurt and since the channel opened. */
static void show_receive(int fd, const zelk_pvt *p)
{
	zelk_jitter_counts c;

	zelk_jitter_counts_get(p->rx.jitter_buf, &c);
	ast_cli(fd, "    rxframes=%lu fec=%lu plc=%lu late=%lu duplicate=%lu overflow=%lu stretched=%lu skipped=%lu target=%dms\n",
			(unsigned long)p->stats.rxframes.load(std::memory_order_relaxed), (unsigned long)c.fec,
			(unsigned long)c.plc, (unsigned long)c.late, (unsigned long)c.duplicate,
			(unsigned long)c.overflow, (unsigned long)c.stretched, (unsigned long)c.skipped, c.target_ms);
	show_quality(fd, "spurt", &c.spurt);
	show_quality(fd, "total", &c.total);
}

/* The transmit limits (tx_limits.h) and the time-out. */
static void show_limits(int fd, zelk_pvt *p)
{
	ast_cli(fd, "    tx_timeout=%ds timeouts=%lu capped=%lu loop_refused=%lu rx_bad_datagrams=%lu%s\n",
			p->conf.tx_timeout, (unsigned long)p->stats.tx_timeouts.load(std::memory_order_relaxed),
			(unsigned long)p->stats.tx_capped.load(std::memory_order_relaxed),
			(unsigned long)p->stats.tx_loop_refusals.load(std::memory_order_relaxed),
			(unsigned long)p->stats.rx_bad_datagrams.load(std::memory_order_relaxed),
			zelk_transmission_state(p) == ZELK_TX_TIMED_OUT ? "  [tx timed out: release the key]" : "");
}

/* What keys the transmissions, voice keying's state, and the length of the
 * caller's frames when it is not 20 ms (the frames are re-cut). */
static void show_keying(int fd, const zelk_pvt *p)
{
	static const char *const modes[] = { "radio", "vox", "dtmf" };
	static const char *const vox[] = { "idle", "attack", "talking", "hang" };
	int32_t bytes = p->tx.framing.load(std::memory_order_relaxed);
	char framing[32] = "";

	if (bytes)
		snprintf(framing, sizeof(framing), "  tx framing: %g ms", bytes / 16.0);
	if (p->conf.tx_key == ZELK_KEYING_VOX)
		ast_cli(fd, "    tx_key=vox vox=%s%s\n",
				vox[zelk_vox_state_now(&p->vox,
						(p->transmission.keyed.load(std::memory_order_relaxed) &
								ZELK_KEY_VOX) != 0)],
				framing);
	else
		ast_cli(fd, "    tx_key=%s%s\n", modes[p->conf.tx_key], framing);
}

/* The temporary talk group's note: what returns it to the default. The
 * worker reverts it while the link is up, so one that is down reverts at
 * its first turn after the reconnect. */
static void temp_tg_note(zelk_pvt *p, char *out, size_t size)
{
	if (p->conf.tg_timeout <= 0) {
		snprintf(out, size, "  [temp TG \xe2\x80\x94 kept until 'zelk revert' or 'zelk up']");
		return;
	}
	ast_mutex_lock(&p->link.tcp_lock);
	int64_t left_ms = (int64_t)p->conf.tg_timeout * 1000 - (zelk_mono_ms() - p->link.tg_changed_ms);
	ast_mutex_unlock(&p->link.tcp_lock);
	snprintf(out, size, "  [temp TG \xe2\x80\x94 reverts to %u in %ld s]", p->conf.default_tg,
			left_ms > 0 ? (long)((left_ms + 999) / 1000) : 0L);
}

/* What is in force: the transmission's state and an override with its
 * keys and lapse. */
static void show_in_force(int fd, zelk_pvt *p)
{
	char keys[512];
	int64_t lapses_ms = 0;

	ast_cli(fd, "    tx_state=%s\n", zelk_tx_state_name(zelk_transmission_state(p)));
	if (zelk_override_describe(p->conf.name, keys, sizeof(keys), &lapses_ms))
		ast_cli(fd, "    override: %s, lapses in %ld s\n", keys[0] ? keys : "(no keys)",
				(long)((lapses_ms + 999) / 1000));
}

/* The channel's meters as they read now, in the form zelk levels prints. */
static void levels_now(const zelk_pvt *p, char *text, size_t size)
{
	zelk_level_reading levels[ZELK_LEVEL_POINTS];
	int64_t now_ms = zelk_mono_ms();

	for (int i = 0; i < ZELK_LEVEL_POINTS; i++)
		zelk_meter_read(&p->levels, i, now_ms, &levels[i]);
	zelk_levels_text(levels, text, size);
}

static void show_levels(int fd, const zelk_pvt *p)
{
	char text[ZELK_LEVELS_TEXT];

	levels_now(p, text, sizeof(text));
	ast_cli(fd, "    levels (dBFS): %s\n", text);
}

static void show_one(int fd, zelk_pvt *p)
{
	uint32_t tg = p->link.tg.load(std::memory_order_relaxed);
	char suffix[96] = "";
	char down[sizeof(p->link.down_detail) + 32];
	bool connected = p->link.connected.load(std::memory_order_relaxed);

	if (p->link.parked.load(std::memory_order_relaxed))
		snprintf(suffix, sizeof(suffix), "  [operator DOWN]");
	else if (tg != p->conf.default_tg)
		temp_tg_note(p, suffix, sizeof(suffix));

	ast_cli(fd, "ZELK/%s: %s:%d TG %u login '%s' \xe2\x80\x94 %s, tx %s\n", p->label, p->conf.host, p->conf.port,
			tg, p->conf.login, connected ? "CONNECTED" : "down",
			p->transmission.keyed.load(std::memory_order_relaxed) ? "keyed" : "idle");
	zelk_link_down_text(p, down, sizeof(down));
	if (!connected && down[0])
		ast_cli(fd, "    down: %s\n", down);
	ast_cli(fd, "    jitter=%dms jitter_max=%dms tx_hold=%dms rx_hold=%dms  rx[gain=%.0fdB agc=%s]  tx[gain=%.0fdB agc=%s]\n",
			p->conf.jitter, p->conf.jitter_max, p->conf.tx_hold, p->conf.rx_hold,
			(double)p->conf.rx_cfg.gain, p->conf.rx_cfg.agc ? "on" : "off", (double)p->conf.tx_cfg.gain,
			p->conf.tx_cfg.agc ? "on" : "off");
	ast_cli(fd, "    default_tg=%u tg_timeout=%ds%s\n", p->conf.default_tg, p->conf.tg_timeout, suffix);
	ast_cli(fd, "    txframes=%lu txbadsize=%lu(last datalen=%d) starts=%lu stops=%lu\n",
			(unsigned long)p->stats.txframes.load(std::memory_order_relaxed),
			(unsigned long)p->stats.txbadsize.load(std::memory_order_relaxed),
			p->stats.last_datalen.load(std::memory_order_relaxed),
			(unsigned long)p->stats.starts.load(std::memory_order_relaxed),
			(unsigned long)p->stats.stops.load(std::memory_order_relaxed));
	show_keying(fd, p);
	show_limits(fd, p);
	show_receive(fd, p);
	show_levels(fd, p);
	show_in_force(fd, p);
	zelk_remote_talker_show(fd, p);
}

char *zelk_cli_show(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cli_setup(e, cmd, "zelk show", usage_show))
		return NULL;
	if (a->argc != 2)
		return CLI_SHOWUSAGE;
	/* Held across the output, so that no record is freed while printed. */
	ast_mutex_lock(&zelk_channels_lock);
	for (size_t i = 0; i < zelk_channel_count; i++)
		show_one(a->fd, zelk_channels[i]);
	ast_mutex_unlock(&zelk_channels_lock);
	return CLI_SUCCESS;
}

char *zelk_cli_levels(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	int shown = 0;

	if (cmd == CLI_GENERATE)
		return complete_channel_section(a, 2);
	if (cli_setup(e, cmd, "zelk levels", usage_levels))
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	ast_mutex_lock(&zelk_channels_lock);
	for (size_t i = 0; i < zelk_channel_count; i++) {
		const zelk_pvt *p = zelk_channels[i];
		if (!zelk_section_eq(p->conf.name, a->argv[2]))
			continue;
		char text[ZELK_LEVELS_TEXT];
		levels_now(p, text, sizeof(text));
		ast_cli(a->fd, "%s %s\n", p->chan_name, text);
		shown++;
	}
	ast_mutex_unlock(&zelk_channels_lock);
	if (!shown) {
		no_section(a->fd, a->argv[2]);
		return CLI_FAILURE;
	}
	return CLI_SUCCESS;
}

char *zelk_cli_response(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	zelk_chain_response *r;

	if (cmd == CLI_GENERATE)
		return complete_channel_section(a, 2);
	if (cli_setup(e, cmd, "zelk response", usage_response))
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	r = (zelk_chain_response *)ast_calloc(1, sizeof(*r));
	if (!r)
		return CLI_FAILURE;
	if (zelk_chain_response_get(a->argv[2], r)) {
		no_section(a->fd, a->argv[2]);
		ast_free(r);
		return CLI_FAILURE;
	}
	ast_cli(a->fd, "response of [%s] (%s%s%s): Hz rx_dB tx_dB\n", r->section,
			r->override ? "live override" : "configured", r->measured ? ", plug-ins measured" : "",
			r->complete ? "" : ", a plug-in did not load");
	for (int i = 0; i < ZELK_RESPONSE_POINTS; i++)
		ast_cli(a->fd, "%.0f %.2f %.2f\n", r->hz[i], r->rx_db[i], r->tx_db[i]);
	ast_free(r);
	return CLI_SUCCESS;
}

char *zelk_cli_ladspa_list(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *json;

	if (cli_setup(e, cmd, "zelk ladspa list", usage_ladspa_list))
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	json = zelk_ladspa_list_json();
	if (!json) {
		ast_cli(a->fd, "zelk ladspa list: out of memory\n");
		return CLI_FAILURE;
	}
	ast_cli(a->fd, "%s\n", json);
	ast_json_free(json);
	return CLI_SUCCESS;
}

/* What a link command did to the channels of a section, for its one line. */
typedef struct section_result {
	int channels;
	char name[ZELK_SECTION_SIZE]; /* the section, as zelk.conf writes it */
	uint32_t defaults[4];         /* the channels' distinct default talk groups, the first four */
	int default_count;
	bool more_defaults; /* more than four */
} section_result;

static void note_default(section_result *r, const zelk_pvt *p)
{
	for (int i = 0; i < r->default_count; i++)
		if (r->defaults[i] == p->conf.default_tg)
			return;
	if (r->default_count < 4)
		r->defaults[r->default_count++] = p->conf.default_tg;
	else
		r->more_defaults = true;
}

/* "91", or "91, 500" when a dial string gave a channel its own. */
static void defaults_text(const section_result *r, char *out, size_t size)
{
	size_t used = 0;

	out[0] = '\0';
	for (int i = 0; i < r->default_count && used < size; i++)
		used += (size_t)snprintf(out + used, size - used, "%s%u", i ? ", " : "", r->defaults[i]);
	if (r->more_defaults && used < size)
		snprintf(out + used, size - used, ", ...");
}

/* Runs act on every listed channel of section; false after printing that
 * there is none. */
static bool each_channel(
		int fd, const char *section, void (*act)(zelk_pvt *p, uint32_t tg), uint32_t tg, section_result *r)
{
	memset(r, 0, sizeof(*r));
	ast_mutex_lock(&zelk_channels_lock);
	for (size_t i = 0; i < zelk_channel_count; i++) {
		zelk_pvt *p = zelk_channels[i];
		if (!zelk_section_eq(p->conf.name, section))
			continue;
		if (!r->channels++)
			snprintf(r->name, sizeof(r->name), "%s", p->conf.name);
		note_default(r, p);
		act(p, tg);
	}
	ast_mutex_unlock(&zelk_channels_lock);
	if (!r->channels)
		no_section(fd, section);
	return r->channels > 0;
}

static const char *channels_word(const section_result *r)
{
	return r->channels == 1 ? "channel" : "channels";
}

static void settg_one(zelk_pvt *p, uint32_t tg)
{
	zelk_set_tg(p, tg, ZELK_TG_OPERATOR);
}

char *zelk_cli_settg(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	section_result r;
	uint32_t tg;

	if (cmd == CLI_GENERATE)
		return complete_channel_section(a, 2);
	if (cli_setup(e, cmd, "zelk settg", usage_settg))
		return NULL;
	if (a->argc != 4)
		return CLI_SHOWUSAGE;
	/* Group 0 selects nothing; a number cut to 32 bits would select another
	 * group than the one typed. */
	if (zelk_parse_tg(a->argv[3], &tg) != 1) {
		ast_cli(a->fd, "TG must be a number from 1 to 4294967295\n");
		return CLI_FAILURE;
	}
	if (!each_channel(a->fd, a->argv[2], settg_one, tg, &r))
		return CLI_FAILURE;
	zelk_events_flush();
	ast_cli(a->fd, "[%s]: TG -> %u on %d %s\n", r.name, tg, r.channels, channels_word(&r));
	return CLI_SUCCESS;
}

static void revert_one(zelk_pvt *p, uint32_t unused)
{
	(void)unused;
	zelk_set_tg(p, p->conf.default_tg, ZELK_TG_REVERT);
}

static void say_reverted(int fd, const section_result *r)
{
	char defaults[64];

	defaults_text(r, defaults, sizeof(defaults));
	ast_cli(fd, "[%s]: TG -> default %s on %d %s\n", r->name, defaults, r->channels, channels_word(r));
}

static void down_one(zelk_pvt *p, uint32_t unused)
{
	(void)unused;
	zelk_worker_park(p, 1);
}

static void say_down(int fd, const section_result *r)
{
	ast_cli(fd, "[%s]: link DOWN (held) on %d %s\n", r->name, r->channels, channels_word(r));
}

static void up_one(zelk_pvt *p, uint32_t unused)
{
	(void)unused;
	zelk_set_tg(p, p->conf.default_tg, ZELK_TG_UP);
	zelk_worker_park(p, 0);
}

static void say_up(int fd, const section_result *r)
{
	char defaults[64];

	defaults_text(r, defaults, sizeof(defaults));
	ast_cli(fd, "[%s]: link UP (default TG %s) on %d %s\n", r->name, defaults, r->channels, channels_word(r));
}

/* A command whose one argument names a section: act runs on each of its
 * channels, then say prints one line of what happened. */
static char *section_command(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a, const char *command,
		const char *usage, void (*act)(zelk_pvt *p, uint32_t unused),
		void (*say)(int fd, const section_result *r))
{
	section_result r;

	if (cmd == CLI_GENERATE)
		return complete_channel_section(a, 2);
	if (cli_setup(e, cmd, command, usage))
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	if (!each_channel(a->fd, a->argv[2], act, 0, &r))
		return CLI_FAILURE;
	/* After zelk_channels_lock, which PBX threads wait on to list and
	 * unlist. */
	zelk_events_flush();
	say(a->fd, &r);
	return CLI_SUCCESS;
}

char *zelk_cli_revert(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	return section_command(e, cmd, a, "zelk revert", usage_revert, revert_one, say_reverted);
}

char *zelk_cli_down(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	return section_command(e, cmd, a, "zelk down", usage_down, down_one, say_down);
}

char *zelk_cli_up(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	return section_command(e, cmd, a, "zelk up", usage_up, up_one, say_up);
}
