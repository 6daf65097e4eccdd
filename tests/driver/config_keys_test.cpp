/* The keys of zelk.conf: those the reader asks the host for, those the
 * commented sample holds and those the reference documents must be one set,
 * for [general], for a link section and for a web page account alike. The reader's questions are
 * caught on their way to the host's configuration reader. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/config.h"
#include "operator/web_accounts.h"
#include "pbxhost.h"

namespace {

typedef std::set<std::string> key_set;

/* What the reader asked for, by section ("general" or the link's). */
std::map<std::string, key_set> asked;

} // namespace

extern "C" const char *__real_ast_variable_retrieve(
		struct ast_config *config, const char *category, const char *variable);

extern "C" const char *__wrap_ast_variable_retrieve(
		struct ast_config *config, const char *category, const char *variable)
{
	asked[category ? category : ""].insert(variable);
	return __real_ast_variable_retrieve(config, category, variable);
}

namespace {

/* Keys [general], a link section and a web page account may hold. */
struct conf_keys {
	key_set general;
	key_set link;
	key_set web;
};

std::string read_file(const char *path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

/* Every key the reader asks for while it loads a section that holds only
 * the required keys, so that no key's presence spares it another. */
conf_keys reader_keys()
{
	char dir[] = "/tmp/zelk-keys-XXXXXX";
	EXPECT_NE(mkdtemp(dir), nullptr);
	std::string conf = std::string(dir) + "/zelk.conf";
	std::ofstream(conf) << "[net1]\nhost = refl.example\nlogin = node1\ntg = 7\n\n[web:probe]\nsecret = s\n";
	struct pbxhost_dirs dirs = { dir, dir, dir, NULL };
	EXPECT_EQ(pbxhost_start(&dirs), 0);

	asked.clear();
	zelk_settings *s = (zelk_settings *)calloc(1, sizeof(zelk_settings));
	int cause = 0;
	EXPECT_EQ(zelk_load_section(s, "net1", &cause), 0);
	free(s);
	EXPECT_EQ(zelk_web_account_check("probe", "s"), ZELK_WEB_ANYONE) << "no role, no login";

	pbxhost_stop();
	unlink(conf.c_str());
	unlink((std::string(dir) + "/messages").c_str());
	rmdir(dir);
	return { asked["general"], asked["net1"], asked["web:probe"] };
}

/* The sample's keys, commented out (";key = ...") or set ("key = ..."), in
 * its [general] section, its link section and its account, whose header
 * is commented out too. */
conf_keys sample_keys()
{
	std::istringstream text(read_file(ZELK_SAMPLE_CONF));
	std::regex section("^\\[([a-z0-9_]+)\\]");
	std::regex account("^;?\\[web:[a-z0-9_.-]+\\]");
	std::regex key("^;?([a-z][a-z0-9_]*) *=");
	conf_keys keys;
	key_set *into = NULL;
	std::smatch m;
	for (std::string line; std::getline(text, line);) {
		if (std::regex_search(line, m, account))
			into = &keys.web;
		else if (std::regex_search(line, m, section))
			into = m[1] == "general" ? &keys.general : &keys.link;
		else if (into && std::regex_search(line, m, key))
			into->insert(m[1]);
	}
	return keys;
}

/* The reference's keys: the first column of its key tables. The audio
 * table names each key in its rx_ form, which stands for the tx_ form too. */
conf_keys reference_keys()
{
	std::istringstream text(read_file(ZELK_CONF_REFERENCE));
	std::regex heading("^## (.*)");
	std::regex row("^\\| `([a-z][a-z0-9_]*)` \\|");
	conf_keys keys;
	std::string under;
	std::smatch m;
	for (std::string line; std::getline(text, line);) {
		if (std::regex_search(line, m, heading)) {
			under = m[1];
		} else if (std::regex_search(line, m, row)) {
			std::string k = m[1];
			if (under == "General settings") {
				keys.general.insert(k);
			} else if (under == "Web page accounts") {
				keys.web.insert(k);
			} else {
				keys.link.insert(k);
				if (under == "Audio keys" && k.compare(0, 3, "rx_") == 0)
					keys.link.insert("tx_" + k.substr(3));
			}
		}
	}
	return keys;
}

std::string listed(const key_set &keys)
{
	std::string out;
	for (const std::string &k : keys)
		out += " " + k;
	return out.empty() ? " (none)" : out;
}

/* Keys in one set and not in the other, both ways, as a message. */
std::string difference(const char *a_name, const key_set &a, const char *b_name, const key_set &b)
{
	key_set only_a, only_b;
	for (const std::string &k : a)
		if (!b.count(k))
			only_a.insert(k);
	for (const std::string &k : b)
		if (!a.count(k))
			only_b.insert(k);
	return std::string("only in ") + a_name + ":" + listed(only_a) + "; only in " + b_name + ":" + listed(only_b);
}

TEST(ConfigKeys, ReaderSampleAndReferenceNameTheSameKeys)
{
	conf_keys reader = reader_keys();
	conf_keys sample = sample_keys();
	conf_keys reference = reference_keys();

	ASSERT_FALSE(reader.general.empty() || reader.link.empty() || reader.web.empty())
			<< "the reader was seen asking";
	EXPECT_EQ(reader.general, sample.general) << difference("reader", reader.general, "sample", sample.general);
	EXPECT_EQ(reader.general, reference.general)
			<< difference("reader", reader.general, "reference", reference.general);
	EXPECT_EQ(reader.link, sample.link) << difference("reader", reader.link, "sample", sample.link);
	EXPECT_EQ(reader.link, reference.link) << difference("reader", reader.link, "reference", reference.link);
	EXPECT_EQ(reader.web, sample.web) << difference("reader", reader.web, "sample", sample.web);
	EXPECT_EQ(reader.web, reference.web) << difference("reader", reader.web, "reference", reference.web);
}

} // namespace
