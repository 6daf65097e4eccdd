/* The module: the ZELK channel technology, the path from a dial string to a
 * live channel, the lifetime callbacks of a channel, and loading and
 * unloading. The audio callbacks (audio_path.h) and the command handlers
 * (commands.h, override.h) live in their own files. */
#include "core/zelk_host.h"

#include "audio.h"
#include "audio_path.h"
#include "core/channel_table.h"
#include "codec.h"
#include "operator/commands.h"
#include "operator/history.h"
#include "transmit/dtmf_keying.h"
#include "core/lookup.h"
#include "operator/audio_actions.h"
#include "operator/metrics.h"
#include "chain/override.h"
#include "protocol.h"
#include "record.h"
#include "operator/status.h"
#include "operator/web_api.h"
#include "operator/web_page.h"
#include "link/transmission.h"

/* Signed-linear capability set of the technology: set by load_module,
 * released by unload_module on the module-loading thread; read by the
 * requesting PBX threads while the module is loaded. */
static struct ast_format_cap *zelk_caps;

static struct ast_channel *zelk_request(const char *type, struct ast_format_cap *cap,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, const char *data,
		int *cause);
static int zelk_call(struct ast_channel *ast, const char *dest, int timeout);
static int zelk_hangup(struct ast_channel *ast);
static int zelk_send_text(struct ast_channel *ast, const char *text);
static int zelk_digit_begin(struct ast_channel *ast, char digit);
static int zelk_digit_end(struct ast_channel *ast, char digit, unsigned int duration);

/* Members not named here stay empty on purpose; in C++ that is only legal
 * without a warning when every member is spelled out. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
static struct ast_channel_tech zelk_tech = {
	.type = "ZELK",
	.description = "ZELKReflector Channel Driver",
	.capabilities = NULL,
	.properties = 0,
	.requester = zelk_request,
	.send_digit_begin = zelk_digit_begin,
	.send_digit_end = zelk_digit_end,
	.call = zelk_call,
	.hangup = zelk_hangup,
	.read = zelk_read,
	.write = zelk_write,
	.send_text = zelk_send_text,
	.indicate = zelk_indicate,
	.setoption = zelk_setoption,
};
#pragma GCC diagnostic pop

static struct ast_channel *zelk_new(zelk_pvt *p, const struct ast_assigned_ids *assignedids,
		const struct ast_channel *requestor, int *cause)
{
	struct ast_channel *chan = ast_channel_alloc(1, AST_STATE_DOWN, NULL, NULL, "", "s", "default", assignedids,
			requestor, AST_AMA_NONE, "%s", p->chan_name);

	if (!chan) {
		ast_log(LOG_ERROR, "ZELK/%s: unable to allocate channel\n", p->label);
		*cause = AST_CAUSE_CONGESTION;
		zelk_pvt_destroy(p);
		return NULL;
	}
	ast_channel_tech_set(chan, &zelk_tech);
	ast_channel_set_fd(chan, ZELK_FD_WAKE, p->rx.wake_fd);
	ast_channel_set_fd(chan, ZELK_FD_TIMER, p->rx.timer_fd);
	ast_channel_nativeformats_set(chan, zelk_caps);
	ast_channel_set_rawreadformat(chan, ast_format_slin);
	ast_channel_set_rawwriteformat(chan, ast_format_slin);
	ast_channel_set_readformat(chan, ast_format_slin);
	ast_channel_set_writeformat(chan, ast_format_slin);
	ast_channel_tech_pvt_set(chan, p);
	ast_channel_context_set(chan, "default");
	ast_channel_exten_set(chan, "s");
	ast_channel_language_set(chan, "");
	ast_channel_unlock(chan);

	/* The loop guard of other channels reads it under the table's lock. */
	ast_mutex_lock(&zelk_channels_lock);
	p->owner = chan;
	ast_mutex_unlock(&zelk_channels_lock);
	p->module_user = ast_module_user_add(chan);
	return chan;
}

static struct ast_channel *zelk_request(const char *type, struct ast_format_cap *cap,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, const char *data,
		int *cause)
{
	(void)type;

	if (!ast_format_cap_iscompatible(cap, zelk_caps)) {
		struct ast_str *names = ast_str_create(AST_FORMAT_CAP_NAMES_LEN);
		ast_log(LOG_NOTICE, "ZELK requested with unsupported format(s): '%s'\n",
				names ? ast_format_cap_get_names(cap, &names) : "");
		ast_free(names);
		*cause = AST_CAUSE_BEARERCAPABILITY_NOTAVAIL;
		return NULL;
	}
	if (!data || !*data || *data == '/') {
		ast_log(LOG_ERROR, "ZELK requires a section name: ZELK/<section>[/<tg>]\n");
		*cause = AST_CAUSE_INVALID_NUMBER_FORMAT;
		return NULL;
	}
	zelk_pvt *p = zelk_pvt_create(data, cause);
	if (!p)
		return NULL;
	return zelk_new(p, assignedids, requestor, cause);
}

static int zelk_call(struct ast_channel *ast, const char *dest, int timeout)
{
	(void)dest;
	(void)timeout;

	if (ast_channel_state(ast) != AST_STATE_DOWN && ast_channel_state(ast) != AST_STATE_RESERVED) {
		ast_log(LOG_WARNING, "zelk_call on %s: neither down nor reserved\n", ast_channel_name(ast));
		return -1;
	}
	ast_setstate(ast, AST_STATE_UP);
	/* The dialing core counts an outgoing channel as answered only once
	 * the channel queues the answer itself. */
	ast_queue_control(ast, AST_CONTROL_ANSWER);
	return 0;
}

static int zelk_hangup(struct ast_channel *ast)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);

	if (!p)
		return 0;
	zelk_transmission_end(p);
	/* The record closes them: a number the system hands out again must not
	 * be polled as this channel's. */
	ast_channel_set_fd(ast, ZELK_FD_WAKE, -1);
	ast_channel_set_fd(ast, ZELK_FD_TIMER, -1);
	zelk_pvt_destroy(p);
	ast_channel_tech_pvt_set(ast, NULL);
	ast_setstate(ast, AST_STATE_DOWN);
	return 0;
}

static int zelk_send_text(struct ast_channel *ast, const char *text)
{
	(void)ast;
	(void)text;
	return 0;
}

/* The digits are taken, not played: 0 tells the PBX not to generate their
 * tones into the channel's audio instead. */
static int zelk_digit_begin(struct ast_channel *ast, char digit)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);

	if (p)
		zelk_dtmf_begin(p, digit);
	return 0;
}

static int zelk_digit_end(struct ast_channel *ast, char digit, unsigned int duration)
{
	zelk_pvt *p = (zelk_pvt *)ast_channel_tech_pvt(ast);

	(void)duration;
	if (p)
		zelk_dtmf_end(p, digit);
	return 0;
}

/* AST_CLI_DEFINE names the handler and its summary only. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
static struct ast_cli_entry zelk_cli[] = {
	AST_CLI_DEFINE(zelk_cli_show, "Show ZELKReflector channel state"),
	AST_CLI_DEFINE(zelk_cli_ladspa_list, "List installed LADSPA plugins (JSON)"),
	AST_CLI_DEFINE(zelk_cli_settg, "Switch a section's reflector TG live"),
	AST_CLI_DEFINE(zelk_cli_revert, "Revert a section to its default TG"),
	AST_CLI_DEFINE(zelk_cli_down, "Take a section's reflector link down"),
	AST_CLI_DEFINE(zelk_cli_up, "Bring a section's reflector link up"),
	AST_CLI_DEFINE(zelk_cli_eq, "Live per-section audio preview (mid-call)"),
	AST_CLI_DEFINE(zelk_cli_levels, "Show the audio levels of a section's channels"),
	AST_CLI_DEFINE(zelk_cli_response, "Show the frequency response of a section's audio chains"),
};
#pragma GCC diagnostic pop

static enum ast_module_load_result load_module(void)
{
	if (zelk_proto_self_test() || zelk_codec_self_test() || zelk_audio_self_test()) {
		ast_log(LOG_ERROR, "ZELK: internal self-test failed — refusing to load\n");
		return AST_MODULE_LOAD_DECLINE;
	}
	zelk_caps = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	if (!zelk_caps)
		return AST_MODULE_LOAD_DECLINE;
	zelk_tech.capabilities = zelk_caps;
	ast_format_cap_append(zelk_caps, ast_format_slin, 0);

	if (ast_channel_register(&zelk_tech)) {
		ast_log(LOG_ERROR, "ZELK: unable to register channel class %s\n", "ZELK");
		ao2_cleanup(zelk_caps);
		zelk_caps = NULL;
		zelk_tech.capabilities = NULL;
		return AST_MODULE_LOAD_DECLINE;
	}
	ast_cli_register_multiple(zelk_cli, ARRAY_LEN(zelk_cli));
	/* Monitoring is no reason to refuse the links: either failure is
	 * logged, and the channels work without it. */
	zelk_status_register();
	zelk_audio_actions_register();
	zelk_web_page_link();
	zelk_web_api_link();
	zelk_metrics_start();
	zelk_history_start();
	ast_verb(2, "ZELK: ZELKReflector channel driver loaded\n");
	return AST_MODULE_LOAD_SUCCESS;
}

static int unload_module(void)
{
	zelk_history_stop();
	zelk_metrics_stop();
	zelk_web_api_unlink();
	zelk_web_page_unlink();
	zelk_audio_actions_unregister();
	zelk_status_unregister();
	ast_channel_unregister(&zelk_tech);
	ast_cli_unregister_multiple(zelk_cli, ARRAY_LEN(zelk_cli));
	ao2_cleanup(zelk_caps);
	zelk_caps = NULL;
	zelk_tech.capabilities = NULL;
	zelk_channel_table_free();
	zelk_lookups_drain();
	return 0;
}

AST_MODULE_INFO(ASTERISK_GPL_KEY, AST_MODFLAG_LOAD_ORDER, "ZELKReflector Channel Module", load_module, unload_module,
		NULL, AST_MODPRI_CHANNEL_DRIVER, AST_MODULE_SUPPORT_EXTENDED);
