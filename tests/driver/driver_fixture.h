/* The driver's tests on the live-test environment: most of them dial
 * [net1], one link logging in as NET1_LOGIN on talk group NET1_TG. */
#ifndef ZELK_DRIVER_FIXTURE_H
#define ZELK_DRIVER_FIXTURE_H

#include <string>

#include "live_fixture.h"

#define NET1_LOGIN "NODE1"
#define NET1_TG 91

/* Reflector faults: one field set. */
inline refl_faults faults_with(int refl_faults::*field, int value = 1)
{
	refl_faults f = {};
	f.*field = value;
	return f;
}

/* A challenge of size bytes (0: the right size) in a frame whose length
 * field says frame_length (0: the true length). */
inline refl_faults challenge_of(uint16_t size, uint32_t frame_length)
{
	refl_faults f = {};
	f.challenge_size = size;
	f.challenge_frame_length = frame_length;
	return f;
}

/* These bytes sent as soon as the connection is accepted, before any
 * message of the handshake. */
inline refl_faults garbage_first(const uint8_t *bytes, size_t size)
{
	refl_faults f = {};
	f.inject_at = REFL_STEP_ACCEPT;
	f.inject = bytes;
	f.inject_size = size;
	return f;
}

class DriverTest : public LiveTest {
      protected:
	/* [net1] with extra lines. */
	std::string net1(const char *extra = "")
	{
		return live_section(&env, "net1", "node1", NET1_TG, extra);
	}

	/* Starts the environment (reflector settings s, NULL for the defaults)
	 * with zelk.conf holding [net1]; 0 or -1. */
	int start_net1(const refl_settings *s = NULL, const char *extra = "")
	{
		if (live_start(&env, s, 0) < 0)
			return -1;
		return live_write_conf(&env, net1(extra));
	}
};

#endif
