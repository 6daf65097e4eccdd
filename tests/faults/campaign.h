/* A fault campaign's world: the live-test environment with seventeen
 * sections c01..c17, each logging in as its own account F01..F17 on its own
 * talk group, so that the reflector tells every channel apart. */
#ifndef ZELK_FAULT_CAMPAIGN_H
#define ZELK_FAULT_CAMPAIGN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "live.h"

#define FC_CHANNELS 17

struct campaign {
	live_env env;
	std::vector<std::string> fds_before; /* this process's open descriptors before the start */
	struct pbxhost_chan *chans[FC_CHANNELS];
	uint64_t hung_up_at[FC_CHANNELS]; /* the reflector's event mark when fc_hangup returned */
};

/* Section name, login and talk group of channel i (0-based). */
std::string fc_section(int i);
std::string fc_login(int i);
uint32_t fc_tg(int i);

/* Reflector settings with the accounts F01..F17 and the given faults
 * (NULL: none). */
refl_settings fc_reflector_settings(const refl_faults *faults);
/* Notes the open descriptors, then starts reflector (with faults) and host;
 * section_extra goes into every section ("tx_hold = 5000\n"). 0 or -1. */
int fc_start(campaign *c, const refl_faults *faults, const char *section_extra);
/* Calls all seventeen channels without waiting for their links. 0 or -1. */
int fc_call_all(campaign *c);
/* Waits until count connections have an event matching m since from. */
bool fc_wait_count(campaign *c, const refl_match &m, uint64_t from, size_t count, int timeout_ms);
/* Hangs up channel i; the milliseconds it took. */
int64_t fc_hangup(campaign *c, int i);
/* Waits until channel i's link has selected its talk group again on a
 * connection authenticated after the event mark from. */
bool fc_relinked(campaign *c, int i, uint64_t from, int timeout_ms);
/* Waits until the reflector has seen the end of every connection of the
 * hung-up channels; the event mark from which none may log in again, or 0
 * after a failure that it has reported. */
uint64_t fc_hung_up_gone(campaign *c, int timeout_ms);
/* Reports every hung-up channel that logged in after the mark on a
 * connection made after its hang-up. The AuthResponse of a connection made
 * before may reach the reflector later: it was sent before the hang-up, and
 * until the reflector reads it the connection carries no login. */
void fc_expect_stayed_gone(campaign *c, uint64_t mark);
/* Hangs up what is left and stops everything. */
void fc_stop(campaign *c);

/* The open descriptors of this process, each as its number and file. */
std::vector<std::string> fc_open_fds(void);
/* Descriptors open now that were not open before, as "fd dev:inode ->
 * target" lines. */
std::string fc_new_fds(const std::vector<std::string> &before);

#endif
