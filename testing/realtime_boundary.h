// The real-time boundary of a processing object, as the tests of both processing-object
// libraries check it: with the object hosted by the simulated engine and locked, APOProcess from
// any thread but the real-time one, and each configuration and notification entry point from the
// real-time thread, must stop the process, naming the call and the thread. Each call is a death
// test of its own.
#pragma once

#include "platform/audio/sim.h"

void ExpectCallsOnTheWrongThreadToStop(CSimAudioEngine& engine);
