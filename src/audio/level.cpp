/* One pass over the samples: the peak is the largest magnitude (-32768
 * counts as 32768, so a full negative swing reads above full scale), the
 * energy the exact integer sum of squares, so that sums over many frames
 * lose nothing. */
#include <math.h>

#include "level.h"

void zelk_level_measure(const int16_t *samples, int n, zelk_level_frame *out)
{
	uint32_t peak = 0;
	uint64_t sum = 0;

	for (int i = 0; i < n; i++) {
		int32_t s = samples[i];
		uint32_t m = (uint32_t)(s < 0 ? -s : s);
		peak = m > peak ? m : peak;
		sum += (uint64_t)((int64_t)s * s);
	}
	out->peak = peak;
	out->sum_squares = sum;
}

double zelk_level_db(double amplitude)
{
	/* Written so that NaN fails the test too. */
	static const double floor_amplitude = 32767.0 * 1.5848931924611136e-05; /* 10^(-96/20) */

	if (!(amplitude > floor_amplitude))
		return ZELK_LEVEL_FLOOR_DB;
	return 20.0 * log10(amplitude / 32767.0);
}

double zelk_level_db_of_mean_square(double mean_square)
{
	return zelk_level_db(mean_square > 0 ? sqrt(mean_square) : 0.0);
}
