#pragma once
// Modules that route or latch by controller and note: the controller
// splitter (controller n to output n), the controller latch (a press of
// value 127 toggles the controller, "Reset all CCs" turns every latched one
// off) and the note latch (a note-on toggles its note; controller 123
// stops every latched note). A latched note is stopped on the channel it
// was started on, whichever channel the stopping key came from.
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>

namespace taviro {

// "com.taviro.MIDICCSplitter": 128 outputs " CC#%3d".
class MIDICCSplitter : public Modlet {
public:
    MIDICCSplitter();
    void nameChannels() override;
    void process() override;
};

// "com.taviro.MIDICCLatch": 0 "Reset all CCs" (a button, not saved).
class MIDICCLatch : public Modlet {
public:
    MIDICCLatch();
    void prepare() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;

private:
    bool latched_[128] = {};
    std::atomic<bool> resetPending_{false};
};

// "com.taviro.MIDINoteLatch".
class MIDINoteLatch : public Modlet {
public:
    MIDINoteLatch();
    void prepare() override;
    // Audio thread.
    void process() override;

private:
    bool latched_[128] = {};
    uint8_t latchChannel_[128] = {};
};

}  // namespace taviro
