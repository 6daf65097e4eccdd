/* Whether the PBX took what the desk sent. The program's exit status says
 * only whether it reached a PBX: the PBX answers an unknown command, a
 * module that is not loaded, on status 0. So a push counts as taken only
 * when the driver itself says it applied it, and a clear only when the
 * driver says it cleared one or had none in force. */
#include "mixer.h"

#include <stdio.h>
#include <string.h>

/* The line of the answer that starts with "<word> eq: <what>", or NULL. */
static const char *answer_line(const char *answer, const char *cmd_word, const char *what)
{
	char prefix[128];
	snprintf(prefix, sizeof prefix, "%s eq: %s", cmd_word, what);
	size_t n = strlen(prefix);
	for (const char *line = answer; *line;) {
		if (strncmp(line, prefix, n) == 0)
			return line;
		const char *next = strchr(line, '\n');
		if (!next)
			break;
		line = next + 1;
	}
	return NULL;
}

/* One line of outside text for the screen: control bytes become '?'. */
static void copy_line(char *out, size_t size, const char *line)
{
	size_t i = 0;
	for (; i + 1 < size && line[i] && line[i] != '\n' && line[i] != '\r'; i++)
		out[i] = (unsigned char)line[i] < 0x20 || line[i] == 0x7f ? '?' : line[i];
	out[i] = '\0';
}

void mix_run_failure(const struct mix_run *run, char *out, size_t size)
{
	char first[160];
	copy_line(first, sizeof first, run->answer + strspn(run->answer, "\r\n"));
	if (run->status == MIX_RUN_NOT_STARTED)
		snprintf(out, size, "%s", first);
	else if (run->status == MIX_RUN_TIMED_OUT)
		snprintf(out, size, "no answer from asterisk -rx within %d s", MIX_RUN_BOUND_S);
	else if (run->status == MIX_RUN_SIGNALLED)
		snprintf(out, size, "asterisk -rx was ended by a signal");
	else if (run->status != 0)
		snprintf(out, size, "asterisk -rx failed (status %d): %s", run->status, first[0] ? first : "no answer");
	else
		snprintf(out, size, "%s", first[0] ? first : "asterisk -rx answered nothing");
}

void mix_judge(const struct mix_run *run, const char *cmd_word, int clear, struct mix_outcome *out)
{
	const char *taken = NULL;
	if (run->status == 0) {
		taken = answer_line(run->answer, cmd_word, clear ? "cleared live override" : "applied live override");
		if (!taken && clear)
			taken = answer_line(run->answer, cmd_word, "no live override in force");
	}
	if (!taken) {
		out->taken = MIX_NOT_TAKEN;
		mix_run_failure(run, out->detail, sizeof out->detail);
		return;
	}
	const char *ignored = answer_line(run->answer, cmd_word, "ignored");
	if (ignored)
		out->taken = MIX_PART_TAKEN;
	else if (clear && strstr(taken, "no live override"))
		out->taken = MIX_NONE_IN_FORCE;
	else
		out->taken = MIX_TAKEN;
	copy_line(out->detail, sizeof out->detail, ignored ? ignored : taken);
}

static void push_text(const struct mix_setup *setup, char *text, size_t size)
{
	char rx[224];
	char tx[224];
	mix_settings_text(rx, sizeof rx, "rx", &setup->rx);
	mix_settings_text(tx, sizeof tx, "tx", &setup->tx);
	snprintf(text, size, "%s eq %s set %s %s", setup->cmd_word, setup->section, rx, tx);
}

static void pusher_judge(struct mix_pusher *p, const struct mix_setup *setup)
{
	mix_judge(&p->run, setup->cmd_word, 0, &p->outcome);
	p->in_flight = 0;
}

int mix_pusher_tick(struct mix_pusher *p, const struct mix_setup *setup)
{
	int changed = 0;
	if (p->in_flight && mix_run_step(&p->run)) {
		pusher_judge(p, setup);
		changed = 1;
	}
	if (!p->in_flight && (p->wanted || mix_now() - p->last_start >= MIX_REPUSH_S)) {
		char text[1024];
		push_text(setup, text, sizeof text);
		p->wanted = 0;
		p->last_start = mix_now();
		if (mix_run_start(&p->run, text) == 0) {
			p->in_flight = 1;
		} else {
			pusher_judge(p, setup);
			changed = 1;
		}
	}
	return changed;
}

int mix_pusher_wait_ms(const struct mix_pusher *p)
{
	/* A run in flight is looked at often, so that its answer shows at once. */
	if (p->in_flight || p->wanted)
		return MIX_RUN_POLL_MS;
	double left = MIX_REPUSH_S - (mix_now() - p->last_start);
	return left > 0 ? (int)(left * 1000.0) + 1 : 0;
}

void mix_pusher_settle(struct mix_pusher *p, const struct mix_setup *setup)
{
	if (!p->in_flight)
		return;
	mix_run_wait(&p->run);
	pusher_judge(p, setup);
}

void mix_clear(const struct mix_setup *setup, struct mix_outcome *out)
{
	char text[256];
	struct mix_run run;
	snprintf(text, sizeof text, "%s eq %s clear", setup->cmd_word, setup->section);
	mix_run_command(&run, text);
	mix_judge(&run, setup->cmd_word, 1, out);
}
