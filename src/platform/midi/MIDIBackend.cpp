#include "platform/midi/MIDIBackend.h"

#include "base/Log.h"
#include "platform/midi/InProcessMIDIBackend.h"

#include <mutex>

namespace taviro {
namespace {

struct BackendSlot {
    std::mutex mutex;
    std::unique_ptr<MIDIBackend> backend;
    MIDIBackendChoice choice = MIDIBackendChoice::automatic;
};

// Never destroyed: drivers that statics of other files hold may still
// reach the back end while the process exits with an instance open.
BackendSlot& slot()
{
    static BackendSlot& s = *new BackendSlot;
    return s;
}

// At exit or unload the back end's own thread stops; the back end stays,
// without a client, for whatever still holds it.
struct BackendStopper {
    ~BackendStopper()
    {
        BackendSlot& s = slot();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.backend)
            s.backend->disposeClient();
    }
} stopper;

}  // namespace

MIDIBackend* midiBackend()
{
    BackendSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.backend)
        return s.backend.get();
    if (s.choice != MIDIBackendChoice::inProcess)
        s.backend = openAlsaMIDIBackend();
    if (s.backend) {
        LOG_I << "MIDI: using the ALSA sequencer";
    } else {
        s.backend = std::make_unique<InProcessMIDIBackend>();
        LOG_I << "MIDI: no ALSA sequencer, using in-process virtual ports only";
    }
    return s.backend.get();
}

void setMIDIBackendChoice(MIDIBackendChoice choice)
{
    BackendSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.choice = choice;
}

void resetMIDIBackend()
{
    std::unique_ptr<MIDIBackend> old;
    {
        BackendSlot& s = slot();
        std::lock_guard<std::mutex> lock(s.mutex);
        old = std::move(s.backend);
    }
}

void dispatchQueuedNotifications(std::mutex& lock, std::deque<MIDINotification>& pending, const MIDINotifyProc& proc,
                                 void* const& ref)
{
    for (;;) {
        MIDINotification n;
        MIDINotifyProc call = nullptr;
        void* callRef = nullptr;
        {
            std::lock_guard<std::mutex> held(lock);
            if (pending.empty() || !proc)
                return;
            n = pending.front();
            pending.pop_front();
            call = proc;
            callRef = ref;
        }
        call(n, callRef);
    }
}

}  // namespace taviro
