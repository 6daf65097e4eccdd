/* Operator commands: list the links, steer one link's connection and talk
 * group, and print the LADSPA catalogue.
 *
 * The handlers run on the host's command-line threads. They never talk to
 * the reflector: they change what the link worker acts on at its next turn.
 * Each holds zelk_channels_lock from the lookup until its reply is printed,
 * so the record cannot be torn down under it; tcp_lock is only ever taken
 * inside that (zelk_set_tg, the socket shutdown), never the other way. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "audio.h"
#include "channel_table.h"
#include "commands.h"
#include "config.h"
#include "events.h"
#include "link_worker.h"
#include "remote_talker.h"

static const char usage_show[] = "zelk show\n"
				 "       Show ZELKReflector channel state.\n";
static const char usage_ladspa_list[] =
		"Usage: zelk ladspa list\n"
		"       JSON catalogue of installed LADSPA plugins (for the web audio chain).\n";
static const char usage_settg[] = "zelk settg <section> <tg>\n"
				  "       Switch <section>'s reflector TG live (temporary; reverts to the\n"
				  "       configured TG on 'zelk revert', 'up', tg_timeout, or reconnect).\n";
static const char usage_revert[] = "zelk revert <section>\n"
				   "       Return <section> to its configured (default) TG.\n";
static const char usage_down[] = "zelk down <section>\n"
				 "       Drop <section>'s reflector link and hold it down (no reconnect\n"
				 "       until 'zelk up').\n";
static const char usage_up[] = "zelk up <section>\n"
			       "       Bring <section>'s reflector link back up on the default TG.\n";

/* Offers the sections of the open channels, the ones a command can act on,
 * for the word at position pos; a handler's CLI_GENERATE result. */
static char *complete_channel_section(const struct ast_cli_args *a, int pos)
{
	size_t len = strlen(a->word);

	if (a->pos != pos)
		return NULL;
	ast_mutex_lock(&zelk_channels_lock);
	for (int i = 0; i < ZELK_MAX_CHANNELS; i++) {
		const zelk_pvt *p = zelk_channels[i];
		if (p && !strncasecmp(p->name, a->word, len))
			ast_cli_completion_add(ast_strdup(p->name));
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

/* Finds the section for a command; prints the failure when there is none.
 * The caller holds zelk_channels_lock. */
static zelk_pvt *cli_find(int fd, const char *section)
{
	zelk_pvt *p = zelk_find(section);

	if (!p)
		ast_cli(fd, "No such ZELK section: %s\n", section);
	return p;
}

static const char *rx_clock_name(int clock)
{
	switch (clock) {
	case ZELK_RX_CLOCK_WRITE:
		return "write";
	case ZELK_RX_CLOCK_TIMER:
		return "timer";
	default:
		return "auto";
	}
}

/* The jitter buffer's counts, and the playout clock chosen with, in
 * brackets, the one that played the last frame. */
static void show_receive(int fd, const zelk_pvt *p)
{
	zelk_jitter_counts c;
	int playing = p->rx_clock_playing.load(std::memory_order_relaxed);

	zelk_jitter_counts_get(p->jitter_buf, &c);
	ast_cli(fd, "    rxframes=%lu fec=%lu plc=%lu late=%lu duplicate=%lu overflow=%lu rx_clock=%s%s%s%s\n",
			(unsigned long)p->rxframes.load(std::memory_order_relaxed), (unsigned long)c.fec,
			(unsigned long)c.plc, (unsigned long)c.late, (unsigned long)c.duplicate,
			(unsigned long)c.overflow, rx_clock_name(p->rx_clock), playing ? "(" : "",
			playing ? rx_clock_name(playing) : "", playing ? ")" : "");
}

/* What keys the transmissions, voice keying's state, and the length of the
 * caller's frames when it is not 20 ms (the frames are re-cut). */
static void show_keying(int fd, const zelk_pvt *p)
{
	static const char *const modes[] = { "radio", "vox", "dtmf" };
	static const char *const vox[] = { "idle", "attack", "talking", "hang" };
	int32_t bytes = p->tx_framing.load(std::memory_order_relaxed);
	char framing[32] = "";

	if (bytes)
		snprintf(framing, sizeof(framing), "  tx framing: %g ms", bytes / 16.0);
	if (p->tx_key == ZELK_TX_KEY_VOX)
		ast_cli(fd, "    tx_key=vox vox=%s%s\n", vox[p->vox_state.load(std::memory_order_relaxed)], framing);
	else
		ast_cli(fd, "    tx_key=%s%s\n", modes[p->tx_key], framing);
}

static void show_one(int fd, zelk_pvt *p)
{
	uint32_t tg = p->tg.load(std::memory_order_relaxed);
	const char *suffix = "";

	if (p->oper_down.load(std::memory_order_relaxed))
		suffix = "  [operator DOWN]";
	else if (tg != p->default_tg)
		suffix = "  [temp TG \xe2\x80\x94 will auto-revert]";

	ast_cli(fd, "ZELK/%s: %s:%d TG %u login '%s' \xe2\x80\x94 %s, tx %s\n", p->name, p->host, p->port, tg, p->login,
			p->connected.load(std::memory_order_relaxed) ? "CONNECTED" : "down",
			p->tx_keyed.load(std::memory_order_relaxed) ? "keyed" : "idle");
	ast_cli(fd, "    jitter=%dms tx_hold=%dms rx_hold=%dms  rx[gain=%.0fdB agc=%s]  tx[gain=%.0fdB agc=%s]\n",
			p->jitter, p->tx_hold, p->rx_hold, (double)p->rx_gain, p->rx_agc ? "on" : "off",
			(double)p->tx_gain, p->tx_agc ? "on" : "off");
	ast_cli(fd, "    default_tg=%u tg_timeout=%ds%s\n", p->default_tg, p->tg_timeout, suffix);
	ast_cli(fd, "    txframes=%lu txbadsize=%lu(last datalen=%d) starts=%lu stops=%lu\n",
			(unsigned long)p->txframes.load(std::memory_order_relaxed),
			(unsigned long)p->txbadsize.load(std::memory_order_relaxed),
			p->last_datalen.load(std::memory_order_relaxed),
			(unsigned long)p->starts.load(std::memory_order_relaxed),
			(unsigned long)p->stops.load(std::memory_order_relaxed));
	show_keying(fd, p);
	show_receive(fd, p);
	zelk_remote_talker_show(fd, p);
}

char *handle_zelk_show(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cli_setup(e, cmd, "zelk show", usage_show))
		return NULL;
	/* Held across the output, so that no record is freed while printed. */
	ast_mutex_lock(&zelk_channels_lock);
	for (int i = 0; i < ZELK_MAX_CHANNELS; i++) {
		if (zelk_channels[i])
			show_one(a->fd, zelk_channels[i]);
	}
	ast_mutex_unlock(&zelk_channels_lock);
	return CLI_SUCCESS;
}

char *handle_zelk_ladspa_list(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *json;

	if (cli_setup(e, cmd, "zelk ladspa list", usage_ladspa_list))
		return NULL;
	json = zelk_audio_ladspa_enumerate_json();
	ast_cli(a->fd, "%s\n", json ? json : "[]");
	/* The audio unit made the text with the C library's allocator. */
	ast_std_free(json);
	return CLI_SUCCESS;
}

char *handle_zelk_settg(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	zelk_pvt *p;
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
	ast_mutex_lock(&zelk_channels_lock);
	p = cli_find(a->fd, a->argv[2]);
	if (p) {
		zelk_set_tg(p, tg, ZELK_TG_OPERATOR);
		ast_cli(a->fd, "ZELK/%s: TG -> %u\n", p->name, tg);
	}
	ast_mutex_unlock(&zelk_channels_lock);
	zelk_events_flush();
	return p ? CLI_SUCCESS : CLI_FAILURE;
}

static void revert_one(int fd, zelk_pvt *p)
{
	zelk_set_tg(p, p->default_tg, ZELK_TG_REVERT);
	ast_cli(fd, "ZELK/%s: TG -> default %u\n", p->name, p->default_tg);
}

static void down_one(int fd, zelk_pvt *p)
{
	p->oper_down = 1;
	/* Shut down, not closed: the shutdown wakes the worker's receive,
	 * and the worker alone closes its sockets. */
	ast_mutex_lock(&p->tcp_lock);
	if (p->sock >= 0)
		shutdown(p->sock, SHUT_RDWR);
	ast_mutex_unlock(&p->tcp_lock);
	ast_cli(fd, "ZELK/%s: link DOWN (held)\n", p->name);
}

static void up_one(int fd, zelk_pvt *p)
{
	zelk_set_tg(p, p->default_tg, ZELK_TG_UP);
	p->oper_down = 0;
	ast_cli(fd, "ZELK/%s: link UP (default TG %u)\n", p->name, p->default_tg);
}

/* A command whose one argument names a section: act runs on that section
 * under zelk_channels_lock. */
static char *section_command(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a, const char *command,
		const char *usage, void (*act)(int fd, zelk_pvt *p))
{
	zelk_pvt *p;

	if (cmd == CLI_GENERATE)
		return complete_channel_section(a, 2);
	if (cli_setup(e, cmd, command, usage))
		return NULL;
	if (a->argc != 3)
		return CLI_SHOWUSAGE;
	ast_mutex_lock(&zelk_channels_lock);
	p = cli_find(a->fd, a->argv[2]);
	if (p)
		act(a->fd, p);
	ast_mutex_unlock(&zelk_channels_lock);
	/* After the lock, which PBX threads wait on to list and unlist. */
	zelk_events_flush();
	return p ? CLI_SUCCESS : CLI_FAILURE;
}

char *handle_zelk_revert(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	return section_command(e, cmd, a, "zelk revert", usage_revert, revert_one);
}

char *handle_zelk_down(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	return section_command(e, cmd, a, "zelk down", usage_down, down_one);
}

char *handle_zelk_up(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	return section_command(e, cmd, a, "zelk up", usage_up, up_one);
}
