#pragma once
// Remappers that rewrite one field of each message by itself: the channel
// remappers (a parameter, or a value cable read at the message's sample),
// the controller remapper, the controller value remapper (a 128-entry
// curve) and scaler, the note remapper, the note-off/note-on converters,
// the note splitter, the velocity remappers and the velocity scaler.
// Every other message and field passes unchanged. Where a note's channel
// or number is rewritten, its note-off goes where its note-on went
// (NoteMapMemory.h).
#include "core/Modlet.h"
#include "modules/midifilter/NoteMapMemory.h"

#include <array>
#include <atomic>

namespace taviro {

// "com.taviro.MidiChannelRemapper": 0 "Remap To" (channels "1".."16").
class MIDIChannelRemapper : public Modlet {
public:
    MIDIChannelRemapper();
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;

private:
    std::atomic<int32_t> target_{0};
    NoteMapMemory notes_;
};

// "com.taviro.MIDIBasicChannelRemapper": input "MIDI Channel [0, 15]"; a
// value outside 0..15 is held to the nearest channel.
class MIDIBasicChannelRemapper : public Modlet {
public:
    MIDIBasicChannelRemapper();
    void nameChannels() override;
    void process() override;

private:
    NoteMapMemory notes_;
};

// "com.taviro.MIDICCRemapper": 0 "Remap To", every control change.
class MIDICCRemapper : public Modlet {
public:
    MIDICCRemapper();
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;

private:
    std::atomic<int32_t> target_{0};
};

// "com.taviro.MIDICCValueRemapper": entries 0..127 "Value %3d".
class MIDICCValueRemapper : public Modlet {
public:
    MIDICCValueRemapper();
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;

private:
    std::array<std::atomic<uint8_t>, 128> table_;
};

// "com.taviro.MIDICCValueScaler": 0 "Lowest Value", 1 "Highest Value".
class MIDICCValueScaler : public Modlet {
public:
    MIDICCValueScaler();
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    static uint8_t scale(uint8_t value, int32_t low, float span);

private:
    std::atomic<float> span_{127.0f};
    std::atomic<int32_t> low_{0};
};

// "com.taviro.MIDINoteRemapper": 0 "Remap To", every note.
class MIDINoteRemapper : public Modlet {
public:
    MIDINoteRemapper();
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;

private:
    std::atomic<int32_t> target_{0};
    NoteMapMemory notes_;
};

// "com.taviro.MIDINoteOffToNoteOn" (direction 0) and
// "com.taviro.MIDINoteOnToNoteOff" (any other direction).
class MIDINoteOffToNoteOn : public Modlet {
public:
    explicit MIDINoteOffToNoteOn(int32_t direction = 0);
    void process() override;

private:
    int32_t direction_;
};

// "com.taviro.MIDINoteSplitter": note n leaves on output n.
class MIDINoteSplitter : public Modlet {
public:
    MIDINoteSplitter();
    void nameChannels() override;
    void process() override;
};

// "com.taviro.MIDINoteVelocityRemapper" (variant 0: note-on velocities, a
// curve value 0 used as 1) and "com.taviro.MIDINoteOffVelocityRemapper"
// (variant 1: release velocities of note-offs).
class MIDINoteVelocityRemapper : public Modlet {
public:
    explicit MIDINoteVelocityRemapper(int32_t variant = 0);
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;

private:
    int32_t variant_;
    std::array<std::atomic<uint8_t>, 128> table_;
};

// "com.taviro.MidiVelocityScaler": 0 "Lowest Velocity", 1 "Highest
// Velocity", 2 "Master Attenuation"; a note-on scaled to 0 is not sent,
// nor its note-off.
class MIDIVelocityScaler : public Modlet {
public:
    MIDIVelocityScaler();
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    static int32_t scale(uint8_t velocity, int32_t lowest, float span, double attenuation);

private:
    std::atomic<int32_t> lowest_{0};
    std::atomic<float> span_{127.0f};
    std::atomic<double> attenuation_{1.0};
    // Sent and silenced note-ons by channel and note: a note-off ends a
    // sent note first and is held back only for a silenced one, so a note
    // sounding on another channel, or on the same key, keeps its note-off.
    uint8_t sent_[16][128] = {};
    uint8_t silenced_[16][128] = {};
};

}  // namespace taviro
