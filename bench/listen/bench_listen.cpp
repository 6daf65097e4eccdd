// What a listener hears over long runs of talk spurts through each
// impairment of the simulated network: blast frames (louder than twice the
// loudest sent), clicks, surges and dropouts, the skips and stretches the
// buffer made, the concealed share, and the correlation as a ratio to the
// clean network of the same run. Usage: bench_listen [minutes] [seed]
// (5 and 1 by default).
#include <stdio.h>
#include <stdlib.h>

#include "talk_network.h"

int main(int argc, char **argv)
{
	double minutes = argc > 1 ? atof(argv[1]) : 5.0;
	unsigned seed = argc > 2 ? (unsigned)atoi(argv[2]) : 1;
	if (minutes <= 0 || minutes > 120) {
		fprintf(stderr, "usage: bench_listen [minutes 0..120] [seed]\n");
		return 2;
	}
	double clean = 0;
	int faults = 0;
	printf("%-20s %6s %7s %6s %5s %6s %6s %8s %7s %9s %6s %6s %6s %9s\n", "network", "min", "frames", "blasts",
			"runs", "clicks", "surges", "dropouts", "forced", "concealed", "corr", "ratio", "skips",
			"stretched");
	for (const talk_network &net : talk_networks) {
		talk_outcome o = talk(net, minutes, seed);
		const listen_report &r = o.heard;
		const zelk_rx_quality &q = o.counts.total;
		long forced = (long)q.concealed + o.lost_in_reconnect;
		if (&net == &talk_networks[0])
			clean = r.correlation;
		// The work counted was done: every spurt was played.
		if (q.played < (uint64_t)(minutes * 60 * 50 / 2) || o.spurts < 2) {
			fprintf(stderr, "%s: only %lu frames played in %d spurts\n", net.name, (unsigned long)q.played,
					o.spurts);
			return 1;
		}
		faults += r.blasts > 0 || r.clicks > 0 || r.surges > 0 || r.dropouts > forced;
		printf("%-20s %6.2f %7ld %6ld %5d %6ld %6ld %8ld %7ld %8.1f%% %6.3f %6.3f %6lu %9lu\n", net.name,
				r.minutes, r.frames, r.blasts, r.stretches, r.clicks, r.surges, r.dropouts, forced,
				100.0 * (double)q.concealed / (double)q.played, r.correlation,
				clean > 0 ? r.correlation / clean : 0.0, (unsigned long)o.counts.skipped,
				(unsigned long)o.counts.stretched);
	}
	printf("%d networks with something a listener would object to\n", faults);
	return 0;
}
