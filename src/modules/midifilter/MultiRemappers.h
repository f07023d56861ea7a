#pragma once
// Remappers that rewrite one field through a table with one entry
// parameter per field value (ids 0..N-1, value = target, a new module maps
// every value to itself): the note of key pressure, the controller number,
// the channel pressure value, the channel of every message, the note of
// notes and the program of program changes. The key pressure and note
// remappers can keep a note's octaves in step ("Relative Octave Link",
// id 128). A field value with no entry (above N-1) passes unchanged; a
// note-off leaves where its note-on went even if the table changed between.
#include "core/Modlet.h"
#include "modules/midifilter/NoteMapMemory.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace taviro {

class MIDITableRemapper : public Modlet {
public:
    enum class Field { data1, channel };

    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;

    uint32_t entryCount() const { return entries_; }
    uint8_t target(uint32_t entry) const { return table_[entry & 0x7F].load(std::memory_order_relaxed); }

protected:
    // kindMask/kind select the remapped messages (Field::data1); the
    // channel remapper remaps every event.
    MIDITableRemapper(const char* typeId, const char* displayName, uint32_t entries, Field field, uint8_t kindMask,
                      uint8_t kind);
    // Entry parameters over the choice texts, named by entryNames.
    void addEntries(const std::vector<std::string>& entryNames, const std::vector<std::string>& choices,
                    const char* listName);
    void addOctaveLink();

private:
    void linkOctaves(int entry, int32_t value);

    uint32_t entries_;
    Field field_;
    uint8_t kindMask_;
    uint8_t kind_;
    bool hasOctaveLink_ = false;
    std::atomic<bool> octaveLink_{false};
    bool linking_ = false;
    std::array<std::atomic<uint8_t>, 128> table_;
    NoteMapMemory notes_;
};

// "com.taviro.MIDIAftertouchRemapperMulti", 128 entries and the link.
class MIDIAftertouchRemapperMulti : public MIDITableRemapper {
public:
    MIDIAftertouchRemapperMulti();
};

// "com.taviro.MIDICCRemapperMulti", 128 entries.
class MIDICCRemapperMulti : public MIDITableRemapper {
public:
    MIDICCRemapperMulti();
};

// "com.taviro.MIDIChannelPressureRemapperMulti", 16 entries.
class MIDIChannelPressureRemapperMulti : public MIDITableRemapper {
public:
    MIDIChannelPressureRemapperMulti();
};

// "com.taviro.MIDIChannelRemapperMulti", 16 entries; system messages too.
class MIDIChannelRemapperMulti : public MIDITableRemapper {
public:
    MIDIChannelRemapperMulti();
};

// "com.taviro.MIDINoteRemapperMulti", 128 entries and the link.
class MIDINoteRemapperMulti : public MIDITableRemapper {
public:
    MIDINoteRemapperMulti();
};

// "com.taviro.MIDIPCRemapperMulti", 128 entries.
class MIDIPCRemapperMulti : public MIDITableRemapper {
public:
    MIDIPCRemapperMulti();
};

}  // namespace taviro
