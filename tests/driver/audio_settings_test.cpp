/* The one table of audio keys as its three users read it: zelk.conf, the
 * tokens of "zelk eq ... set" and the mixer's reading of zelk.conf. Each
 * case is one rx_ key and value, put through all three, which must agree
 * on the setting or on refusing the value. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "audio_settings.h"
#include "core/config.h"
#include "mixer.h"
#include "chain/override.h"
#include "pbxhost.h"

namespace {

struct key_case {
	const char *key; /* without the rx_ prefix */
	const char *value;
	/* The setting as the driver stores it (the ceiling linear); NAN: the
	 * value is refused and the setting keeps its default. */
	float expect;
	const char *why; /* with NAN: why it is refused, as the answer and the log say */
};

/* What a user made of one case: the setting in the driver's units, and
 * the reason it gave for refusing the value ("" when it took it). */
struct reading {
	float value;
	std::string refused_said;
};

/* The reason a text gives after "<marker>", up to end; "" without it. */
std::string reason_after(const char *text, const std::string &marker, char end)
{
	const char *at = strstr(text, marker.c_str());
	if (!at)
		return "";
	at += marker.size();
	const char *stop = strchr(at, end);
	return std::string(at, stop ? (size_t)(stop - at) : strlen(at));
}

float field_of(const zelk_audio_cfg *c, zelk_audio_field f)
{
	switch (f) {
	case ZELK_AUDIO_GAIN:
		return c->gain;
	case ZELK_AUDIO_AGC:
		return (float)c->agc;
	case ZELK_AUDIO_AGC_TARGET:
		return c->agc_target;
	case ZELK_AUDIO_LIM_CEIL:
		return c->lim_ceil;
	case ZELK_AUDIO_EQ_ON:
		return (float)c->eq_on;
	case ZELK_AUDIO_EQ:
		return c->eq[1];
	case ZELK_AUDIO_LADSPA:
		return (float)c->ladspa_count;
	}
	return NAN;
}

class AudioKeys : public ::testing::Test {
      protected:
	char dir[64];
	std::string conf;

	void SetUp() override
	{
		snprintf(dir, sizeof(dir), "/tmp/zelk-keys-XXXXXX");
		ASSERT_NE(mkdtemp(dir), nullptr);
		conf = std::string(dir) + "/zelk.conf";
		struct pbxhost_dirs dirs = { dir, dir, dir, NULL };
		ASSERT_EQ(pbxhost_start(&dirs), 0);
	}

	void TearDown() override
	{
		pbxhost_stop();
		unlink(conf.c_str());
		unlink((std::string(dir) + "/messages").c_str());
		rmdir(dir);
	}

	void write_section(const key_case &c)
	{
		FILE *f = fopen(conf.c_str(), "w");
		ASSERT_NE(f, nullptr);
		fprintf(f, "[net1]\nhost = refl.example\nlogin = node1\ntg = 7\nrx_%s = %s\n", c.key, c.value);
		fclose(f);
	}

	reading from_file(const key_case &c, zelk_audio_field f)
	{
		write_section(c);
		pbxhost_log_clear();
		zelk_settings *s = (zelk_settings *)calloc(1, sizeof(zelk_settings));
		int cause = 0;
		EXPECT_EQ(zelk_load_section(s, "net1", &cause), 0);
		reading r = { field_of(&s->rx_cfg, f), "" };
		free(s);
		char *log = pbxhost_log_text();
		/* The log shows a long value cut; the key is whole. */
		std::string line = reason_after(log, std::string("rx_") + c.key + " = '", '\n');
		size_t at = line.find("' ignored: ");
		r.refused_said = at == std::string::npos ? "" : line.substr(at + strlen("' ignored: "));
		free(log);
		return r;
	}

	reading from_command(const key_case &c, zelk_audio_field f)
	{
		std::string token = std::string("rx_") + c.key + "=" + c.value;
		/* A setting of the other direction is taken beside it, so that the
		 * override is set whether or not the token is refused. */
		const char *argv[] = { "zelk", "eq", "net1", "set", token.c_str(), "tx_eq_on=0", NULL };
		FILE *out = tmpfile();
		struct ast_cli_entry entry = {};
		struct ast_cli_args args = { fileno(out), 6, argv, "", "", 0, 0 };
		EXPECT_EQ(zelk_cli_eq(&entry, 0, &args), CLI_SUCCESS);
		char text[512] = "";
		rewind(out);
		size_t n = fread(text, 1, sizeof(text) - 1, out);
		text[n] = '\0';
		fclose(out);

		zelk_audio_cfg rx, tx;
		EXPECT_EQ(zelk_override_get("net1", &rx, &tx), 1);
		return { field_of(&rx, f), reason_after(text, "zelk eq: ignored '" + token + "' (", ')') };
	}

	/* The mixer holds the ceiling in dB; it is turned back for comparison. */
	reading from_mixer(const key_case &c, zelk_audio_field f)
	{
		write_section(c);
		struct mix_settings rx, tx;
		mix_settings_default(&rx);
		mix_settings_default(&tx);
		mix_read_settings(conf.c_str(), "net1", &rx, &tx);
		switch (f) {
		case ZELK_AUDIO_GAIN:
			return { rx.gain, "" };
		case ZELK_AUDIO_AGC:
			return { (float)rx.agc, "" };
		case ZELK_AUDIO_AGC_TARGET:
			return { rx.agc_target, "" };
		case ZELK_AUDIO_LIM_CEIL:
			return { rx.lim_ceil_db, "" };
		case ZELK_AUDIO_EQ_ON:
			return { (float)rx.eq_on, "" };
		case ZELK_AUDIO_EQ:
			return { rx.eq[1], "" };
		case ZELK_AUDIO_LADSPA:
			break;
		}
		return { NAN, "" };
	}
};

const char NOT_NUMBER[] = "not a decimal number";
const char GAIN_RANGE[] = "out of range -30 to 30 dB";

/* The ranges are the mixer's: gain -30 to 30 dB, bands -12 to 12 dB, AGC
 * target 1000 to 20000, ceiling -30 to 0 dB. */
const key_case cases[] = {
	{ "gain", "6", 6.0f, NULL },
	{ "gain", " -2.5 ", -2.5f, NULL },
	{ "gain", "+.5e1", 5.0f, NULL },
	{ "gain", "30", 30.0f, NULL },
	{ "gain", "-30", -30.0f, NULL },
	{ "gain", "30.01", NAN, GAIN_RANGE },
	{ "gain", "-500", NAN, GAIN_RANGE },
	{ "gain", "1e39", NAN, GAIN_RANGE },
	{ "gain", "-2.5dB", NAN, NOT_NUMBER },
	{ "gain", "12abc", NAN, NOT_NUMBER },
	{ "gain", "0x1p10", NAN, NOT_NUMBER },
	{ "gain", "", NAN, NOT_NUMBER },
	{ "gain", "--1", NAN, NOT_NUMBER },
	{ "gain", ".", NAN, NOT_NUMBER },
	{ "gain", "1e", NAN, NOT_NUMBER },
	{ "gain", "loud", NAN, NOT_NUMBER },
	{ "gain", "inf", NAN, NOT_NUMBER },
	{ "gain", "nan", NAN, NOT_NUMBER },
	{ "gain", "-infinity", NAN, NOT_NUMBER },
	{ "agc", "yes", 1.0f, NULL },
	{ "agc", "On", 1.0f, NULL },
	{ "agc", "1", 1.0f, NULL },
	{ "agc", "2", 1.0f, NULL },
	{ "agc", "0", 0.0f, NULL },
	{ "agc", "off", 0.0f, NULL },
	{ "agc", "maybe", NAN, "not yes, no, on, off or a whole number" },
	{ "agc", "1x", NAN, "not yes, no, on, off or a whole number" },
	{ "agc_target", "12000", 12000.0f, NULL },
	{ "agc_target", "999", NAN, "out of range 1000 to 20000" },
	{ "agc_target", "20001", NAN, "out of range 1000 to 20000" },
	{ "agc_target", "NaN", NAN, NOT_NUMBER },
	{ "lim_ceil_db", "-1", 29204.0f, NULL },
	{ "lim_ceil_db", "3", NAN, "out of range -30 to 0 dB" },
	{ "lim", "0", 32767.0f, NULL },
	{ "lim", "-1", 29204.0f, NULL },
	{ "lim", "-31", NAN, "out of range -30 to 0 dB" },
	{ "lim", "inf", NAN, NOT_NUMBER },
	{ "lim_ceil", "16384", 16384.0f, NULL },
	{ "lim_ceil", "40000", NAN, "out of range 1036.18 to 32767" },
	{ "lim_ceil", "1e40", NAN, "out of range 1036.18 to 32767" },
	{ "eq_on", "true", 1.0f, NULL },
	{ "eq_on", "no", 0.0f, NULL },
	{ "eq", "1,,2", 2.0f, NULL },
	{ "eq", "1 2\t3", 2.0f, NULL },
	{ "eq", "0,12,-12", 12.0f, NULL },
	{ "eq", "0,99", NAN, "out of range -12 to 12 dB" },
	{ "eq", "1,nan,2", NAN, NOT_NUMBER },
	{ "eq", "1,2x", NAN, NOT_NUMBER },
	{ "eq", "1,2,3,4,5,6,7,8", NAN, "more than 7 bands" },
};

TEST_F(AudioKeys, EveryUserReadsAKeyAlikeAndRefusesTheSameValues)
{
	for (const key_case &c : cases) {
		const zelk_audio_setting *k = zelk_audio_setting_find(c.key);
		ASSERT_NE(k, nullptr) << c.key;
		std::string what = std::string("rx_") + c.key + "=" + c.value;
		bool refused = isnan(c.expect);

		reading file = from_file(c, k->field);
		reading command = from_command(c, k->field);
		reading mixer = from_mixer(c, k->field);

		/* Refused, each keeps its own default: 0 in the file and in an
		 * override, the mixer's starting values in the mixer. */
		struct mix_settings start;
		mix_settings_default(&start);
		float mixer_default = k->field == ZELK_AUDIO_AGC_TARGET ? start.agc_target
				: k->field == ZELK_AUDIO_LIM_CEIL       ? start.lim_ceil_db
									: 0.0f;
		float expect = refused ? 0.0f : c.expect;
		float mixer_expect = refused                      ? mixer_default
				: k->field == ZELK_AUDIO_LIM_CEIL ? zelk_audio_ceiling_to_db(c.expect)
								  : c.expect;
		float tolerance = k->field == ZELK_AUDIO_LIM_CEIL ? 0.5f : 0.0f;

		EXPECT_NEAR(file.value, expect, tolerance) << what << " in zelk.conf";
		EXPECT_NEAR(command.value, expect, tolerance) << what << " in zelk eq";
		EXPECT_NEAR(mixer.value, mixer_expect, tolerance ? 0.01f : 0.0f) << what << " in the mixer";
		std::string why = refused ? c.why : "";
		EXPECT_EQ(file.refused_said, why) << what << ": the log names a refused key and why, and only that";
		EXPECT_EQ(command.refused_said, why)
				<< what << ": zelk eq names a refused token and why, and only that";
	}
}

/* Of a file's spellings of the ceiling the dB forms win, whatever the
 * order; a refused value leaves the rest of the section as it was. */
TEST_F(AudioKeys, FileCeilingSpellingsAndRefusalsLeaveTheRest)
{
	FILE *f = fopen(conf.c_str(), "w");
	ASSERT_NE(f, nullptr);
	fputs("[net1]\nhost = h\nlogin = n\ntg = 7\nrx_lim_ceil = 1000\nrx_lim = -6\n"
	      "tx_lim = 0\ntx_lim_ceil_db = -1\ntx_gain = inf\ntx_agc = yes\nrx_ladspa = amp:2\n",
			f);
	fclose(f);
	zelk_settings *s = (zelk_settings *)calloc(1, sizeof(zelk_settings));
	int cause = 0;
	ASSERT_EQ(zelk_load_section(s, "net1", &cause), 0);
	EXPECT_NEAR(s->rx_cfg.lim_ceil, 16422.0f, 1.0f) << "rx_lim wins over the linear spelling";
	EXPECT_NEAR(s->tx_cfg.lim_ceil, 29204.0f, 1.0f) << "rx_lim_ceil_db wins over rx_lim";
	EXPECT_EQ(s->tx_cfg.gain, 0.0f) << "a refused gain keeps its default";
	EXPECT_EQ(s->tx_cfg.agc, 1) << "the keys after a refused one still count";
	EXPECT_EQ(s->rx_cfg.ladspa_count, 1);
	free(s);
}

/* A chain the chain cannot hold, whole, is refused as whole: its ninth
 * plug-in, a seventeenth control or a control that is no finite number is
 * named, never dropped or made 0. The mixer does not edit chains. */
TEST_F(AudioKeys, ChainsThatDoNotFitAreRefusedWhole)
{
	const char *too_many = "more than 8 plug-ins or 16 controls to one";
	const char *bad = "a control value that is not a finite decimal number";
	struct {
		std::string chain;
		float count; /* NAN: refused */
		const char *why;
	} chains[] = {
		{ "amp:2 | !delay:0.25,1", 2.0f, NULL },
		{ "p|p|p|p|p|p|p|p", 8.0f, NULL },
		{ "p|p|p|p|p|p|p|p|p", NAN, too_many },
		{ "x:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", NAN, too_many },
		{ "amp:1e308", NAN, bad },
		{ "amp:nan", NAN, bad },
		{ "amp:0x10", NAN, bad },
		{ "amp:1.5dB", NAN, bad },
	};
	for (const auto &c : chains) {
		key_case k = { "ladspa", c.chain.c_str(), c.count, c.why };
		reading file = from_file(k, ZELK_AUDIO_LADSPA);
		bool refused = isnan(c.count);
		EXPECT_EQ(file.value, refused ? 0.0f : c.count) << c.chain;
		EXPECT_EQ(file.refused_said, refused ? c.why : "") << c.chain;
		/* A chain taken would be built, and these plug-ins are not installed. */
		if (refused) {
			reading command = from_command(k, ZELK_AUDIO_LADSPA);
			EXPECT_EQ(command.value, 0.0f) << c.chain;
			EXPECT_EQ(command.refused_said, c.why) << c.chain;
		}
	}
}

/* The file is read at every channel request: a refusal is logged the first
 * time, and again once the value changes. */
TEST_F(AudioKeys, FileRefusalsAreLoggedOncePerValue)
{
	struct {
		const char *value;
		int lines; /* logged by then */
	} reads[] = { { "12abc", 1 }, { "12abc", 1 }, { "13abc", 2 }, { "6", 2 }, { "12abc", 2 } };
	pbxhost_log_clear();
	for (const auto &r : reads) {
		write_section({ "gain", r.value, 0.0f, NULL });
		zelk_settings *s = (zelk_settings *)calloc(1, sizeof(zelk_settings));
		int cause = 0;
		EXPECT_EQ(zelk_load_section(s, "net1", &cause), 0);
		free(s);
		char *log = pbxhost_log_text();
		int lines = 0;
		for (const char *at = log; (at = strstr(at, "rx_gain = '")); at++)
			lines++;
		free(log);
		EXPECT_EQ(lines, r.lines) << "after reading rx_gain = " << r.value;
	}
}

} // namespace
