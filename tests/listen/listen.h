/* What a listener hears, measured against what was sent: a blast (a frame
 * far louder than anything sent), a click (a sample step far steeper than
 * any sent), a dropout (a voiced frame heard far below its level) and how
 * well the sound follows the sent one (correlation). Every test that
 * compares delivered with sent audio uses it, so a burst of noise that a
 * mean correlation hardly moves still fails the test. */
#ifndef ZELK_LISTEN_H
#define ZELK_LISTEN_H

#include <stddef.h>
#include <stdint.h>

#include <string>

/* Samples in a frame: 20 ms at 8 kHz. */
#define LISTEN_FRAME 160
/* A sent frame at or above this RMS level (dBFS) holds voice. */
#define LISTEN_VOICE_DBFS -40.0
/* A voiced frame heard this many dB below the quietest of its sent
 * neighbours (three each side) is a dropout. */
#define LISTEN_DROP_DB 20.0
/* A frame heard this many dB above the loudest of those and of the three
 * before them (concealment carries on what came before), and itself at
 * voice level, is a surge: noise where the talker was quieter. */
#define LISTEN_SURGE_DB 10.0

typedef struct listen_report {
	double minutes;     /* of sent audio */
	long frames;        /* heard frames examined for blasts and clicks */
	int sent_peak;      /* loudest sample sent */
	double sent_rms;    /* RMS of the loudest sent frame */
	int heard_peak;     /* loudest sample heard */
	double heard_rms;   /* RMS of the loudest heard frame */
	long blasts;        /* heard frames with twice sent_peak or twice sent_rms */
	int stretches;      /* runs of consecutive blast frames */
	long first_blast;   /* frame index of the first blast, -1 for none */
	long clicks;        /* heard frames with a step twice the steepest sent */
	long voiced;        /* voiced sent frames that the alignment placed */
	long dropouts;      /* of them, heard LISTEN_DROP_DB below their level */
	long surges;        /* placed frames heard LISTEN_SURGE_DB above their level */
	double correlation; /* mean over windows with voice of the best correlation */
	int windows;        /* quarter-second windows with voice */
} listen_report;

/* Compares heard with sent. Each quarter second of sent audio with voice is
 * placed where it sounds best in heard, at a lag of 0..max_lag samples for
 * the first window of a talk spurt and within a frame and a half of the
 * last window's lag otherwise (or max_lag of it, where that matches
 * poorly), so a buffer that moves its delay between spurts or within one is
 * followed; dropouts and surges count
 * there. Blasts and clicks count over all of heard. */
listen_report listen_compare(const int16_t *sent, size_t n_sent, const int16_t *heard, size_t n_heard, size_t max_lag);

/* Normalised correlation of a[i] with b[i] over n samples; 0 where either
 * is silent. */
double listen_correlation(const int16_t *a, const int16_t *b, size_t n);

/* One line for a test's output. */
std::string listen_text(const listen_report &r);

/* What a listener would object to, "" for nothing: any blast, click or
 * surge, and more dropouts than forced, the frames the network made the
 * buffer conceal. */
std::string listen_faults(const listen_report &r, long forced);

#endif
