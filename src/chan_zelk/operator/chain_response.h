/* The frequency response of a section's chain in one direction as it is in
 * force (the section's override, else the settings its channel was made
 * with), for the page and the command line. Computed on the caller's
 * thread from copies of the settings (zelk_audio_response), away from the
 * audio path; a LADSPA plug-in measured here is an instance of its own. */
#ifndef ZELK_CHAIN_RESPONSE_H
#define ZELK_CHAIN_RESPONSE_H

/* The points of a response: log-spaced over the band a channel carries. */
#define ZELK_RESPONSE_POINTS 48

typedef struct zelk_chain_response {
	char section[80];               /* as zelk.conf writes it */
	int override;                   /* the override's settings, not the configured ones */
	int measured;                   /* plug-ins were measured */
	int complete;                   /* every plug-in of the chain loaded */
	float hz[ZELK_RESPONSE_POINTS]; /* 100 Hz to 3.8 kHz */
	float rx_db[ZELK_RESPONSE_POINTS];
	float tx_db[ZELK_RESPONSE_POINTS];
} zelk_chain_response;

/* Fills out for section (matched as section names are), both directions:
 * 0, or -1 when no channel of the section is open or memory ran out. The
 * caller holds no lock of the driver. */
int zelk_chain_response_get(const char *section, zelk_chain_response *out);

#endif
