/* The text form of an impairment, as the program's --impair option takes
 * it: comma-separated key=value pairs. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "reflector.h"

namespace {

// Turns text such as loss=0.1,jitter-ms=100 into a refl_impairment. The parser splits it at commas
// and finds each key in a table, which gives the kind of value and the offset of its field; store
// checks the range and writes the field. A field's C type must fit its kind: double for
// PROBABILITY, unsigned for SEED, int for the rest.
enum kind { PROBABILITY, MS, PPM, BITRATE, SEED };

struct key {
	const char *name;
	kind type;
	size_t offset;
};

const key keys[] = {
	{ "loss", PROBABILITY, offsetof(refl_impairment, loss) },
	{ "burst-enter", PROBABILITY, offsetof(refl_impairment, burst_enter) },
	{ "burst-leave", PROBABILITY, offsetof(refl_impairment, burst_leave) },
	{ "burst-loss", PROBABILITY, offsetof(refl_impairment, burst_loss) },
	{ "delay-ms", MS, offsetof(refl_impairment, delay_ms) },
	{ "jitter-ms", MS, offsetof(refl_impairment, jitter_ms) },
	{ "tail-ms", MS, offsetof(refl_impairment, jitter_tail_ms) },
	{ "reorder", PROBABILITY, offsetof(refl_impairment, reorder) },
	{ "ppm", PPM, offsetof(refl_impairment, clock_ppm) },
	{ "bitrate", BITRATE, offsetof(refl_impairment, bitrate) },
	{ "seed", SEED, offsetof(refl_impairment, seed) },
};

/* 0 when value fits the key's kind and was stored. */
int store(const key &k, const char *value, refl_impairment *imp)
{
	char *end;
	char *field = (char *)imp + k.offset;
	if (k.type == PROBABILITY) {
		double v = strtod(value, &end);
		// Written as a negated range so that "nan", which strtod accepts, is refused.
		if (*value == '\0' || *end != '\0' || !(v >= 0.0 && v <= 1.0))
			return -1;
		memcpy(field, &v, sizeof v);
		return 0;
	}
	// Indexed by kind, so the columns follow the order of the enum; the first is a filler, as
	// PROBABILITY has returned above.
	static const long lo[] = { 0, 0, -100000, 6000, 0 }, hi[] = { 0, 10000, 100000, 64000, 2147483647 };
	long v = strtol(value, &end, 10);
	if (*value == '\0' || *end != '\0' || v < lo[k.type] || v > hi[k.type])
		return -1;
	if (k.type == SEED) {
		unsigned u = (unsigned)v;
		memcpy(field, &u, sizeof u);
	} else {
		int i = (int)v;
		memcpy(field, &i, sizeof i);
	}
	return 0;
}

} // namespace

// Keys not given are 0, and the last of a repeated key wins. On failure *out is left untouched.
int refl_impairment_parse(const char *text, refl_impairment *out, char *err, size_t err_capacity)
{
	refl_impairment imp;
	memset(&imp, 0, sizeof imp);
	std::string rest = text;
	size_t at = 0;
	// The <= lets an empty last pair through to be refused: in "loss=0.1," the next start is 9,
	// the size itself.
	while (at <= rest.size()) {
		size_t comma = rest.find(',', at);
		std::string pair = rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
		size_t eq = pair.find('=');
		const key *k = NULL;
		for (const key &candidate : keys)
			if (eq != std::string::npos && pair.compare(0, eq, candidate.name) == 0 &&
					strlen(candidate.name) == eq)
				k = &candidate;
		// For loss=0.1, eq is 4 and the value starts at 5. Without a '=' k stays NULL, so eq is
		// not used.
		if (!k || store(*k, pair.c_str() + eq + 1, &imp) < 0) {
			snprintf(err, err_capacity,
					"bad impairment '%s': want key=value pairs of loss, burst-enter, burst-leave, "
					"burst-loss, reorder (0..1), delay-ms, jitter-ms, tail-ms (0..10000), ppm "
					"(-100000..100000), bitrate (6000..64000), seed",
					pair.c_str());
			return -1;
		}
		if (comma == std::string::npos)
			break;
		at = comma + 1;
	}
	*out = imp;
	return 0;
}
