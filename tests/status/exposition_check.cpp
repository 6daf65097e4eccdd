/* The text-format checker. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <sstream>

#include "exposition_check.h"

static bool name_char(char c, bool first)
{
	// The casts keep bytes above 127 from reaching the ctype functions as negative values, which
	// is undefined. A digit is allowed only after the first character: "a1" passes, "1a" does not.
	return isalpha((unsigned char)c) || c == '_' || c == ':' || (!first && isdigit((unsigned char)c));
}

/* Reads a metric name at pos; "" when there is none. */
static std::string read_name(const std::string &line, size_t *pos)
{
	size_t start = *pos;
	while (*pos < line.size() && name_char(line[*pos], *pos == start))
		(*pos)++;
	return line.substr(start, *pos - start);
}

static bool read_value(const std::string &text, double *out)
{
	// These spellings are accepted as they stand and stored as 0; finite numbers go through
	// strtod.
	if (text == "+Inf" || text == "-Inf" || text == "NaN") {
		*out = 0;
		return true;
	}
	char *end;
	*out = strtod(text.c_str(), &end);
	// strtod stops at the first character it cannot use, so "12x" leaves end at the x and fails.
	// Empty text would also leave end at a terminator, hence the separate test.
	return !text.empty() && *end == '\0';
}

/* The family a sample name belongs to (a counter's "_total" is its own). */
static std::string family_of(const std::string &name, const std::map<std::string, std::string> &types)
{
	// A name with its own TYPE wins over stripping. Otherwise "rpc_count" belongs to "rpc" if that
	// has a TYPE, and a name without a match comes back unchanged, for the caller to reject.
	if (types.count(name))
		return name;
	for (const char *suffix : { "_total", "_sum", "_count", "_bucket", "_created" }) {
		std::string s = suffix;
		if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0 &&
				types.count(name.substr(0, name.size() - s.size())))
			return name.substr(0, name.size() - s.size());
	}
	return name;
}

// Stops at the first fault, leaving in both maps what was read before it. Both must be non-null
// and start empty, since an entry already there counts as seen on this page.
std::string exposition_check(
		const std::string &text, exposition_samples *samples, std::map<std::string, std::string> *types)
{
	// current is the family whose samples are being read; closed holds those whose run has ended.
	std::set<std::string> helps, closed;
	std::string current;
	if (!text.empty() && text.back() != '\n')
		return "the page does not end with a line feed";
	std::istringstream in(text);
	std::string line;
	int number = 0;
	while (std::getline(in, line)) {
		number++;
		std::string where = " (line " + std::to_string(number) + ": " + line + ")";
		if (line.empty())
			continue;
		if (line[0] == '#') {
			std::istringstream words(line.substr(1));
			std::string kind, name;
			words >> kind >> name;
			if (kind != "HELP" && kind != "TYPE")
				continue;
			size_t p = 0;
			// The whole word has to be a name: of "a-b" only "a" is read, so the two differ.
			if (read_name(name, &p) != name || name.empty())
				return "bad metric name" + where;
			if (kind == "HELP" && !helps.insert(name).second)
				return "second HELP" + where;
			if (kind == "TYPE") {
				std::string type;
				words >> type;
				if (type != "counter" && type != "gauge" && type != "histogram" && type != "summary" &&
						type != "untyped")
					return "unknown type" + where;
				if (types->count(name))
					return "second TYPE" + where;
				if (closed.count(name) || name == current)
					return "TYPE after the family's samples" + where;
				(*types)[name] = type;
			}
			continue;
		}
		size_t p = 0;
		std::string name = read_name(line, &p);
		if (name.empty())
			return "no metric name" + where;
		std::string series = name;
		if (p < line.size() && line[p] == '{') {
			series += '{';
			p++;
			bool first = true;
			while (p < line.size() && line[p] != '}') {
				size_t l = p;
				std::string label = read_name(line, &l);
				if (label.empty() || l >= line.size() || line[l] != '=' || l + 1 >= line.size() ||
						line[l + 1] != '"')
					return "bad label" + where;
				// Past the equals sign and the opening quote, to the first character of the value.
				p = l + 2;
				std::string value;
				while (p < line.size() && line[p] != '"') {
					// An escape is consumed as a pair, so an escaped quote does not end the value.
					if (line[p] == '\\') {
						if (p + 1 >= line.size() || !strchr("\\\"n", line[p + 1]))
							return "bad escape" + where;
						value += line[p + 1];
						p += 2;
						continue;
					}
					value += line[p++];
				}
				if (p >= line.size())
					return "unterminated label value" + where;
				p++;
				// The key is rebuilt rather than copied from the line, so {a="1",} and {a="1"}
				// give the same series and the second is caught as a duplicate.
				series += (first ? "" : ",") + label + "=\"" + value + "\"";
				first = false;
				if (p < line.size() && line[p] == ',')
					p++;
			}
			if (p >= line.size())
				return "unterminated labels" + where;
			p++;
			series += '}';
		}
		if (p >= line.size() || line[p] != ' ')
			return "no value" + where;
		std::istringstream rest(line.substr(p + 1));
		std::string value_text, stamp, extra;
		// One word after the value is taken as a timestamp and not used; a second one makes the
		// line invalid.
		rest >> value_text >> stamp >> extra;
		double value;
		if (!read_value(value_text, &value) || !extra.empty())
			return "bad value" + where;
		std::string family = family_of(name, *types);
		if (!types->count(family))
			return "sample before its TYPE" + where;
		// A change of family closes the previous one for good: samples of x, then y, then x again
		// fail at the third, because x was closed when y began.
		if (family != current) {
			if (closed.count(family))
				return "family's samples not together" + where;
			if (!current.empty())
				closed.insert(current);
			current = family;
		}
		// emplace does not overwrite, so a false second means that this name with these labels was
		// already on the page.
		if (!samples->emplace(series, value).second)
			return "series twice" + where;
	}
	return "";
}
