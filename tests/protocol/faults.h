// Faults injected into the protocol objects through the linker's --wrap:
// each wrapped dependency passes through to the real one unless its fault
// is switched on.
#ifndef ZELK_TEST_PROTOCOL_FAULTS_H
#define ZELK_TEST_PROTOCOL_FAULTS_H

enum {
	FAULT_REALLOC = 1 << 0,          // storage cannot grow
	FAULT_MALLOC = 1 << 1,           // temporary storage cannot be had
	FAULT_HMAC = 1 << 2,             // the digest computation fails
	FAULT_PROTO_VER = 1 << 3,        // ProtoVer writes the wrong minor version
	FAULT_SERIALIZE = 1 << 4,        // framing leaves the buffer empty
	FAULT_PARSE_TCP = 1 << 5,        // the frame parser finds nothing
	FAULT_SELECT_TG = 1 << 6,        // SelectTG writes the next talk group
	FAULT_TALKER = 1 << 7,           // the talker reader rejects everything
	FAULT_UDP_REJECT = 1 << 8,       // the audio reader rejects everything
	FAULT_UDP_ACCEPT = 1 << 9,       // the audio reader accepts everything
	FAULT_CHALLENGE = 1 << 10,       // the challenge reader rejects everything
	FAULT_TG_MONITOR_DUPS = 1 << 11, // TgMonitor keeps a duplicate
};

// Faults in force; tests set it and clear it again.
extern unsigned g_faults;

#endif
