/* A checker of the Prometheus text format, as a scraper reads a metrics
 * page: every line a HELP, TYPE or comment line or a sample, names and
 * labels well formed, one HELP and one TYPE per family before its samples,
 * each family's samples together and no series twice. */
#ifndef EXPOSITION_CHECK_H
#define EXPOSITION_CHECK_H

#include <map>
#include <string>

/* One sample: the series name and its labels, as "name{a=\"x\",b=\"y\"}"
 * with the labels in the order given. */
typedef std::map<std::string, double> exposition_samples;

/* "" when text is a valid page, with its samples in *samples and each
 * family's TYPE in *types; else what is wrong, with the line. */
std::string exposition_check(
		const std::string &text, exposition_samples *samples, std::map<std::string, std::string> *types);

#endif
