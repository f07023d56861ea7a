#pragma once
// Modules whose parameters stand for pieces of incoming MIDI (one per
// controller and channel, per note, per parameter number) and that can
// learn: a window asks the module to capture the next suitable message and
// gets back the parameter that stands for it, which it then links to the
// parameter the user touched.
//
// Learn crosses threads: the GUI thread polls, cancels and sets the learn
// type; the audio thread captures. The shared fields are atomics, each
// written whole.
#include "core/Modlet.h"

#include <atomic>
#include <vector>

namespace taviro {

// A window that follows a learn source and must hear of its destruction.
class MIDIParamsSourceLifeListener {
public:
    virtual ~MIDIParamsSourceLifeListener() = default;
    virtual void sourceDestroyed() = 0;
};

class MIDIParamsSource : public Modlet {
public:
    MIDIParamsSource() = default;
    // Tells every life listener, in the order they were added.
    ~MIDIParamsSource() override;

    // GUI thread. Null is ignored; the same listener may be added twice.
    virtual void addLifeListener(MIDIParamsSourceLifeListener* listener);
    // Removes the first entry equal to the listener.
    virtual void removeLifeListener(MIDIParamsSourceLifeListener* listener);
    // GUI thread. While idle: starts learning and returns false. While
    // learning without a capture: false. With a capture: writes the
    // captured parameter (null when it has no parameter) to out, stops
    // learning and returns true.
    virtual bool pollLearnedParameter(Parameter*& out);
    virtual void cancelLearn();
    // Whether a window may offer this module as a learn source.
    virtual bool canLearn() { return true; }

    bool isLearning() const { return learning_.load(std::memory_order_acquire); }
    int32_t learnedParameterId() const { return learnedParameterId_.load(std::memory_order_acquire); }

protected:
    // Audio thread: records a capture while learning.
    void captureParameterId(int32_t id)
    {
        if (isLearning())
            learnedParameterId_.store(id, std::memory_order_release);
    }

    std::vector<MIDIParamsSourceLifeListener*> lifeListeners_;
    std::atomic<int32_t> learnedParameterId_{-1};
    std::atomic<bool> learning_{false};
};

}  // namespace taviro
