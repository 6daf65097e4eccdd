/* The manager actions a script uses to tune a section's
 * audio live: ZelkEq does what "zelk eq" does and answers what it prints,
 * ZelkLadspaList gives the plug-in catalogue a chain editor offers. */
#ifndef ZELK_AUDIO_ACTIONS_H
#define ZELK_AUDIO_ACTIONS_H

/* Watching takes the class of monitoring reports, like ZelkStatus, so a
 * dashboard's account may read the catalogue; changing the audio takes
 * the class of configuration, which such an account lacks. */
#define ZELK_LADSPA_LIST_CLASS EVENT_FLAG_REPORTING
#define ZELK_EQ_CLASS EVENT_FLAG_CONFIG

/* Registers and unregisters both actions, making the change token first
 * and forgetting it last; 0 or -1 (logged, and none left registered). Unregistering waits for an answer being built. */
int zelk_audio_actions_register(void);
void zelk_audio_actions_unregister(void);

#endif
