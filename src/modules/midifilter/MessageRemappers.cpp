#include "modules/midifilter/MessageRemappers.h"

#include "core/MIDIEventSort.h"
#include "modules/midifilter/MIDIFilterSupport.h"

#include <cstdio>
#include <cstring>

namespace taviro {

using namespace midifilter;

namespace {

const int32_t modeDefaults[6] = {0, 1, 2, 0, 2, 1};
const int32_t modeCounts[6] = {10, 10, 10, 6, 5, 3};

std::vector<std::string> translated(std::initializer_list<const char*> texts)
{
    std::vector<std::string> out;
    for (const char* t : texts)
        out.push_back(tr(t));
    return out;
}

}  // namespace

MIDIMessageRemapper::MIDIMessageRemapper()
{
    setTypeId("com.taviro.MIDIMessageRemapper");
    assignName("Multi Message Remapper");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    std::memset(swapped_, -1, sizeof swapped_);
    auto kindChoices = [](const char* kind, const char* number, const char* value) {
        std::vector<std::string> c = translated({"Note", "CC", "Aftertouch"});
        char text[96];
        const char* forms[6] = {"%s %s to Program Change", "%s %s to Program Change", "%s %s to Pitchbend",
                                "%s %s to Pitchbend", "%s %s to Channel Pressure", "%s %s to Channel Pressure"};
        for (int i = 0; i < 6; ++i) {
            std::snprintf(text, sizeof text, forms[i], kind, i % 2 == 0 ? number : value);
            c.push_back(tr(text));
        }
        std::snprintf(text, sizeof text, "%s (%s and %s Swapped)", kind, number, value);
        c.push_back(tr(text));
        return c;
    };
    addChoice(this, 0, tr("Note"), 0, kindChoices("Note", "Number", "Velocity"));
    addChoice(this, 1, tr("CC"), 1, kindChoices("CC", "Number", "Value"));
    addChoice(this, 2, tr("Aftertouch"), 2, kindChoices("Aftertouch", "Number", "Value"));
    addChoice(this, 3, tr("Program Change"), 0,
              translated({"Program Change", "Channel Pressure", "Pitchbend", "Note", "Bank Select MSB", "Bank Select LSB"}));
    addChoice(this, 4, tr("Pitchbend"), 2,
              translated({"Program Change", "Channel Pressure", "Pitchbend", "CC #0 7bit", "CC #0 14bit"}));
    addChoice(this, 5, tr("Channel Pressure"), 1, translated({"Program Change", "Channel Pressure", "Pitchbend"}));
    for (size_t i = 0; i < modes_.size(); ++i)
        modes_[i].store(modeDefaults[i], std::memory_order_relaxed);
}

void MIDIMessageRemapper::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    for (int i = 0; i < 6; ++i)
        if (id == -1 || id == i)
            modes_[static_cast<size_t>(i)].store(intOf(pick(this, id, p, i), -1, modeCounts[i], modeDefaults[i]),
                                                 std::memory_order_relaxed);
}

uint16_t MIDIMessageRemapper::toBend(uint8_t value) { return static_cast<uint16_t>((value & 0x7F) * 129); }

uint8_t MIDIMessageRemapper::fromBend(uint8_t data1, uint8_t data2)
{
    const int32_t w = (data2 & 0x7F) * 128 + (data1 & 0x7F);
    return static_cast<uint8_t>(std::min(127, static_cast<int32_t>(static_cast<float>(w) * (1.0f / 129.0f) + 0.5f)));
}

void MIDIMessageRemapper::remap(const MIDIEvent& e, std::vector<MIDIEvent>& out)
{
    const uint8_t ch = e.channel();
    const uint8_t type = e.type();
    const int32_t o = e.sampleOffset;
    // The note-on after a note-off at offset 0 goes one sample later, while
    // the block has one.
    const int32_t later = std::min<int32_t>(1, static_cast<int32_t>(getDSPInfo()->blockSize) - 1);
    auto make = [&](uint8_t kind, uint8_t d1, uint8_t d2, int32_t at) {
        out.push_back(freshEvent(static_cast<uint8_t>(kind | ch), d1, d2, at));
    };
    auto bend = [&](uint8_t value) {
        const uint16_t b = toBend(value);
        make(0xE0, static_cast<uint8_t>(b & 0x7F), static_cast<uint8_t>(b >> 7), o);
    };
    auto retrigger = [&](uint8_t note, uint8_t velocity) {
        make(0x90, note, 0, o == 0 ? 0 : o - 1);
        make(0x90, note, velocity, o == 0 ? later : o);
    };
    const auto mode = [this](int i) { return modes_[static_cast<size_t>(i)].load(std::memory_order_relaxed); };

    if (type == 0x80 || type == 0x90) {
        const uint8_t n = e.data1 & 0x7F;
        const uint8_t v = type == 0x90 ? (e.data2 & 0x7F) : 0;
        switch (mode(0)) {
        case 0: out.push_back(e); break;
        case 1: make(0xB0, n, v, o); break;
        case 2: make(0xA0, n, v, o); break;
        case 3: make(0xC0, n, 0, o); break;
        case 4: make(0xC0, v, 0, o); break;
        case 5: bend(n); break;
        case 6: bend(v); break;
        case 7: make(0xD0, n, 0, o); break;
        case 8: make(0xD0, v, 0, o); break;
        case 9: {
            int8_t& sounding = swapped_[ch][n];
            if (v == 0) {
                // The note-off ends the note its note-on became.
                if (sounding >= 0)
                    make(0x90, static_cast<uint8_t>(sounding), 0, o);
                sounding = -1;
            } else if (n == 0) {
                make(0x90, v, 0, o);
            } else {
                // A second note-on of the key ends the note the first made.
                if (sounding >= 0 && sounding != static_cast<int8_t>(v))
                    make(0x90, static_cast<uint8_t>(sounding), 0, o);
                retrigger(v, n);
                sounding = static_cast<int8_t>(v);
            }
            break;
        }
        default: break;
        }
        return;
    }
    if (type == 0xA0 || type == 0xB0) {
        const uint8_t c = e.data1 & 0x7F;
        const uint8_t x = e.data2 & 0x7F;
        switch (mode(type == 0xB0 ? 1 : 2)) {
        case 0:
            if (x == 0)
                make(0x90, c, 0, o);
            else
                retrigger(c, x);
            break;
        case 1:
            if (type == 0xB0)
                out.push_back(e);
            else
                make(0xB0, c, x, o);
            break;
        case 2:
            if (type == 0xA0)
                out.push_back(e);
            else
                make(0xA0, c, x, o);
            break;
        case 3: make(0xC0, c, 0, o); break;
        case 4: make(0xC0, x, 0, o); break;
        case 5: bend(c); break;
        case 6: bend(x); break;
        case 7: make(0xD0, c, 0, o); break;
        case 8: make(0xD0, x, 0, o); break;
        case 9: make(type, x, c, o); break;
        default: break;
        }
        return;
    }
    if (type == 0xC0) {
        const uint8_t g = e.data1 & 0x7F;
        switch (mode(3)) {
        case 0: out.push_back(e); break;
        case 1: make(0xD0, g, 0, o); break;
        case 2: bend(g); break;
        case 3:
            if (lastProgramNote_ < 0) {
                make(0x90, g, 127, o);
            } else {
                // The note-off goes where the last note sounds.
                out.push_back(freshEvent(static_cast<uint8_t>(0x90 | lastProgramChannel_),
                                         static_cast<uint8_t>(lastProgramNote_), 0, o == 0 ? 0 : o - 1));
                make(0x90, g, 127, o == 0 ? later : o);
            }
            lastProgramNote_ = g;
            lastProgramChannel_ = ch;
            break;
        case 4: make(0xB0, 0, g, o); break;
        case 5: make(0xB0, 32, g, o); break;
        default: break;
        }
        return;
    }
    if (type == 0xE0) {
        const uint8_t w7 = fromBend(e.data1, e.data2);
        switch (mode(4)) {
        case 0: make(0xC0, w7, 0, o); break;
        case 1: make(0xD0, w7, 0, o); break;
        case 2: out.push_back(e); break;
        case 3: make(0xB0, 0, w7, o); break;
        case 4:
            make(0xB0, 0, e.data2, o);
            make(0xB0, 32, e.data1, o);
            break;
        default: break;
        }
        return;
    }
    if (type == 0xD0) {
        const uint8_t q = e.data1 & 0x7F;
        switch (mode(5)) {
        case 0: make(0xC0, q, 0, o); break;
        case 1: out.push_back(e); break;
        case 2: bend(q); break;
        default: break;
        }
    }
}

void MIDIMessageRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0))
        remap(e, out);
    // A retrigger's note-off lies one sample before its note-on.
    sortMIDIByOffset(out);
}

MIDIMessageRemapperToPitchbend::MIDIMessageRemapperToPitchbend()
{
    setTypeId("com.taviro.MIDIMessageRemapperToPitchbend");
    assignName("Message To Pitchbend");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    addChoice(this, 0, tr("Source"), 0,
              translated({"Note Number", "Note Velocity", "CC Number", "CC Value", "Aftertouch Number",
                          "Aftertouch Value", "Program Change", "Channel Pressure"}));
    char name[32];
    for (int k = 0; k < 128; ++k) {
        std::snprintf(name, sizeof name, "Value for %3d", k);
        const int32_t value = k * 128 - 8192;
        add(this, new Parameter(this, k + 1, name, value, ParameterGUIKind::slider, true, "", -8192, 8191,
                                ParameterCurve::integerSteps));
        amounts_[static_cast<size_t>(k)].store(static_cast<int16_t>(value), std::memory_order_relaxed);
    }
}

void MIDIMessageRemapperToPitchbend::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0)
        source_.store(intOf(pick(this, id, p, 0), 0, 7, 0), std::memory_order_relaxed);
    for (int k = 0; k < 128; ++k)
        if (id == -1 || id == k + 1)
            amounts_[static_cast<size_t>(k)].store(
                static_cast<int16_t>(intOf(pick(this, id, p, k + 1), -8192, 8191, k * 128 - 8192)),
                std::memory_order_relaxed);
}

void MIDIMessageRemapperToPitchbend::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const int32_t source = source_.load(std::memory_order_relaxed);
    for (const MIDIEvent& e : midiInput(0)) {
        int32_t key = -1;
        switch (e.type()) {
        case 0x80:
        case 0x90:
            key = source == 0 ? e.data1 : (source == 1 ? e.data2 : -1);
            break;
        case 0xA0:
            key = source == 4 ? e.data1 : (source == 5 ? e.data2 : -1);
            break;
        case 0xB0:
            key = source == 2 ? e.data1 : (source == 3 ? e.data2 : -1);
            break;
        case 0xC0:
            key = source == 6 ? e.data1 : -1;
            break;
        case 0xD0:
            key = source == 7 ? e.data1 : -1;
            break;
        default:
            break;
        }
        if (key < 0)
            continue;
        const int32_t u = amounts_[static_cast<size_t>(key & 0x7F)].load(std::memory_order_relaxed) + 8192;
        out.push_back(freshEvent(static_cast<uint8_t>(0xE0 | e.channel()), static_cast<uint8_t>(u & 0x7F),
                                 static_cast<uint8_t>(u >> 7), e.sampleOffset));
    }
}

}  // namespace taviro
