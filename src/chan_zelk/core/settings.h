/* A channel's section settings: what zelk.conf's section and [general] say,
 * read at request time (config.h) and read-only after, before the worker
 * starts; any thread reads them without a lock. */
#ifndef ZELK_SETTINGS_H
#define ZELK_SETTINGS_H

#include <limits.h>
#include <stdint.h>

#include "audio.h"

#define ZELK_MAX_MONITOR 16

/* Longest reflector host name, with its terminator. */
#define ZELK_HOST_LEN 128

/* Longest section name, with its terminator: a longer one is refused. */
#define ZELK_SECTION_SIZE 80

/* What opens a transmission besides the PBX's radio key (tx_key). */
enum zelk_keying { ZELK_KEYING_RADIO, ZELK_KEYING_VOX, ZELK_KEYING_DTMF };

/* Most frames of voice that open a transmission: 200 ms. */
#define ZELK_VOX_ATTACK_MAX 10
/* Longest DTMF sequence of dtmf_key and dtmf_unkey, and the digits kept. */
#define ZELK_DTMF_SEQ_MAX 15

typedef struct zelk_settings {
	char name[ZELK_SECTION_SIZE]; /* section as zelk.conf writes it; commands find records by it */
	char host[ZELK_HOST_LEN];
	int32_t port;
	char login[64];     /* upper case */
	char password[128]; /* HMAC key; never logged or shown */
	char callsign[32];
	char node_info[PATH_MAX]; /* node description file, from [general] */
	int32_t channel_limit;    /* [general] max_channels, 0 none; read by zelk_list */

	uint32_t default_tg;
	int32_t tg_timeout; /* seconds; 0 = no auto-revert */
	uint32_t monitor_tgs[ZELK_MAX_MONITOR];
	int32_t monitor_count;

	int32_t bitrate;
	int32_t jitter;          /* ms, 0..500: the floor of the playout delay */
	int32_t jitter_max;      /* ms, jitter..500: its ceiling */
	int32_t tx_hold;         /* ms, 0..5000 */
	int32_t rx_hold;         /* ms, 0..2000 */
	uint32_t rx_hold_frames; /* rx_hold / 20, 1..100 */
	zelk_audio_cfg rx_cfg;   /* zelk show prints its gain and AGC */
	zelk_audio_cfg tx_cfg;

	/* Keying without a radio key. */
	int32_t tx_key;            /* enum zelk_keying */
	int32_t vox_threshold;     /* dBFS, -90..0 */
	int32_t vox_attack;        /* ms, 20..200 */
	int32_t vox_attack_frames; /* vox_attack in 20 ms frames */
	int32_t vox_hang;          /* ms, 0..5000 */
	char dtmf_key[ZELK_DTMF_SEQ_MAX + 1];
	char dtmf_unkey[ZELK_DTMF_SEQ_MAX + 1];

	int32_t tx_timeout; /* s, 0..86400; 0 none (tx_limits.h) */
} zelk_settings;

#endif
