/* A stand-in host running inside the test process, in fresh temporary
 * directories, with the test module's directory as its module directory. */
#ifndef PBX_TEST_HOST_FIXTURE_H
#define PBX_TEST_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

#include "pbxhost.h"

/* A temporary directory tree, removed with everything in it. */
struct temp_dir {
	std::string path;
	temp_dir()
	{
		char tmpl[] = "/tmp/pbxtest.XXXXXX";
		path = mkdtemp(tmpl) ? tmpl : "";
	}
	~temp_dir()
	{
		if (!path.empty())
			system(("rm -rf '" + path + "'").c_str());
	}
	std::string sub(const char *name) const
	{
		std::string p = path + "/" + name;
		mkdir(p.c_str(), 0700);
		return p;
	}
	void write(const std::string &rel, const std::string &text) const
	{
		FILE *f = fopen((path + "/" + rel).c_str(), "w");
		ASSERT_NE(f, nullptr) << rel;
		fputs(text.c_str(), f);
		fclose(f);
	}
};

/* Output of one command, as "asterisk -rx" would print it. */
static inline std::string run(const char *line)
{
	char *out = pbxhost_command(line);
	std::string s = out ? out : "";
	free(out);
	return s;
}

static inline std::string log_text()
{
	char *out = pbxhost_log_text();
	std::string s = out ? out : "";
	free(out);
	return s;
}

class HostTest : public ::testing::Test {
      protected:
	temp_dir dir;
	std::string etc, log;

	void SetUp() override
	{
		etc = dir.sub("etc");
		log = dir.sub("log");
		struct pbxhost_dirs dirs = { etc.c_str(), PBX_TEST_MODULE_DIR, log.c_str(), NULL };
		ASSERT_EQ(pbxhost_start(&dirs), 0);
	}

	void TearDown() override
	{
		pbxhost_stop();
	}

	void write_conf(const char *name, const std::string &text)
	{
		dir.write(std::string("etc/") + name, text);
	}
};

#endif
