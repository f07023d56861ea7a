#pragma once
// The frame of the MIDI filters that select messages item by item (by
// note, controller, channel or program number): one MIDI input, the
// outputs "Filtered Output" (selected) and "Rejected Output" (the rest),
// one check-box parameter per item (ids 0 to N-1) and, in most, an extra
// parameter N that sends the messages of other kinds to the rejected
// output. Every input event leaves, unchanged, on exactly one output, in
// input order.
//
// A note-off leaves on the output its note-on took, even when the
// selection changed while the note was held, so no note is left hanging
// on the output it was sent to; note-offs without a remembered note-on
// follow the selection.
//
// The selection is mirrored into atomic flags by parameterChanged (any
// thread) and read by process (audio thread) without a lock.
#include "core/Modlet.h"
#include "modules/midifilter/NoteRouteMemory.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace taviro {

class MIDIItemFilter : public Modlet {
public:
    enum Output : uint32_t { filtered = 0, rejected = 1 };

    void nameChannels() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;

    uint32_t itemCount() const { return itemCount_; }
    bool isSelected(uint32_t item) const { return item < itemCount_ && selection_[item].load(std::memory_order_relaxed); }

protected:
    // No item: the event is of another kind than the module selects.
    static constexpr int32_t otherKind = -1;
    // A selectable event whose item lies outside the items: rejected.
    static constexpr int32_t noItem = -2;

    MIDIItemFilter(const char* typeId, const char* displayName, uint32_t itemCount);
    // Creates the item parameters 0..N-1 with the given names and default.
    void addItems(const std::vector<std::string>& names, bool value);
    // Creates the extra parameter N.
    void addOthersParameter(const std::string& name);

    // The item an event selects, otherKind or noItem.
    virtual int32_t itemOf(const MIDIEvent& event) const = 0;

private:
    uint32_t route(const MIDIEvent& event);

    uint32_t itemCount_;
    bool hasOthersParameter_ = false;
    std::array<std::atomic<bool>, 128> selection_{};
    std::atomic<bool> othersToRejected_{false};
    NoteRouteMemory openNotes_;
};

}  // namespace taviro
