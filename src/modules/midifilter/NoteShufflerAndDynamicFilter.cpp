#include "modules/midifilter/NoteShufflerAndDynamicFilter.h"

#include "modules/midifilter/MIDIFilterSupport.h"


namespace taviro {

using namespace midifilter;

MIDINoteShuffler::MIDINoteShuffler()
{
    setTypeId("com.taviro.MidiNoteShuffler");
    assignName("Note Shuffler");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    addNumber(this, 0, tr("Lowest Note"), ParameterGUIKind::slider, 0.0, 0.0, 127.0);
    addNumber(this, 1, tr("Highest Note"), ParameterGUIKind::slider, 127.0, 0.0, 127.0);
}

void MIDINoteShuffler::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id != -1 && id != 0 && id != 1)
        return;
    const int32_t lo = intOf(getParameter(0), 0, 127, 0);
    const int32_t hi = intOf(getParameter(1), 0, 127, 127);
    span_.store(static_cast<double>(std::abs(hi - lo)), std::memory_order_relaxed);
    lowest_.store(std::min(lo, hi), std::memory_order_relaxed);
}

int32_t MIDINoteShuffler::noteFor(int64_t r, double span, int32_t lowest)
{
    const double x = static_cast<double>(r) / 2147483647.0 * span;
    return std::clamp(static_cast<int32_t>(x) + lowest, 0, 127);
}

void MIDINoteShuffler::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const double span = span_.load(std::memory_order_relaxed);
    const int32_t lowest = lowest_.load(std::memory_order_relaxed);
    for (const MIDIEvent& e : midiInput(0)) {
        out.push_back(e);
        if (e.type() != 0x80 && e.type() != 0x90)
            continue;
        MIDIEvent& copy = out.back();
        Slot& slot = slots_[e.channel()][e.data1 & 0x7F];
        if (e.isNoteOn()) {
            if (slot.sounding == 0)
                slot.note = static_cast<uint8_t>(noteFor(random_.nextU32() >> 1, span, lowest));
            if (slot.sounding < 255)
                ++slot.sounding;
            copy.data1 = slot.note;
        } else if (slot.sounding > 0) {
            copy.data1 = slot.note;
            --slot.sounding;
        } else {
            // No note-on to follow: the note-off keeps its own key.
            copy.data1 &= 0x7F;
        }
    }
}

MIDINoteDynamicFilter::MIDINoteDynamicFilter()
{
    setTypeId("com.taviro.MIDINoteDynamicFilter");
    assignName("Note Filter (Dynamic)");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 2;
    addChoice(this, 0, tr("Filter mode"), 0.0,
              {tr("Lowest Note"), tr("Highest Note"), tr("Quietest Note"), tr("Loudest Note")});
    held_.reserve(heldCapacity);
}

void MIDINoteDynamicFilter::nameChannels() { nameFilterOutputs(outputChannels_, "Filtered note", "Other notes"); }

void MIDINoteDynamicFilter::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0) {
        mode_.store(intOf(pick(this, id, p, 0), 0, 3, 0), std::memory_order_relaxed);
        modeChanged_.store(true, std::memory_order_release);
    }
}

int32_t MIDINoteDynamicFilter::field(const MIDIEvent& e, int32_t mode) const
{
    return mode < 2 ? (e.data1 & 0x7F) : (e.data2 & 0x7F);
}

namespace {

// Lowest and quietest prefer smaller values.
bool better(int32_t mode, int32_t value, int32_t reference)
{
    return (mode == 0 || mode == 2) ? value < reference : value > reference;
}

int32_t startValue(int32_t mode) { return (mode == 0 || mode == 2) ? 127 : 0; }

MIDIEvent stopOf(const MIDIEvent& note, int32_t offset)
{
    MIDIEvent stop = note;
    stop.data2 = 0;
    stop.sampleOffset = offset;
    return stop;
}

MIDIEvent at(const MIDIEvent& note, int32_t offset)
{
    MIDIEvent moved = note;
    moved.sampleOffset = offset;
    return moved;
}

}  // namespace

int MIDINoteDynamicFilter::choose(int32_t mode) const
{
    int chosen = -1;
    int32_t best = startValue(mode);
    for (size_t i = 0; i < held_.size(); ++i) {
        const int32_t v = field(held_[i], mode);
        if (better(mode, v, best)) {
            best = v;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

void MIDINoteDynamicFilter::hold(const MIDIEvent& note)
{
    // Past the reserve the oldest held note is closed and forgotten, so
    // the list never grows on the audio thread.
    if (held_.size() >= heldCapacity) {
        midiOutput(1).push_back(stopOf(held_.front(), note.sampleOffset));
        held_.erase(held_.begin());
    }
    held_.push_back(note);
}

void MIDINoteDynamicFilter::process()
{
    std::vector<MIDIEvent>& kept = midiOutput(0);
    std::vector<MIDIEvent>& others = midiOutput(1);
    const int32_t mode = mode_.load(std::memory_order_relaxed);
    if (modeChanged_.exchange(false, std::memory_order_acquire)) {
        const int chosen = choose(mode);
        if (chosen >= 0) {
            const MIDIEvent next = held_[static_cast<size_t>(chosen)];
            const bool same = hasKept_ && next.status == kept_.status && next.data1 == kept_.data1 &&
                              next.data2 == kept_.data2 && next.data3 == kept_.data3 &&
                              next.sampleOffset == kept_.sampleOffset && next.timestamp == kept_.timestamp &&
                              next.detune == kept_.detune;
            if (!same) {
                held_.erase(held_.begin() + chosen);
                others.push_back(stopOf(next, 0));
                if (hasKept_) {
                    kept.push_back(stopOf(kept_, 0));
                    others.push_back(at(kept_, 0));
                    hold(at(kept_, 0));
                }
                kept_ = at(next, 0);
                hasKept_ = true;
                kept.push_back(kept_);
            }
        } else if (hasKept_) {
            kept.push_back(stopOf(kept_, 0));
            hasKept_ = false;
        }
    }
    for (const MIDIEvent& e : midiInput(0)) {
        const uint8_t type = e.type();
        if (type != 0x80 && type != 0x90)
            continue;
        const int32_t o = e.sampleOffset;
        if (e.isNoteOn()) {
            const int32_t value = field(e, mode);
            const int32_t reference = hasKept_ ? field(kept_, mode) : startValue(mode);
            if (better(mode, value, reference)) {
                if (hasKept_) {
                    kept.push_back(stopOf(kept_, o));
                    others.push_back(at(kept_, o));
                    hold(at(kept_, o));
                }
                kept_ = e;
                hasKept_ = true;
                kept.push_back(e);
            } else if (value != reference) {
                hold(e);
                others.push_back(e);
            }
            continue;
        }
        // The channel counts too: a key released on another channel must not
        // end the kept note and leave its own note held.
        if (hasKept_ && kept_.channel() == e.channel() && (kept_.data1 & 0x7F) == (e.data1 & 0x7F) &&
            kept_.detune == e.detune) {
            kept.push_back(stopOf(kept_, o));
            const int chosen = choose(mode);
            if (chosen >= 0) {
                const MIDIEvent next = held_[static_cast<size_t>(chosen)];
                held_.erase(held_.begin() + chosen);
                others.push_back(stopOf(next, o));
                kept_ = at(next, o);
                kept.push_back(kept_);
            } else {
                hasKept_ = false;
            }
            continue;
        }
        for (size_t i = held_.size(); i-- > 0;) {
            const MIDIEvent& h = held_[i];
            if (h.channel() == e.channel() && (h.data1 & 0x7F) == (e.data1 & 0x7F) && h.detune == e.detune) {
                held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        others.push_back(e);
    }
}

}  // namespace taviro
