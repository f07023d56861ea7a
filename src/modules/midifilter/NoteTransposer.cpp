#include "modules/midifilter/NoteTransposer.h"

#include <algorithm>
#include <cmath>

namespace taviro {
namespace {

struct Moved {
    int32_t note;
    float detune;
};

float receivedDetune(float d) { return std::isfinite(d) ? d : 0.0f; }

Moved move(const MIDIEvent& e, const TransposeOffsets& o)
{
    int32_t n = e.data1 & 0x7F;
    float t = receivedDetune(e.detune) + o.detune;
    if (t > 50.0f) {
        n += 1;
        t -= 100.0f;
    } else if (t < -50.0f) {
        n -= 1;
        t += 100.0f;
    }
    n += o.note;
    if (o.noteWrap) {
        if (n >= 128)
            n -= 128;
        else if (n < 0)
            n += 128;
    }
    return {n, t};
}

bool inRange(int32_t n) { return n >= 0 && n <= 127; }

}  // namespace

NoteTransposer::NoteTransposer() { entries_.reserve(128); }

NoteTransposer::Entry* NoteTransposer::find(uint8_t channel, uint8_t note, float detune, bool create)
{
    auto less = [](const Entry& a, const Entry& b) {
        if (a.channel != b.channel)
            return a.channel < b.channel;
        if (a.note != b.note)
            return a.note < b.note;
        return a.detune < b.detune;
    };
    const Entry key{channel, note, detune, false, false, 0, 0.0f};
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, less);
    if (it != entries_.end() && it->channel == channel && it->note == note && it->detune == detune)
        return &*it;
    if (!create || entries_.size() >= maxRemembered)
        return nullptr;
    return &*entries_.insert(it, key);
}

void NoteTransposer::erase(Entry* entry) { entries_.erase(entries_.begin() + (entry - entries_.data())); }

void NoteTransposer::transpose(const MIDIEvent& e, const TransposeOffsets& o, std::vector<MIDIEvent>& out)
{
    const uint8_t type = e.type();
    const bool noteOn = type == 0x90 && (e.data2 & 0x7F) != 0;
    const bool noteOff = type == 0x80 || (type == 0x90 && (e.data2 & 0x7F) == 0);
    if (!noteOn && !noteOff) {
        out.push_back(e);
        return;
    }
    const uint8_t channel = e.channel();
    const uint8_t note = e.data1 & 0x7F;
    const float detune = receivedDetune(e.detune);

    if (noteOn) {
        const Moved m = move(e, o);
        Entry* entry = find(channel, note, detune, true);
        if (!inRange(m.note)) {
            if (entry)
                entry->dropped = true;
            return;
        }
        int32_t v = (e.data2 & 0x7F) + o.velocity;
        MIDIEvent moved = e;
        if (o.velocityWrap) {
            if (v >= 128)
                v -= 128;
            else if (v < 0)
                v += 128;
            if (v >= 1 && v <= 127)
                moved.data2 = static_cast<uint8_t>(v);
        } else {
            moved.data2 = static_cast<uint8_t>(std::clamp(v, 1, 127));
        }
        moved.data1 = static_cast<uint8_t>(m.note);
        moved.detune = m.detune;
        if (entry && !entry->mapped) {
            entry->mapped = true;
            entry->outNote = moved.data1;
            entry->outDetune = moved.detune;
        }
        out.push_back(moved);
        return;
    }

    if (Entry* entry = find(channel, note, detune, false)) {
        if (entry->dropped) {
            entry->dropped = false;
            if (!entry->mapped)
                erase(entry);
            return;
        }
        MIDIEvent moved = e;
        moved.data1 = entry->outNote;
        moved.detune = entry->outDetune;
        erase(entry);
        out.push_back(moved);
        return;
    }
    const Moved m = move(e, o);
    if (!inRange(m.note))
        return;
    MIDIEvent moved = e;
    moved.data1 = static_cast<uint8_t>(m.note);
    moved.detune = m.detune;
    out.push_back(moved);
}

}  // namespace taviro
