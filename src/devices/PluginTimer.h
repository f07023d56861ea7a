#pragma once
// The timer of an instance that no host device module drives: it processes
// nothing (blocks always come from the host through the host device
// module), it records that it runs and the instance it runs for, logs its
// transitions, and every start and every successful stop takes 250 ms.
// No lock of its own: the device manager calls it under the instance's
// play/stop lock, or where the host device module comes and goes.
#include "core/ModletContext.h"

namespace taviro {

class PluginTimer : public Contextual {
public:
    PluginTimer();
    ~PluginTimer() override = default;

    // Stores the context, runs, pauses; always true.
    virtual bool startTimer(void* context);
    // False at once when not running; otherwise stops, pauses, true.
    virtual bool stop();
    virtual bool isRunning() const { return running_; }
    // Deletes the timer.
    virtual void destroy();

    // The pause of starts and stops in microseconds (tests shorten it).
    static void setPauseMicroseconds(unsigned microseconds);
    static unsigned pauseMicroseconds();

private:
    bool running_ = false;
};

}  // namespace taviro
