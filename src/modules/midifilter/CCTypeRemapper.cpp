#include "modules/midifilter/CCTypeRemapper.h"

#include "modules/midifilter/MIDIFilterSupport.h"

namespace taviro {

using namespace midifilter;

MIDICCTypeRemapper::MIDICCTypeRemapper()
{
    setTypeId("com.taviro.MIDICCTypeRemapper");
    assignName("CC Type Remapper");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    const std::vector<std::string> types = {tr("Absolute (7 bit)"), tr("Relative (2nd complement)"),
                                            tr("Relative (binary offset)"), tr("Relative (MSB)")};
    addChoice(this, 0, tr("Remap Type From"), 0.0, types);
    addChoice(this, 1, tr("Remap Type To"), 0.0, types);
    addNumber(this, 2, tr("Current Value"), ParameterGUIKind::textBox, 0.0, 0.0, 127.0, 0.01);
}

void MIDICCTypeRemapper::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0)
        fromType_.store(intOf(pick(this, id, p, 0), 0, 3, 0), std::memory_order_relaxed);
    if (id == -1 || id == 1)
        toType_.store(intOf(pick(this, id, p, 1), 0, 3, 0), std::memory_order_relaxed);
    if (id == -1) {
        current_.store(intOf(getParameter(2), 0, 127, 0), std::memory_order_relaxed);
    } else if (id == 2) {
        previous_.store(current_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        current_.store(intOf(p, 0, 127, 0), std::memory_order_relaxed);
        changed_.store(true, std::memory_order_release);
    }
}

void MIDICCTypeRemapper::decode(int32_t type, int32_t c, bool& up, int32_t& d)
{
    switch (type) {
    case 1:
        up = c <= 63;
        d = up ? c : 128 - c;
        break;
    case 2:
        up = c >= 65;
        d = up ? c - 64 : 64 - c;
        break;
    default:
        up = c <= 64;
        d = up ? c : c - 64;
        break;
    }
}

uint8_t MIDICCTypeRemapper::encode(int32_t type, bool up, int32_t d, int32_t value)
{
    d = std::max(d, 0);
    switch (type) {
    case 1:
        // Up 0..63, down 1..64; a step of 0 is written as up 0.
        if (up || d == 0)
            return static_cast<uint8_t>(std::min(d, 63));
        return static_cast<uint8_t>(128 - std::min(d, 64));
    case 2:
        // Up 1..63, down 0..64.
        return static_cast<uint8_t>(up ? 64 + std::min(d, 63) : 64 - std::min(d, 64));
    case 3:
        // Up 0..64, down 1..63.
        return static_cast<uint8_t>(up ? std::min(d, 64) : 64 + std::min(d, 63));
    default:
        return static_cast<uint8_t>(std::clamp(value, 0, 127));
    }
}

void MIDICCTypeRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const int32_t from = fromType_.load(std::memory_order_relaxed);
    const int32_t to = toType_.load(std::memory_order_relaxed);
    if (changed_.exchange(false, std::memory_order_acquire) && lastEvent_.status != 0) {
        const int32_t now = current_.load(std::memory_order_relaxed);
        const int32_t before = previous_.load(std::memory_order_relaxed);
        MIDIEvent step = lastEvent_;
        step.sampleOffset = 0;
        step.data2 = encode(to, now > before, std::abs(now - before), now);
        out.push_back(step);
    }
    Parameter* shown = getParameter(2);
    for (const MIDIEvent& e : midiInput(0)) {
        if (e.type() != 0xB0) {
            out.push_back(e);
            continue;
        }
        lastEvent_ = e;
        lastEvent_.data1 &= 0x7F;
        const int32_t c = e.data2 & 0x7F;
        int32_t value = current_.load(std::memory_order_relaxed);
        bool up = false;
        int32_t d = 0;
        if (from == 0) {
            up = c > value;
            d = std::abs(c - value);
            value = c;
        } else {
            decode(from, c, up, d);
            const int32_t next = up ? value + d : value - d;
            if (next >= 0 && next <= 127)
                value = next;
        }
        current_.store(value, std::memory_order_relaxed);
        if (shown) {
            // Propagated without ourselves: our own write is no outside change.
            setParameter(shown, static_cast<int>(value));
            fireParameterUpdate(shown, false);
        }
        MIDIEvent copy = e;
        copy.data2 = to != from ? encode(to, up, d, value) : static_cast<uint8_t>(c);
        out.push_back(copy);
    }
}

}  // namespace taviro
