#pragma once
// The changes a hosted plug-in makes to its module's own parameters (its
// editor moved, its automation) come on whatever thread it calls from:
// inside the module's block, on the windows' thread, or on a thread of the
// plug-in's own. The value is the module's and is set at once; its
// propagation (the parameters linked to it, in other modules, and the
// host told of a linked one) reaches modules that a thread changing the
// layout may be freeing. So it runs at once in a block or where the
// module's structure is free (only tried: a thread of the plug-in's may
// hold the plug-in's own lock, which a thread holding the structure may
// wait for in a call into the plug-in), and is otherwise put off to the
// module's next GUI idle pass, which runs holding the structure.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace taviro {

class Modlet;
class Parameter;

class HostedChanges {
public:
    // Any thread, never waits on the audio thread: `p` (of `module`)
    // changed; its propagation runs now or is put off.
    void fire(Modlet& module, Parameter* p);
    // GUI idle, holding the structure: the propagations put off, each
    // parameter once.
    void runPutOff(Modlet& module);
    bool anyPutOff() const { return any_.load(std::memory_order_acquire); }

    // Any thread: whether this thread may reach beyond `module` now (a
    // block, or the structure free: taken into `held`).
    static bool mayReachOthers(Modlet& module, std::unique_lock<std::recursive_mutex>& held);

private:
    std::mutex mutex_;
    std::vector<int32_t> ids_;
    std::atomic<bool> any_{false};
};

}  // namespace taviro
