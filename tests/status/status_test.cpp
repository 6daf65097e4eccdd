/* What a dashboard sees of the links: it polls ZelkStatus over the manager
 * interface while links come up, talk, are impaired and go down, and
 * scrapes the metrics page over HTTP during a call. The real module in the
 * live-test environment; the test reflector injects talkers and impaired
 * audio. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ami_client.h"
#include "codec.h"
#include "exposition_check.h"
#include "http_client.h"
#include "live_fixture.h"
#include "protocol.h"
#include "speech_signal.h"

namespace {

const char *const item_fields[] = { "Section", "Channel", "State", "Reflector", "TG", "DefaultTG", "TempTGExpires",
	"Talker", "LastTalker", "TxState", "TxKey", "RxFrames", "TxFrames", "LossPercent", "LatePercent", "FecPercent",
	"ConcealedPercent", "JitterMs", "DelayMs", "Override", "OverrideLapses", "RxInRmsDbfs", "RxInPeakDbfs",
	"RxRmsDbfs", "RxPeakDbfs", "TxRmsDbfs", "TxPeakDbfs" };

const char *const series[] = { "asterisk_zelk_link_up", "asterisk_zelk_rx_frames_total",
	"asterisk_zelk_tx_frames_total", "asterisk_zelk_rx_lost_frames_total", "asterisk_zelk_rx_late_frames_total",
	"asterisk_zelk_rx_concealed_frames_total", "asterisk_zelk_rx_fec_frames_total", "asterisk_zelk_rx_jitter_ms",
	"asterisk_zelk_rx_delay_ms", "asterisk_zelk_tx_active", "asterisk_zelk_reconnects_total",
	"asterisk_zelk_rx_input_rms_dbfs", "asterisk_zelk_rx_input_peak_dbfs", "asterisk_zelk_rx_rms_dbfs",
	"asterisk_zelk_rx_peak_dbfs", "asterisk_zelk_tx_rms_dbfs", "asterisk_zelk_tx_peak_dbfs" };

/* One answer to ZelkStatus. */
struct status_list {
	ami_block response;
	std::vector<ami_block> items;
	ami_block complete;
	bool complete_seen = false;
};

class Status : public LiveTest {
      protected:
	ami_client mon = ami_client();

	Status()
	{
		mon.fd = -1;
	}

	/* Environment with the manager on (flags add more), the monitoring
	 * account logged in, and sections a (NODEA) and b (NODEB) on 91. */
	void begin(unsigned flags = 0, const char *extra_a = "")
	{
		start(NULL, LIVE_MANAGER | flags);
		ASSERT_EQ(live_write_conf(&env,
					  live_section(&env, "a", "NODEA", 91, extra_a) +
							  live_section(&env, "b", "NODEB", 91)),
				0);
		ASSERT_TRUE(ami_open(&mon, (uint16_t)pbxhost_manager_port(), 5000));
		ASSERT_TRUE(ami_login(&mon, LIVE_MON_USER, LIVE_MON_SECRET, 5000));
	}

	void TearDown() override
	{
		ami_close(&mon);
		EXPECT_FALSE(live_log_has("is not blocks of 'Key: value' lines")) << "every answer is Key: value lines";
		LiveTest::TearDown();
	}

	/* Runs ZelkStatus (with a Section header when section is not null) as
	 * client c and takes its list, checking the list's frame: the start,
	 * every item and the completion carry the request's ActionID, nothing
	 * else comes between them, and ListItems counts the items. */
	status_list poll(const char *section = nullptr, ami_client *c = nullptr)
	{
		c = c ? c : &mon;
		status_list l;
		ami_fields fields;
		if (section)
			fields.push_back({ "Section", section });
		EXPECT_TRUE(ami_action(c, "ZelkStatus", fields, &l.response, 10000)) << "an answer";
		std::string id = ami_get(&l.response, "ActionID");
		EXPECT_FALSE(id.empty());
		if (ami_get(&l.response, "Response") != "Success")
			return l;
		EXPECT_EQ(ami_get(&l.response, "EventList"), "start");
		ami_block ev;
		while (ami_next_event(c, nullptr, &ev, 10000)) {
			std::string name = ami_get(&ev, "Event");
			EXPECT_TRUE(ev.well_formed) << ev.raw;
			if (name == "ZelkLink" || name == "FullyBooted")
				continue; /* pushed, not listed */
			EXPECT_EQ(ami_get(&ev, "ActionID"), id) << ev.raw;
			if (name == "ZelkStatusComplete") {
				l.complete = ev;
				l.complete_seen = true;
				break;
			}
			EXPECT_EQ(name, "ZelkLinkStatus") << "only items inside the list: " << ev.raw;
			for (const char *f : item_fields)
				EXPECT_EQ(ami_count(&ev, f), 1) << f << " once in " << ev.raw;
			l.items.push_back(ev);
		}
		EXPECT_TRUE(l.complete_seen) << "the list is completed";
		EXPECT_EQ(ami_get(&l.complete, "EventList"), "Complete");
		EXPECT_EQ(ami_get(&l.complete, "ListItems"), std::to_string(l.items.size()));
		return l;
	}

	/* Polls until pred holds for the list (the worker acts on the
	 * reflector's messages on its own thread); the last list. */
	status_list poll_until(const std::function<bool(const status_list &)> &pred, const char *what)
	{
		status_list l;
		int64_t until = live_mono_ms() + 15000;
		do {
			l = poll();
			if (pred(l))
				return l;
			usleep(20000);
		} while (live_mono_ms() < until);
		ADD_FAILURE() << "no poll showed " << what;
		return l;
	}

	/* Plays script on channel c of section b as the jitter tests do:
	 * "+N" the reflector sends packet N, "v" one voice write. */
	void impair(pbxhost_chan *c, const char *script)
	{
		zelk_encoder *enc = zelk_encoder_new(16000, 5);
		ASSERT_TRUE(enc);
		std::vector<int16_t> voice(160 * 32);
		speech_signal(voice.data(), voice.size(), 10000.0);
		int pending = 0;
		for (const char *s = script; *s;) {
			if (*s == ' ') {
				s++;
				continue;
			}
			if (*s == '+') {
				char *end;
				long seq = strtol(s + 1, &end, 10);
				uint8_t buf[512];
				int n = zelk_encode(enc, &voice[(size_t)(seq % 32) * 160], buf, sizeof(buf));
				ASSERT_GT(n, 0);
				ASSERT_EQ(refl_inject_audio(env.refl, "NODEB", (uint16_t)seq, buf, (size_t)n), 0);
				pending++;
				s = end;
				continue;
			}
			ASSERT_EQ(live_wait_queued(c, pending), 0) << "the worker queued every injected packet";
			pending = 0;
			serve_frame_time(c);
			s++;
		}
		zelk_encoder_free(enc);
	}
};

const ami_block *item_of(const status_list &l, const char *section)
{
	for (const ami_block &b : l.items)
		if (ami_get(&b, "Section") == section)
			return &b;
	return nullptr;
}

std::string field(const status_list &l, const char *section, const char *key)
{
	const ami_block *b = item_of(l, section);
	return b ? ami_get(b, key) : std::string("<no item>");
}

TEST_F(Status, PollsFollowLinksComingUpTalkingAndGoingDown)
{
	begin(0, "tx_hold = 5000\n");
	status_list l = poll();
	EXPECT_TRUE(l.items.empty()) << "no channel, an empty list";

	pbxhost_chan *a = open("a", "NODEA", 91);
	ASSERT_TRUE(a);
	l = poll();
	ASSERT_EQ(l.items.size(), 1u);
	const ami_block &item = l.items[0];
	EXPECT_EQ(ami_get(&item, "Section"), "a");
	EXPECT_EQ(ami_get(&item, "Channel"), pbxhost_chan_name(a));
	EXPECT_EQ(ami_get(&item, "State"), "Connected");
	EXPECT_EQ(ami_get(&item, "Reflector"), "127.0.0.1:" + std::to_string(env.port));
	EXPECT_EQ(ami_get(&item, "TG"), "91");
	EXPECT_EQ(ami_get(&item, "DefaultTG"), "91");
	EXPECT_EQ(ami_get(&item, "TempTGExpires"), "");
	EXPECT_EQ(ami_get(&item, "Talker"), "");
	EXPECT_EQ(ami_get(&item, "TxState"), "idle");
	EXPECT_EQ(ami_get(&item, "TxKey"), "radio");
	EXPECT_EQ(ami_get(&item, "Override"), "none");
	EXPECT_EQ(ami_get(&item, "OverrideLapses"), "");

	pbxhost_chan *b = open("b", "NODEB", 91);
	ASSERT_TRUE(b);
	l = poll();
	ASSERT_EQ(l.items.size(), 2u);
	EXPECT_EQ(ami_get(&l.items[0], "Section"), "a") << "in the order the channels opened";
	EXPECT_EQ(ami_get(&l.items[1], "Section"), "b");

	/* A callsign with a line break of its own stays one inert value. */
	const char callsign[] = "N0\r\nEvent: Forged";
	ASSERT_EQ(refl_inject_talker(env.refl, "NODEA", ZELK_MSG_TALKER_START, 91, (const uint8_t *)callsign,
				  strlen(callsign)),
			0);
	l = poll_until([](const status_list &s) { return field(s, "a", "Talker") != ""; }, "a's talker");
	EXPECT_EQ(field(l, "a", "Talker"), "N0??Event: Forged");
	EXPECT_EQ(field(l, "b", "Talker"), "") << "b is on another link";
	ASSERT_EQ(refl_inject_talker(env.refl, "NODEA", ZELK_MSG_TALKER_STOP, 91, (const uint8_t *)callsign,
				  strlen(callsign)),
			0);
	l = poll_until([](const status_list &s) { return field(s, "a", "Talker") == ""; }, "a's talk ending");
	EXPECT_EQ(field(l, "a", "LastTalker"), "N0??Event: Forged");

	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);
	EXPECT_EQ(field(poll(), "a", "TxState"), "keyed");
	pbxhost_indicate(a, AST_CONTROL_RADIO_UNKEY);
	EXPECT_EQ(field(poll(), "a", "TxState"), "hold") << "held open for tx_hold";

	live_cmd("zelk down b");
	poll_until([](const status_list &s) { return field(s, "b", "State") == "Down"; }, "b down");

	hangup(a);
	l = poll();
	ASSERT_EQ(l.items.size(), 1u) << "a hung-up channel leaves the list";
	EXPECT_EQ(ami_get(&l.items[0], "Section"), "b");
}

TEST_F(Status, SectionFilterAndAnAccountWithoutTheClass)
{
	begin();
	ASSERT_TRUE(open("a", "NODEA", 91));
	ASSERT_TRUE(open("b", "NODEB", 91));

	struct {
		const char *filter;
		std::vector<std::string> sections;
	} cases[] = {
		{ "A", { "a" } },
		{ "b", { "b" } },
		{ "nosuch", {} },
		{ "", { "a", "b" } },
	};
	for (const auto &c : cases) {
		status_list l = poll(c.filter);
		std::vector<std::string> got;
		for (const ami_block &b : l.items)
			got.push_back(ami_get(&b, "Section"));
		EXPECT_EQ(got, c.sections) << "Section: " << c.filter;
	}

	ami_client dash = ami_client();
	dash.fd = -1;
	ASSERT_TRUE(ami_open(&dash, (uint16_t)pbxhost_manager_port(), 5000));
	ASSERT_TRUE(ami_login(&dash, LIVE_AMI_USER, LIVE_AMI_SECRET, 5000));
	ami_block r;
	ASSERT_TRUE(ami_action(&dash, "ZelkStatus", {}, &r, 10000));
	EXPECT_EQ(ami_get(&r, "Response"), "Error");
	EXPECT_EQ(ami_get(&r, "Message"), "Permission denied");
	EXPECT_FALSE(ami_get(&r, "ActionID").empty()) << "the ActionID is echoed";
	/* Anything it would have listed comes before the answer to the next. */
	ASSERT_TRUE(ami_action(&dash, "Ping", {}, &r, 10000));
	ami_block ev;
	while (ami_next_event(&dash, nullptr, &ev, 0)) {
		std::string name = ami_get(&ev, "Event");
		EXPECT_TRUE(name != "ZelkLinkStatus" && name != "ZelkStatusComplete") << "no list: " << ev.raw;
	}
	ami_close(&dash);
}

TEST_F(Status, FiguresMoveAsTheReflectorImpairsTheAudio)
{
	begin();
	pbxhost_chan *b = open("b", "NODEB", 91);
	ASSERT_TRUE(b);
	status_list l = poll("b");
	EXPECT_EQ(field(l, "b", "FecPercent"), "0.0");
	EXPECT_EQ(field(l, "b", "ConcealedPercent"), "0.0");

	/* 11 and 12 are lost: one is concealed, one rebuilt from 13's FEC. */
	impair(b, "+9 +10 +13 v v v v v v");
	l = poll("b");
	EXPECT_GT(atof(field(l, "b", "FecPercent").c_str()), 0.0) << l.items[0].raw;
	EXPECT_GT(atof(field(l, "b", "ConcealedPercent").c_str()), 0.0);
	EXPECT_EQ(field(l, "b", "LatePercent"), "0.0");
	EXPECT_GT(atol(field(l, "b", "RxFrames").c_str()), 0);

	impair(b, "+5 v");
	l = poll("b");
	EXPECT_GT(atof(field(l, "b", "LatePercent").c_str()), 0.0) << "a packet older than the playout";
}

TEST_F(Status, WhatIsInForceIsReportedAndLapses)
{
	begin(0, "tg_timeout = 1\n");
	ASSERT_TRUE(open("a", "NODEA", 91));
	live_cmd("zelk eq a set rx_gain=6 tx_eq_on=1");
	status_list l = poll();
	EXPECT_EQ(field(l, "a", "Override"), "rx_gain=6 tx_eq_on=1");
	/* 30 s after the set, on the monotonic clock, which the test moves
	 * and which also runs on by itself meanwhile. */
	long lapses = atol(field(l, "a", "OverrideLapses").c_str());
	EXPECT_LE(lapses, 30);
	EXPECT_GE(lapses, 25);
	std::string show = live_cmd("zelk show");
	EXPECT_NE(show.find("override: rx_gain=6 tx_eq_on=1, lapses in "), std::string::npos) << show;
	EXPECT_NE(show.find("    tx_state=idle\n"), std::string::npos) << show;

	/* Each set replaces the override; the keys it leaves at zero are not
	 * named. */
	struct {
		const char *words;
		const char *keys;
	} sets[] = {
		{ "tx_lim=-3 rx_eq=3,0,0,0,0,0,-2 rx_agc=1", "rx_agc=1 rx_eq=3,0,0,0,0,0,-2 tx_lim=-3" },
		{ "", "(no keys)" },
		{ "rx_gain=6 tx_eq_on=1", "rx_gain=6 tx_eq_on=1" },
	};
	for (const auto &c : sets) {
		live_cmd(std::string("zelk eq a set ") + c.words);
		EXPECT_EQ(field(poll(), "a", "Override"), c.keys) << c.words;
	}

	pbxhost_clock_advance_monotonic_ms(20000);
	lapses = atol(field(poll(), "a", "OverrideLapses").c_str());
	EXPECT_LE(lapses, 10);
	EXPECT_GE(lapses, 5);
	pbxhost_clock_advance_monotonic_ms(10001);
	l = poll();
	EXPECT_EQ(field(l, "a", "Override"), "none") << "lapsed";
	EXPECT_EQ(live_cmd("zelk show").find("override:"), std::string::npos);

	live_cmd("zelk settg a 500");
	l = poll_until([](const status_list &s) { return field(s, "a", "TG") == "500"; }, "the temporary group");
	long left = atol(field(l, "a", "TempTGExpires").c_str());
	EXPECT_GT(left, 0);
	EXPECT_LE(left, 60) << "tg_timeout is one minute";
}

/* The page, checked as a scraper reads it; the samples by series. */
exposition_samples scrape(std::map<std::string, std::string> *types = nullptr)
{
	http_answer a;
	EXPECT_TRUE(http_get((uint16_t)pbxhost_http_port(), "/metrics", 10000, &a));
	EXPECT_EQ(a.status, 200) << a.head;
	exposition_samples samples;
	std::map<std::string, std::string> t;
	EXPECT_EQ(exposition_check(a.body, &samples, &t), "") << a.body;
	if (types)
		*types = t;
	return samples;
}

std::string key(const char *name, const char *section, const char *channel)
{
	return std::string(name) + "{section=\"" + section + "\",channel=\"" + channel + "\"}";
}

TEST_F(Status, MetricsPageDuringACall)
{
	begin(LIVE_METRICS);
	pbxhost_chan *a = open("a", "NODEA", 91);
	pbxhost_chan *b = open("b", "NODEB", 91);
	ASSERT_TRUE(a && b);
	impair(b, "+9 +10 +13 v v v v v v");
	pbxhost_indicate(a, AST_CONTROL_RADIO_KEY);

	std::map<std::string, std::string> types;
	exposition_samples first = scrape(&types);
	for (const char *s : series) {
		EXPECT_EQ(types[s], strstr(s, "_total") ? "counter" : "gauge") << s;
		for (pbxhost_chan *c : { a, b }) {
			const char *section = c == a ? "a" : "b";
			EXPECT_EQ(first.count(key(s, section, pbxhost_chan_name(c))), 1u) << s << " of " << section;
		}
	}
	size_t ours = 0;
	for (const auto &kv : first)
		ours += kv.first.compare(0, 14, "asterisk_zelk_") == 0;
	EXPECT_EQ(ours, 2 * (sizeof(series) / sizeof(series[0]))) << "every series once per link, nothing more";
	EXPECT_EQ(first[key("asterisk_zelk_link_up", "a", pbxhost_chan_name(a))], 1);
	EXPECT_EQ(first[key("asterisk_zelk_tx_active", "a", pbxhost_chan_name(a))], 1);
	EXPECT_EQ(first[key("asterisk_zelk_tx_active", "b", pbxhost_chan_name(b))], 0);
	EXPECT_GT(first[key("asterisk_zelk_rx_fec_frames_total", "b", pbxhost_chan_name(b))], 0);
	EXPECT_GT(first[key("asterisk_zelk_rx_concealed_frames_total", "b", pbxhost_chan_name(b))], 0);
	/* b played speech; a sent nothing, keyed as it is. */
	EXPECT_GT(first[key("asterisk_zelk_rx_peak_dbfs", "b", pbxhost_chan_name(b))], -40.0);
	EXPECT_GT(first[key("asterisk_zelk_rx_input_rms_dbfs", "b", pbxhost_chan_name(b))], -60.0);
	EXPECT_EQ(first[key("asterisk_zelk_tx_peak_dbfs", "a", pbxhost_chan_name(a))], -96.0);

	impair(b, "+14 +15 v v +11 v");
	refl_close_client(env.refl, "NODEA");
	exposition_samples second = scrape();
	for (const auto &kv : first) {
		if (types[kv.first.substr(0, kv.first.find('{'))] == "counter" && second.count(kv.first)) {
			EXPECT_GE(second[kv.first], kv.second) << kv.first << " never goes back";
		}
	}
	EXPECT_GT(second[key("asterisk_zelk_rx_frames_total", "b", pbxhost_chan_name(b))],
			first[key("asterisk_zelk_rx_frames_total", "b", pbxhost_chan_name(b))]);
	EXPECT_GT(second[key("asterisk_zelk_rx_late_frames_total", "b", pbxhost_chan_name(b))], 0);

	/* The link comes back on its own after a short wait. */
	std::string up = key("asterisk_zelk_reconnects_total", "a", pbxhost_chan_name(a));
	int64_t until = live_mono_ms() + 20000;
	while (scrape()[up] < 1 && live_mono_ms() < until)
		usleep(50000);
	EXPECT_EQ(scrape()[up], 1) << "one reconnect counted";
}

/* Waits until the page shows link_up of section a's channel c as often as
 * wanted (0: not at all, or no page); false when it did not within 10 s. */
static bool link_series_shown(pbxhost_chan *c, size_t wanted)
{
	std::string series = key("asterisk_zelk_link_up", "a", pbxhost_chan_name(c));
	int64_t until = live_mono_ms() + 10000;
	for (;;) {
		http_answer page;
		size_t shown = 0;
		if (http_get((uint16_t)pbxhost_http_port(), "/metrics", 10000, &page) && page.status == 200)
			for (size_t at = page.body.find(series + " "); at != std::string::npos;
					at = page.body.find(series + " ", at + 1))
				shown++;
		if (shown == wanted)
			return true;
		if (live_mono_ms() > until)
			return false;
		usleep(20000);
	}
}

/* The driver loads whatever the metrics module does, and its metrics are on
 * the page, once, whenever that module runs: declined for want of its file
 * before the driver, loaded after it, unloaded and loaded again under it,
 * started with it at the PBX's start. */
TEST_F(Status, TheMetricsFollowTheMetricsModule)
{
	begin(LIVE_METRICS | LIVE_NO_MODULE);
	std::string conf = std::string(env.dir) + "/prometheus.conf";
	ASSERT_EQ(pbxhost_unload_module("res_prometheus.so", 0), 0);
	ASSERT_EQ(rename(conf.c_str(), (conf + ".off").c_str()), 0);
	EXPECT_EQ(pbxhost_load_module(LIVE_METRICS_MODULE), -1) << "declined without prometheus.conf";

	ASSERT_EQ(pbxhost_load_module("chan_zelk.so"), 0) << "a declined metrics module is no reason to refuse";
	pbxhost_chan *a = open("a", "NODEA", 91);
	ASSERT_TRUE(a);
	EXPECT_TRUE(link_series_shown(a, 0));

	ASSERT_EQ(rename((conf + ".off").c_str(), conf.c_str()), 0);
	ASSERT_EQ(pbxhost_load_module(LIVE_METRICS_MODULE), 0);
	EXPECT_TRUE(link_series_shown(a, 1)) << "registered once the metrics module runs";

	EXPECT_EQ(pbxhost_unload_module("res_prometheus.so", 0), 0) << "the driver holds no use of it";
	EXPECT_TRUE(link_series_shown(a, 0));
	ASSERT_EQ(pbxhost_load_module(LIVE_METRICS_MODULE), 0);
	EXPECT_TRUE(link_series_shown(a, 1)) << "registered again, once, when it comes back";
	EXPECT_FALSE(live_log_has("could not be completely unloaded")) << "the driver kept no hold on its library";

	hangup(a);
	ASSERT_EQ(pbxhost_unload_module("chan_zelk.so", 0), 0);
	ASSERT_EQ(pbxhost_unload_module("res_prometheus.so", 0), 0);

	/* At the PBX's start both libraries are there before either starts,
	 * and the driver, a channel driver, starts first. */
	const char *both[] = { LIVE_METRICS_MODULE, "chan_zelk.so" };
	ASSERT_EQ(pbxhost_load_modules(both, 2), 0);
	a = open("a", "NODEA", 91);
	ASSERT_TRUE(a);
	EXPECT_TRUE(link_series_shown(a, 1)) << "registered once the metrics module has started";
	hangup(a);
	ASSERT_EQ(pbxhost_unload_module("chan_zelk.so", 0), 0);
	http_answer page;
	ASSERT_TRUE(http_get((uint16_t)pbxhost_http_port(), "/metrics", 10000, &page));
	EXPECT_EQ(page.status, 200) << "the page outlives the driver";
	EXPECT_EQ(page.body.find("asterisk_zelk_"), std::string::npos);
}

TEST_F(Status, WithoutTheMetricsModuleTheDriverWorksAsBefore)
{
	begin();
	EXPECT_TRUE(live_log_has("no metrics module running"));
	EXPECT_EQ(pbxhost_http_port(), 0);
	pbxhost_chan *a = open("a", "NODEA", 91);
	ASSERT_TRUE(a);
	EXPECT_EQ(poll().items.size(), 1u);

	hangup(a);
	ASSERT_EQ(pbxhost_unload_module("chan_zelk", 0), 0);
	ami_block r;
	ASSERT_TRUE(ami_action(&mon, "ZelkStatus", {}, &r, 10000));
	EXPECT_EQ(ami_get(&r, "Message").compare(0, 35, "Invalid/unknown command: ZelkStatus"), 0)
			<< "the action goes with the module";
}

/* An override's chains are built without any lock that monitoring or a
 * channel request takes: with a plug-in held while it loads, ZelkStatus,
 * the metrics page and new channels all answer before the set does, and a
 * channel of the section made meanwhile is given the override after. */
TEST_F(Status, MonitoringAndRequestsDoNotWaitForChainsBeingBuilt)
{
	begin(LIVE_METRICS);
	ASSERT_TRUE(open("a", "NODEA", 91));
	setenv("LADSPA_PATH", ZT_DIR_A, 1);
	void *lib = dlopen(ZT_DIR_A "/zt_plugins.so", RTLD_NOW);
	ASSERT_NE(lib, nullptr) << dlerror();
	int *hold = (int *)dlsym(lib, "zt_hold");
	int *holding = (int *)dlsym(lib, "zt_holding");
	int *alive = (int *)dlsym(lib, "zt_alive");
	ASSERT_TRUE(hold && holding && alive);

	__atomic_store_n(hold, 1, __ATOMIC_SEQ_CST);
	std::string applied;
	std::thread setter([&] { applied = live_cmd("zelk eq a set rx_ladspa=zt_gain:1 tx_ladspa=zt_gain:1"); });
	for (int i = 0; i < 2000 && !__atomic_load_n(holding, __ATOMIC_SEQ_CST); i++)
		usleep(5000);
	EXPECT_TRUE(__atomic_load_n(holding, __ATOMIC_SEQ_CST)) << "the set is building its chains";

	std::atomic<bool> answered{ false };
	status_list status;
	http_answer metrics;
	pbxhost_chan *b = NULL, *a2 = NULL;
	std::thread asker([&] {
		status = poll();
		http_get((uint16_t)pbxhost_http_port(), "/metrics", 10000, &metrics);
		b = open("b", "NODEB", 91);
		a2 = open("a", "NODEA", 91);
		answered = true;
	});
	/* Long enough for a loaded machine; a lock held by the set would keep
	 * them waiting until the plug-in is let go, however long. */
	for (int i = 0; i < 2000 && !answered; i++)
		usleep(10000);
	bool before_the_set = answered;
	__atomic_store_n(hold, 0, __ATOMIC_SEQ_CST);
	asker.join();
	setter.join();

	EXPECT_TRUE(before_the_set) << "ZelkStatus, /metrics and a channel request answered while the set built";
	EXPECT_EQ(status.items.size(), 1u);
	EXPECT_EQ(metrics.status, 200);
	EXPECT_TRUE(b && a2) << "the new channels linked";
	EXPECT_EQ(applied, "zelk eq: applied live override for [a]\n");
	/* Each channel of a runs one plug-in per direction: the one made while
	 * the set built too. No frame has taken them, so none was freed. */
	EXPECT_EQ(__atomic_load_n(alive, __ATOMIC_SEQ_CST), 4);
	EXPECT_NE(live_cmd("zelk show").find("rx_ladspa=zt_gain:1"), std::string::npos) << "the override is in force";
	dlclose(lib);
	unsetenv("LADSPA_PATH");
}

/* ZelkEq takes an override only for a link section of zelk.conf, as the
 * console's zelk eq does: words that name none cannot fill the table. */
TEST_F(Status, ZelkEqRefusesWhatIsNoLinkSection)
{
	begin();
	ami_client tune = ami_client();
	tune.fd = -1;
	ASSERT_TRUE(ami_open(&tune, (uint16_t)pbxhost_manager_port(), 5000));
	ASSERT_TRUE(ami_login(&tune, LIVE_TUNE_USER, LIVE_TUNE_SECRET, 5000, "off"));
	ami_block r;
	ASSERT_TRUE(ami_action(&tune, "ZelkEq", {}, &r, 5000));
	std::string token = ami_get(&r, "Token");
	auto set = [&](const std::string &section) {
		ami_block a;
		EXPECT_TRUE(ami_action(&tune, "ZelkEq",
				{ { "Token", token }, { "Section", section }, { "Set", "rx_gain=1" } }, &a, 5000));
		return ami_get(&a, "Response") + ": " + ami_get(&a, "Message");
	};
	const std::string bad_name = "refused: only letters, digits, '-', '_' and '.' name a link";
	EXPECT_EQ(set("general"), "Error: zelk eq: [general] refused: it holds the module's settings, not a link");
	EXPECT_EQ(set("web:alice"), "Error: zelk eq: section name 'web:alice' " + bad_name);
	EXPECT_EQ(set("x\"y"), "Error: zelk eq: section name 'x\"y' " + bad_name);
	for (int i = 0; i < 40; i++) {
		std::string name = "nosuch" + std::to_string(i);
		ASSERT_EQ(set(name), "Error: zelk eq: [" + name + "] refused: zelk.conf has no such section");
	}
	EXPECT_EQ(set("b"), "Success: zelk eq: applied live override for [b]")
			<< "a real section after 40 unknown ones";
	ami_close(&tune);
}

} // namespace

namespace {

std::string command(const char *line)
{
	char *out = pbxhost_command(line);
	std::string s = out ? out : "";
	free(out);
	return s;
}

/* Every action and command shows its help where the PBX shows help, and a
 * clean load warns of nothing. */
TEST_F(Status, ActionsAndCommandsDocumentThemselves)
{
	begin();
	EXPECT_FALSE(live_log_has("WARNING")) << "a clean load";
	const char *actions[][2] = { { "ZelkStatus", "reporting,all" }, { "ZelkEq", "config,all" },
		{ "ZelkLadspaList", "reporting,all" } };
	for (const auto &action : actions) {
		std::string help = command((std::string("manager show command ") + action[0]).c_str());
		std::string head = std::string("Action: ") + action[0] + "\nSynopsis: ";
		EXPECT_EQ(help.compare(0, head.size(), head), 0) << help;
		EXPECT_NE(help.find(std::string("\nPrivilege: ") + action[1] + "\nDescription: "), std::string::npos)
				<< help;
		EXPECT_EQ(help.find("Not available"), std::string::npos) << help;
	}
	std::string list = command("core show help zelk");
	for (const char *cmd : { "zelk show", "zelk ladspa list", "zelk settg", "zelk revert", "zelk down", "zelk up",
			     "zelk eq" }) {
		EXPECT_NE(list.find(cmd), std::string::npos) << cmd << " in\n" << list;
		std::string usage = command((std::string("core show help ") + cmd).c_str());
		EXPECT_TRUE(usage.compare(0, strlen(cmd), cmd) == 0 || usage.compare(7, strlen(cmd), cmd) == 0)
				<< "the usage of " << cmd << ", not a list: " << usage;
	}
}

} // namespace
