/* WAV files of 16-bit mono PCM at 8000 Hz. */
#ifndef PBX_WAV_H
#define PBX_WAV_H

#include <stdint.h>
#include <stdio.h>

/* Opens path positioned at its samples and stores their byte count; null
 * with a reason in err when the file is missing or of another format. */
FILE *wav_open_read(const char *path, uint32_t *data_bytes, char *err, size_t errlen);
/* Creates path with a header whose sizes wav_finish fills in. */
FILE *wav_create(const char *path);
/* Writes the sizes and closes; 0 or -1. */
int wav_finish(FILE *f, uint32_t data_bytes);

#endif
