#include "parameters/MIDIParamsSource.h"

#include <algorithm>

namespace taviro {

MIDIParamsSource::~MIDIParamsSource()
{
    // A listener may remove itself while told; walk a copy.
    const std::vector<MIDIParamsSourceLifeListener*> listeners = lifeListeners_;
    for (MIDIParamsSourceLifeListener* l : listeners)
        l->sourceDestroyed();
    lifeListeners_.clear();
}

void MIDIParamsSource::addLifeListener(MIDIParamsSourceLifeListener* listener)
{
    if (listener)
        lifeListeners_.push_back(listener);
}

void MIDIParamsSource::removeLifeListener(MIDIParamsSourceLifeListener* listener)
{
    auto it = std::find(lifeListeners_.begin(), lifeListeners_.end(), listener);
    if (it != lifeListeners_.end())
        lifeListeners_.erase(it);
}

bool MIDIParamsSource::pollLearnedParameter(Parameter*& out)
{
    if (!learning_.load(std::memory_order_acquire)) {
        learnedParameterId_.store(-1, std::memory_order_release);
        learning_.store(true, std::memory_order_release);
        return false;
    }
    const int32_t id = learnedParameterId_.load(std::memory_order_acquire);
    if (id == -1)
        return false;
    out = getParameter(id);
    learning_.store(false, std::memory_order_release);
    learnedParameterId_.store(-1, std::memory_order_release);
    return true;
}

void MIDIParamsSource::cancelLearn()
{
    learning_.store(false, std::memory_order_release);
    learnedParameterId_.store(-1, std::memory_order_release);
}

}  // namespace taviro
