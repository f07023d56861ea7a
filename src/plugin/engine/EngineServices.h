#pragma once
// The process-wide engine services the application starts and stops: the
// worker thread pool (no DSP worker threads), the host GUI timer with its
// generators, and the main dispatch queue as a GUI idle listener.
#include "core/Clock.h"

namespace taviro {

// GUI thread (application start-up). appIdle becomes the timer's leading
// GUI idle listener when not null.
void startEngineServices(void* application, GuiIdleListener* appIdle = nullptr);
// GUI thread (application shutdown).
void stopEngineServices();

}  // namespace taviro
