/*
 * Makes one group of modules play several notes at once. The given group becomes the first voice,
 * and the other voices are copies read back from its saved text, with parameters linked to the
 * first voice's so that changes reach them. Parameter, preset and window calls are largely
 * forwarded to the first voice. In each block process() sorts incoming MIDI into one record per
 * voice, runs the voices that are not free and adds their outputs together. Records, voices and
 * the numbers in freeVoices_ share one index, so a change of voice count rebuilds the records.
 * Such changes hold voiceLock_, which process() only tries to take.
 */
#include "core/PolyphonicModlet.h"

#include "core/DSPInfo.h"
#include "core/NoteTables.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "base/Lanes.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

namespace taviro {
namespace {

// A link kept as owner names and ids instead of pointers, so that both ends can be looked up again
// after the group has been unregistered and the wrapper answers for it.
struct LinkEnds {
    std::string sourceOwner;
    int sourceId;
    std::string targetOwner;
    int targetId;
};

// The parameters a voice is linked to the first voice by: its published
// ones and the automatable ones with an id that are not among them.
void linkedParametersOf(ModletGroup* v0, std::vector<Parameter*>& list)
{
    v0->getPublishedParameters(list);
    std::vector<Parameter*> automatable;
    v0->getAutomatableParameters(automatable);
    for (Parameter* p : automatable)
        if (p->getId() >= 0 && std::find(list.begin(), list.end(), p) == list.end())
            list.push_back(p);
}

// The first candidate whose key beats every key before it and the bound;
// nullptr when none beats the bound.
template <typename Record, typename Bound, typename KeyOf, typename Beats>
Record* firstBest(const std::vector<Record*>& candidates, Bound bound, KeyOf keyOf, Beats beats)
{
    // The comparison is strict and the bound moves with each hit, so ties go to the earlier
    // candidate. With velocities 90, 64, 64, a bound of 127 and std::less, the bound goes 127, 90,
    // 64 and the second candidate is returned.
    Record* best = nullptr;
    for (Record* c : candidates)
        if (beats(keyOf(c), bound)) {
            bound = keyOf(c);
            best = c;
        }
    return best;
}

// A voice's block added to the sum. Each sample is one float addition, so
// the sum has the same bits at any vector width.
[[gnu::always_inline]] inline void addVoiceLoop(float* dst, const float* src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] += src[i];
}

void addVoicePlain(float* dst, const float* src, size_t n) { addVoiceLoop(dst, src, n); }

// The loop is shared through always_inline: its body is compiled again inside this function, under
// this function's avx2 target, while addVoicePlain keeps the baseline instructions. The function
// may therefore be called only where the processor has AVX2, which the choice of the pointer below
// sees to.
__attribute__((target("avx2"))) void addVoiceAvx2(float* dst, const float* src, size_t n)
{
    addVoiceLoop(dst, src, n);
}

using AddVoice = void (*)(float*, const float*, size_t);

AddVoice addVoice = lanes::bestLaneTarget() == lanes::LaneTarget::plain ? addVoicePlain : addVoiceAvx2;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// Several voices' blocks added to the sum in voice order, as addVoice one
// after the other would (each sample the same float additions in the same
// order), with eight registers of the sum held across all the voices
// instead of read and written back once per voice. V: one register of floats.
template <class V>
[[gnu::always_inline]] inline void addVoicesLoop(float* dst, const float* const* src, size_t voices, size_t n)
{
    constexpr size_t w = sizeof(V) / sizeof(float);
    constexpr size_t rows = 8;
    size_t start = 0;
    // Each step covers eight registers, so with four floats to a register it takes 32 samples. For
    // n = 100 the steps start at 0, 32 and 64, and the last 4 samples are left to the tail loop.
    for (; start + rows * w <= n; start += rows * w) {
        V sum[rows];
        // Copying through memcpy puts no alignment demand on the output or on the voices' blocks,
        // which a cast to a pointer to V would do.
        std::memcpy(sum, dst + start, sizeof sum);
        for (size_t v = 0; v < voices; ++v) {
            const float* s = src[v];
            // A voice without a block for this output leaves a null pointer in the list. It is
            // skipped here and again in the tail.
            if (!s)
                continue;
            for (size_t r = 0; r < rows; ++r) {
                V x;
                std::memcpy(&x, s + start + r * w, sizeof x);
                sum[r] += x;
            }
        }
        std::memcpy(dst + start, sum, sizeof sum);
    }
    // The usual block sizes leave no tail: no second pass over the voices.
    if (start == n)
        return;
    // The tail also goes voice by voice in the same order. Float addition depends on order, so
    // swapping the voices here would give the tail samples other bits than addVoice gives.
    for (size_t v = 0; v < voices; ++v)
        if (src[v])
            for (size_t i = start; i < n; ++i)
                dst[i] += src[v][i];
}

void addVoicesPlain(float* dst, const float* const* src, size_t voices, size_t n)
{
    addVoicesLoop<lanes::Floats4>(dst, src, voices, n);
}

__attribute__((target("avx2"))) void addVoicesAvx2(float* dst, const float* const* src, size_t voices, size_t n)
{
    addVoicesLoop<lanes::Floats>(dst, src, voices, n);
}
#pragma GCC diagnostic pop

using AddVoices = void (*)(float*, const float* const*, size_t, size_t);

AddVoices addVoices = lanes::bestLaneTarget() == lanes::LaneTarget::plain ? addVoicesPlain : addVoicesAvx2;

}  // namespace

// Switches both sum functions together and returns whether the wide one was in use, so that a
// caller can put the former choice back. Asking for the wide sum has no effect where the best lane
// target is plain. The two pointers are shared by all instances and are not atomic, so they must
// not be switched while a block is running on another thread.
bool PolyphonicModlet::useWideVoiceSum(bool wide)
{
    const bool was = addVoices == addVoicesAvx2;
    const bool avx2 = wide && lanes::bestLaneTarget() != lanes::LaneTarget::plain;
    addVoice = avx2 ? addVoiceAvx2 : addVoicePlain;
    addVoices = avx2 ? addVoicesAvx2 : addVoicesPlain;
    return was;
}

// Ids whose parameters the wrapper holds itself. For any other id, getParameter and the setters go
// to the first voice as long as there is one.
bool PolyphonicModlet::ownForValues(int id)
{
    return id == ModletParameterId::openUI || id == ModletParameterId::useFades || id == ModletParameterId::mutate ||
           id == ModletParameterId::randomize || id == ModletParameterId::mode;
}

// Differs from ownForValues by useFades alone: the wrapper keeps that value itself, but its links,
// active state and display text are handled by the first voice.
bool PolyphonicModlet::ownForLinks(int id)
{
    return id == ModletParameterId::openUI || id == ModletParameterId::mutate || id == ModletParameterId::randomize ||
           id == ModletParameterId::mode;
}

// Takes over the group as voice 0; it is deleted with the wrapper unless removeAllVoices hands it
// back first. The order matters: links are noted before the group is unregistered, the group is in
// voices_ before createVoices copies it, and the links are made again only once the wrapper has
// its name and voices.
PolyphonicModlet::PolyphonicModlet(ModletContext* context, ModletGroup* group, uint64_t polyphony)
    : polyphony_(polyphony)
{
    setContext(context);
    const std::string groupName = group->uniqueName();

    std::vector<LinkEnds> kept;
    ParameterPool* pool = ParameterPool::getInstance();
    if (pool) {
        std::vector<ParameterLinkPair> links;
        pool->getLinksOf(group, links);
        for (const ParameterLinkPair& l : links) {
            // An end without an owner has no name to be found by later, so such a link is not
            // kept.
            if (!l.source || !l.target || !l.source->getOwner() || !l.target->getOwner())
                continue;
            kept.push_back({l.source->getOwner()->getSourceName(), l.source->getId(),
                            l.target->getOwner()->getSourceName(), l.target->getId()});
        }
        pool->unregisterGroup(group, true, false);
    }

    setTypeId("com.taviro.PolyphonicModlet");
    NamedObject::setName(group->getDisplayName());

    PortCounts counts;
    auto countKinds = [&](int direction, uint32_t& sample, uint32_t& midi, uint32_t& frequency, uint32_t& magnitude) {
        for (const ChannelInfo& c : group->getChannels(direction)) {
            switch (c.kind) {
            case ChannelKind::sample: ++sample; break;
            case ChannelKind::midi: ++midi; break;
            case ChannelKind::frequency: ++frequency; break;
            case ChannelKind::magnitude: ++magnitude; break;
            }
        }
    };
    countKinds(0, counts.sampleIn, counts.midiIn, counts.frequencyIn, counts.magnitudeIn);
    countKinds(1, counts.sampleOut, counts.midiOut, counts.frequencyOut, counts.magnitudeOut);
    // The group's last sample output carries the voice's activity and is not passed on. A group
    // with three sample outputs gives a wrapper with two, and endIfSilent reads the third, at
    // index 2.
    if (counts.sampleOut > 1)
        --counts.sampleOut;
    else
        LOG_E << "Group to polyphonise is wrong!";
    setPortCounts(counts);

    // One slot more than the polyphony. It takes the new note while the voice it was stolen from
    // is still fading out, so with a polyphony of 4 there are five slots.
    slotCount_ = polyphony + 1;
    setGUIType(group->getGUIType());
    connectors_ = group->getConnectors();
    voices_.push_back(group);
    createVoices(polyphony);
    matchVoiceCount();

    if (pool) {
        auto resolve = [&](const std::string& owner, int id) -> Parameter* {
            // Links that named the group now lead to the wrapper for the ids it holds itself, and
            // to the first voice for the rest. Other owners are found by name, and a link with an
            // end that can't be found is dropped.
            if (owner == groupName)
                return ownForValues(id) ? Modlet::getParameter(id) : voices_[0]->getParameter(id);
            Modlet* m = findModlet(owner);
            return m ? m->getParameter(id) : nullptr;
        };
        for (const LinkEnds& l : kept) {
            Parameter* s = resolve(l.sourceOwner, l.sourceId);
            Parameter* t = resolve(l.targetOwner, l.targetId);
            if (s && t)
                pool->linkParameters(s, t, nullptr, true);
        }
    }
    group->containerMark = true;
    group->adapterMark = true;
    group->containerName = uniqueName();
    group->adapterName = uniqueName();
}

// The lock keeps a running block from using voices while they are deleted. Voices go from the last
// to the first, because the links of each copy are removed through voice 0, which must therefore
// still exist.
PolyphonicModlet::~PolyphonicModlet()
{
    MutexLock lock(voiceLock_);
    while (!voices_.empty())
        removeLastVoice();
    records_.clear();
}

bool PolyphonicModlet::init(ModletContext* context, DSPInfo* dspInfo)
{
    setContext(context);
    dspInfo_ = dspInfo;
    rebuildVoiceRecords();
    createChannels();
    if (ModletGroup* g = voice0()) {
        // Channels are matched by kind and by index within the kind, not by position. The group's
        // extra activity output finds no partner among the wrapper's channels, so its name is not
        // taken over.
        auto rename = [](std::vector<ChannelInfo>& mine, std::vector<ChannelInfo>& theirs) {
            for (ChannelInfo& c : mine)
                for (const ChannelInfo& t : theirs)
                    if (t.kind == c.kind && t.kindIndex == c.kindIndex) {
                        c.name = t.name;
                        break;
                    }
        };
        rename(inputChannels_, g->getChannels(0));
        rename(outputChannels_, g->getChannels(1));
    }
    return true;
}

// Starts over with every slot free, so notes that were being tracked are forgotten. It sizes the
// lists used while processing in advance, to keep the audio thread from allocating. It has to run
// after slotCount_ is settled and, once blocks are running, under voiceLock_.
void PolyphonicModlet::rebuildVoiceRecords()
{
    records_.clear();
    freeVoices_.clear();
    records_.resize(slotCount_);
    for (VoiceRecord& r : records_) {
        r.events.resize(1);
        // Up to 32 events for a voice in one block fit without allocation; clearing the list
        // between blocks keeps the capacity.
        r.events[0].reserve(32);
    }
    freeVoices_.reserve(slotCount_ + 1);
    stealCandidates_.reserve(slotCount_ + 1);
    // Room for every voice: a block fills it by index.
    sounding_.assign(slotCount_ + 1, 0);
    // One pointer for each output of each voice. With a polyphony of 4 and two outputs this makes
    // (5 + 1) * 2 = 12 entries, while five sounding voices use 10, so finishVoices has room to
    // gather them all.
    voiceBlocks_.assign((slotCount_ + 1) * std::max<size_t>(portCounts().sampleOut, 2), nullptr);
    lanes_.reserve(voices_.size());
    // The list is used as a stack from its end, so the highest slot is handed out first and slot 0
    // last.
    for (uint64_t i = 0; i < slotCount_; ++i)
        freeVoices_.push_back(static_cast<int32_t>(i));
}

// Gives a new voice the first voice's present values and then links each parameter to its
// counterpart of the same id, so that later changes follow. Parameters the copy doesn't have are
// passed over.
void PolyphonicModlet::linkVoiceToVoice0(ModletGroup* voice)
{
    ModletGroup* v0 = voice0();
    std::vector<Parameter*> list;
    linkedParametersOf(v0, list);
    for (Parameter* p : list) {
        const int id = p->getId();
        // These ids stay unlinked: a change of them on the first voice is not repeated on each
        // copy through a link.
        if (id == ModletParameterId::openUI || id == ModletParameterId::presetNumber ||
            id == ModletParameterId::mutate || id == ModletParameterId::randomize)
            continue;
        Parameter* q = voice->getParameter(id);
        if (!q)
            continue;
        // Text parameters are copied as strings; all other types go through double.
        if (p->getType() == ParameterType::text) {
            std::string text;
            p->getValue(text);
            voice->setParameter(q, text);
        } else {
            double v = 0.0;
            p->getValue(v);
            voice->setParameter(q, v);
        }
        if (p->getOwner())
            p->getOwner()->addParameterLink(id, q);
    }
}

// Adds count copies to the voices already there. The first voice is written to text once and read
// back for each copy. A failure stops the loop and keeps the voices made so far, so callers run
// matchVoiceCount afterwards to bring the polyphony down to what exists.
void PolyphonicModlet::createVoices(uint64_t count)
{
    ModletGroup* v0 = voice0();
    SelectionCodec* codec = services::selectionCodec();
    if (!v0 || count == 0)
        return;
    if (!codec) {
        LOG_E << "PolyphonicModlet: cannot copy voices without the selection reader";
        return;
    }
    // Brings the first voice's custom data up to date before the text is written; each copy takes
    // it up again through loadCustomData below.
    v0->saveCustomData();
    std::ostringstream out;
    if (!codec->saveSelection(v0, out, true)) {
        LOG_E << "PolyphonicModlet: writing the voice failed";
        return;
    }
    const std::string text = out.str();
    if (text.empty()) {
        LOG_E << "PolyphonicModlet: the voice text is empty";
        return;
    }
    ModletContext* context = getContext();
    DSPInfo* info = dspInfo_ ? dspInfo_ : (context ? context->getDSPInfo() : nullptr);
    for (uint64_t i = 1; i <= count; ++i) {
        // The text is read into a throwaway group, since a selection is loaded into a parent. The
        // first group found inside it is the voice.
        ModletGroup temporary;
        temporary.init(context, info);
        if (!codec->loadSelection(text, &temporary, context)) {
            LOG_E << "PolyphonicModlet: reading voice " << static_cast<unsigned long long>(i) << " failed";
            break;
        }
        std::vector<std::string> names;
        temporary.getModletNames(names);
        ModletGroup* voice = nullptr;
        for (const std::string& n : names) {
            if (auto* g = dynamic_cast<ModletGroup*>(temporary.getModlet(n))) {
                voice = g;
                // The voice must leave the temporary group before that goes out of scope, because
                // voices_ owns it from here on and removeLastVoice deletes it.
                temporary.removeModlet(n, false, false);
                break;
            }
        }
        if (!voice) {
            LOG_E << "PolyphonicModlet: the voice text holds no group";
            break;
        }
        voice->loadCustomData();
        // A new voice starts with its sinks bypassed, the same state endIfSilent leaves a finished
        // voice in. startVoice resumes them when a note arrives.
        voice->bypassSinks();
        voice->setParent(parent_);
        // What lanes_ has worked out holds for the former set of voices, so it is dropped before
        // the set changes.
        lanes_.invalidate();
        voices_.push_back(voice);
        linkVoiceToVoice0(voice);
    }
}

// Deletes the last voice, which is the first voice itself when no copies are left. Callers hold
// voiceLock_.
void PolyphonicModlet::removeLastVoice()
{
    if (voices_.empty())
        return;
    ModletGroup* last = voices_.back();
    ModletGroup* v0 = voices_.front();
    // The first voice's parameters point at those of the copy. These links must go before the copy
    // is deleted, or the next parameter change would follow pointers to freed parameters.
    if (last != v0) {
        std::vector<Parameter*> list;
        linkedParametersOf(v0, list);
        for (Parameter* p : list)
            if (Parameter* q = last->getParameter(p->getId()))
                if (p->getOwner())
                    p->getOwner()->removeParameterLink(p->getId(), q);
    }
    lanes_.invalidate();
    voices_.pop_back();
    delete last;
}

void PolyphonicModlet::matchVoiceCount()
{
    // Records only for voices that exist: a note given to a missing voice
    // would hold its slot for ever.
    if (voices_.empty()) {
        polyphony_ = 0;
        slotCount_ = 0;
        return;
    }
    // Voice 0 is not counted, as it fills the extra slot. With a polyphony of 4 but only three
    // voices made, made is 2, the polyphony becomes 2 and slotCount_ 3, one record for each voice.
    const uint64_t made = voices_.size() - 1;
    if (made < polyphony_) {
        LOG_E << "PolyphonicModlet: only " << static_cast<unsigned long long>(made) << " of "
              << static_cast<unsigned long long>(polyphony_) << " voices could be made";
        polyphony_ = made;
    }
    slotCount_ = polyphony_ + 1;
}

// Changes the polyphony while the wrapper is in use. Going from 2 to 4 finds three voices and
// makes 4 + 1 - 3 = 2 more. The lock is held throughout, so blocks that fall in this time come out
// silent, and the records are rebuilt last, from the count that was actually reached.
void PolyphonicModlet::setVoiceCount(uint64_t n)
{
    MutexLock lock(voiceLock_);
    if (voices_.empty())
        return;
    while (voices_.size() > n + 1)
        removeLastVoice();
    if (voices_.size() < n + 1)
        createVoices(n + 1 - voices_.size());
    polyphony_ = n;
    matchVoiceCount();
    rebuildVoiceRecords();
}

// Undoes the wrapping: the copies are deleted and the original group is returned to the caller,
// who owns it from then on. Returns null if there are no voices. Afterwards records_ is empty, so
// process() returns at once, and the forwarding methods fall back to Modlet or do nothing.
ModletGroup* PolyphonicModlet::removeAllVoices()
{
    MutexLock lock(voiceLock_);
    if (voices_.empty())
        return nullptr;
    ModletGroup* v0 = voices_.front();
    while (voices_.size() > 1)
        removeLastVoice();
    // Only empties the list. Calling removeLastVoice once more would delete the group that is
    // about to be returned.
    voices_.clear();
    polyphony_ = 0;
    slotCount_ = 0;
    v0->containerMark = false;
    v0->adapterMark = false;
    v0->containerName.clear();
    v0->adapterName.clear();
    records_.clear();
    freeVoices_.clear();
    return v0;
}

// ---- forwarded operations ----

void PolyphonicModlet::setParent(ModletGroup* parent)
{
    parent_ = parent;
    for (ModletGroup* v : voices_)
        v->ModletGroup::setParent(parent);
}

void PolyphonicModlet::setDisplayName(const std::string& name)
{
    Modlet::setDisplayName(name);
    if (ModletGroup* v = voice0())
        v->setDisplayName(name);
}

void PolyphonicModlet::applyDisplayName(const std::string& name)
{
    NamedObject::setName(name);
    if (container_)
        container_.load()->setTitle(name);
    if (ModletGroup* v = voice0())
        v->applyDisplayName(name);
}

// The first voice carries the wrapper's name as its container and adapter, set in the constructor,
// so a rename has to be passed on here.
void PolyphonicModlet::setUniqueName(const std::string& name)
{
    Modlet::setUniqueName(name);
    if (ModletGroup* v = voice0()) {
        v->containerName = name;
        v->adapterName = name;
    }
}

ConnectorEntry* PolyphonicModlet::getConnector(unsigned index)
{
    return voice0() ? voice0()->getConnector(index) : Modlet::getConnector(index);
}
void PolyphonicModlet::setConnector(const ConnectorEntry& e, int index)
{
    if (voice0())
        voice0()->setConnector(e, index);
}
void PolyphonicModlet::addConnector(const ConnectorEntry& e)
{
    if (voice0())
        voice0()->addConnector(e);
}
std::vector<ConnectorEntry>& PolyphonicModlet::getConnectors()
{
    return voice0() ? voice0()->getConnectors() : Modlet::getConnectors();
}
void PolyphonicModlet::setConnectors(const std::vector<ConnectorEntry>& entries)
{
    if (voice0())
        voice0()->setConnectors(entries);
}
int PolyphonicModlet::getGUIType() { return voice0() ? voice0()->getGUIType() : 2; }
void PolyphonicModlet::setWindowGeometry(const WindowGeometry& g)
{
    if (voice0())
        voice0()->setWindowGeometry(g);
}
const WindowGeometry* PolyphonicModlet::getWindowGeometry()
{
    return voice0() ? voice0()->getWindowGeometry() : Modlet::getWindowGeometry();
}

void PolyphonicModlet::saveCustomData()
{
    if (ModletGroup* v = voice0())
        v->saveCustomData();
}

void PolyphonicModlet::loadCustomData()
{
    if (ModletGroup* v = voice0())
        v->loadCustomData();
}

// Starts the modules inside every voice, copies included, by going through the children rather
// than calling start on the voice groups.
void PolyphonicModlet::start()
{
    for (ModletGroup* v : voices_)
        for (auto& [n, m] : v->getChildren())
            m->start();
}

void PolyphonicModlet::stop()
{
    // Clears the wrapper's outputs and those of each voice, so that no old block is left to be
    // heard or summed after the stop.
    clearBuffers(1, allChannelKinds);
    for (ModletGroup* v : voices_) {
        v->clearBuffers(1, allChannelKinds);
        for (auto& [n, m] : v->getChildren())
            m->stop();
    }
}

void PolyphonicModlet::setProcessingMode(ProcessingMode mode, bool notify)
{
    Modlet::setProcessingMode(mode, notify);
    if (ModletGroup* v = voice0())
        v->ModletGroup::setProcessingMode(mode, false);
}

void PolyphonicModlet::setOffline()
{
    for (ModletGroup* v : voices_) {
        for (auto& [n, m] : v->getChildren())
            m->setOffline();
        if (v->getInputConnector())
            v->getInputConnector()->setOffline();
        if (v->getOutputConnector())
            v->getOutputConnector()->setOffline();
    }
}

bool PolyphonicModlet::setDSPInfo(DSPInfo* info)
{
    if (!Modlet::setDSPInfo(info))
        return false;
    for (ModletGroup* v : voices_)
        if (!v->ModletGroup::setDSPInfo(info))
            return false;
    return true;
}

ModuleWindow* PolyphonicModlet::getGUI() { return voice0() ? voice0()->getGUI() : nullptr; }
void PolyphonicModlet::hideGUI()
{
    if (voice0())
        voice0()->hideGUI();
}
void PolyphonicModlet::closeGUI()
{
    if (voice0())
        voice0()->closeGUI();
}
bool PolyphonicModlet::openGUI(void* parent) { return voice0() ? voice0()->openGUI(parent) : false; }
bool PolyphonicModlet::hasFlags(uint32_t mask) { return voice0() ? voice0()->ModletGroup::hasFlags(mask) : Modlet::hasFlags(mask); }

void PolyphonicModlet::setCustomData(const std::string& key, const std::string& value)
{
    if (voice0())
        voice0()->setCustomData(key, value);
}
std::string& PolyphonicModlet::getCustomData(const std::string& key)
{
    return voice0() ? voice0()->getCustomData(key) : Modlet::getCustomData(key);
}
bool PolyphonicModlet::hasCustomData(const std::string& key) { return voice0() && voice0()->hasCustomData(key); }
std::vector<std::string> PolyphonicModlet::getCustomDataKeys()
{
    return voice0() ? voice0()->getCustomDataKeys() : std::vector<std::string>();
}
void PolyphonicModlet::parameterChoicesChanged(Parameter* p)
{
    if (voice0())
        voice0()->parameterChoicesChanged(p);
}
void PolyphonicModlet::randomize()
{
    if (voice0())
        voice0()->randomize();
}
void PolyphonicModlet::mutate()
{
    if (voice0())
        voice0()->mutate();
}
void PolyphonicModlet::getPresetNames(std::vector<std::string>& out)
{
    if (voice0())
        voice0()->getPresetNames(out);
}
void PolyphonicModlet::finishSave()
{
    if (voice0())
        voice0()->finishSave();
}
void PolyphonicModlet::finishLoad()
{
    if (voice0())
        voice0()->finishLoad();
}
unsigned PolyphonicModlet::addPreset(bool isStatic, bool withCustomData)
{
    return voice0() ? voice0()->addPreset(isStatic, withCustomData) : 0;
}
void PolyphonicModlet::resetPreset(unsigned index)
{
    if (voice0())
        voice0()->resetPreset(index);
}
void PolyphonicModlet::copyPreset(unsigned from, unsigned to)
{
    if (voice0())
        voice0()->copyPreset(from, to);
}
void PolyphonicModlet::removePreset(unsigned index)
{
    if (voice0())
        voice0()->removePreset(index);
}
void PolyphonicModlet::renamePreset(unsigned index, const std::string& name)
{
    if (voice0())
        voice0()->renamePreset(index, name);
}
void PolyphonicModlet::reorderPresets(const std::vector<unsigned>& order, const std::map<unsigned, bool>& flags)
{
    if (voice0())
        voice0()->reorderPresets(order, flags);
}
std::vector<PresetRecord*>& PolyphonicModlet::getPresets()
{
    return voice0() ? voice0()->getPresets() : Modlet::getPresets();
}
void PolyphonicModlet::setPresetParameterRange(unsigned preset, int id, Parameter* parameter, const std::string& text,
                                               bool locked, double userMin, double userMax, double mutationFactor)
{
    if (voice0())
        voice0()->setPresetParameterRange(preset, id, parameter, text, locked, userMin, userMax, mutationFactor);
}
void PolyphonicModlet::setParameterRangeInPresets(int id, bool locked, double userMin, double userMax, double factor)
{
    if (voice0())
        voice0()->setParameterRangeInPresets(id, locked, userMin, userMax, factor);
}
void PolyphonicModlet::setPresetCustomData(unsigned preset, const std::string& key, const std::string& value)
{
    if (voice0())
        voice0()->setPresetCustomData(preset, key, value);
}
void PolyphonicModlet::clearPresets()
{
    if (voice0())
        voice0()->clearPresets();
}
PresetsAside PolyphonicModlet::takePresets()
{
    return voice0() ? voice0()->takePresets() : Modlet::takePresets();
}
void PolyphonicModlet::restorePresets(PresetsAside&& aside)
{
    // Presets go back to the object takePresets got them from: the first voice if there is one,
    // else the wrapper.
    if (voice0())
        voice0()->restorePresets(std::move(aside));
    else
        Modlet::restorePresets(std::move(aside));
}

// ---- parameter façade ----

Parameter* PolyphonicModlet::getParameter(int id)
{
    if (ownForValues(id) || !voice0())
        return Modlet::getParameter(id);
    return voice0()->getParameter(id);
}

bool PolyphonicModlet::setParameter(int id, const std::string& text)
{
    if (ownForValues(id) || !voice0())
        return Modlet::setParameter(id, text);
    return voice0()->setParameter(id, text);
}

// The whole call, such as setParameter(p, v), is one macro argument because its comma lies inside
// parentheses. Putting Modlet:: before it picks the base version and so avoids calling the
// forwarding method again. Every path returns, so a function body needs nothing else, and a null
// parameter gives false.
#define POLY_FORWARD(call)                                                      \
    if (!p)                                                                     \
        return false;                                                           \
    if (ownForValues(p->getId()) || !voice0())                                  \
        return Modlet::call;                                                    \
    return voice0()->call;

bool PolyphonicModlet::setParameter(Parameter* p, float v) { POLY_FORWARD(setParameter(p, v)) }
bool PolyphonicModlet::setParameter(Parameter* p, int v) { POLY_FORWARD(setParameter(p, v)) }
bool PolyphonicModlet::setParameter(Parameter* p, const std::string& v) { POLY_FORWARD(setParameter(p, v)) }
bool PolyphonicModlet::setParameter(Parameter* p, bool v) { POLY_FORWARD(setParameter(p, v)) }
bool PolyphonicModlet::setParameter(Parameter* p, double v) { POLY_FORWARD(setParameter(p, v)) }
bool PolyphonicModlet::setParameter(Parameter* p, const Parameter& source) { POLY_FORWARD(setParameter(p, source)) }
bool PolyphonicModlet::setIncrementedParameter(Parameter* p, double v, int steps)
{
    POLY_FORWARD(setIncrementedParameter(p, v, steps))
}
bool PolyphonicModlet::setDecrementedParameter(Parameter* p, double v, int steps)
{
    POLY_FORWARD(setDecrementedParameter(p, v, steps))
}
#undef POLY_FORWARD

void PolyphonicModlet::setParameterActive(Parameter* p, bool active)
{
    if (!p)
        return;
    if (ownForLinks(p->getId()) || !voice0())
        Modlet::setParameterActive(p, active);
    else
        voice0()->setParameterActive(p, active);
}

void PolyphonicModlet::getDisplayText(Parameter* p, std::string& text)
{
    if (!p)
        return;
    if (ownForLinks(p->getId()) || !voice0()) {
        ParameterSource::getDisplayText(p, text);
        return;
    }
    // A virtual parameter stands for another one, so the text comes from the owner of its target,
    // which may format it in its own way. Without a target or an owner the general text below is
    // used.
    if (auto* v = dynamic_cast<VirtualParameter*>(p)) {
        Parameter* t = v->getTarget();
        if (t && t->getOwner()) {
            t->getOwner()->getDisplayText(t, text);
            return;
        }
    }
    voice0()->ParameterSource::getDisplayText(p, text);
}

void PolyphonicModlet::addParameterLink(int id, Parameter* target)
{
    if (ownForLinks(id) || !voice0())
        Modlet::addParameterLink(id, target);
    else
        voice0()->addParameterLink(id, target);
}

void PolyphonicModlet::removeParameterLink(int id, Parameter* target)
{
    if (ownForLinks(id) || !voice0())
        Modlet::removeParameterLink(id, target);
    else
        voice0()->removeParameterLink(id, target);
}

void PolyphonicModlet::fireParameterUpdate(Parameter* p, bool notifySelf)
{
    if (!p)
        return;
    const int id = p->getId();
    // An update of setAsCurrent is sent out by the wrapper too, although its value is not among
    // those ownForValues lists.
    if (ownForValues(id) || id == ModletParameterId::setAsCurrent || !voice0())
        Modlet::fireParameterUpdate(p, notifySelf);
    else
        voice0()->fireParameterUpdate(p, notifySelf);
}

namespace {
// Ids left out of the first voice's lists, so that where they are listed they come from the
// wrapper. presetNumber is treated the other way round: getParameter takes it from the first
// voice, so the wrapper's own is left out.
bool hiddenFromList(int id)
{
    return id == ModletParameterId::setAsCurrent || id == ModletParameterId::openUI || id == ModletParameterId::mutate ||
           id == ModletParameterId::randomize || id == ModletParameterId::mode;
}

// The first voice's list less what the wrapper answers for, then the
// wrapper's own less the preset number.
void appendVoiceThenOwn(const std::vector<Parameter*>& theirs, const std::vector<Parameter*>& mine,
                        std::vector<Parameter*>& out)
{
    for (Parameter* p : theirs)
        if (!hiddenFromList(p->getId()))
            out.push_back(p);
    for (Parameter* p : mine)
        if (p->getId() != ModletParameterId::presetNumber)
            out.push_back(p);
}
}  // namespace

void PolyphonicModlet::getPublishedParameters(std::vector<Parameter*>& out)
{
    std::vector<Parameter*> theirs;
    if (ModletGroup* v = voice0())
        v->getPublishedParameters(theirs);
    std::vector<Parameter*> mine;
    Modlet::getPublishedParameters(mine);
    appendVoiceThenOwn(theirs, mine, out);
}

void PolyphonicModlet::getAutomatableParameters(std::vector<Parameter*>& out)
{
    std::vector<Parameter*> theirs;
    if (ModletGroup* v = voice0())
        v->getAutomatableParameters(theirs);
    std::vector<Parameter*> mine;
    Modlet::getAutomatableParameters(mine);
    appendVoiceThenOwn(theirs, mine, out);
}

void PolyphonicModlet::getParameters(std::vector<Parameter*>& out)
{
    if (ModletGroup* v = voice0()) {
        std::vector<Parameter*> theirs;
        v->getParameters(theirs);
        // useFades is dropped here as well, so that it can come only from the wrapper's own table
        // and is not listed twice.
        for (Parameter* p : theirs)
            if (!hiddenFromList(p->getId()) && p->getId() != ModletParameterId::useFades)
                out.push_back(p);
    }
    for (auto& [id, p] : parameterMap())
        if (id != ModletParameterId::presetNumber)
            out.push_back(p);
}

// Reports the links that matter outside. It joins the first voice's links, less those of its
// built-in parameters, with the wrapper's own, and then removes every link that ends in a voice,
// which includes those linkVoiceToVoice0 made to the copies.
void PolyphonicModlet::getParameterLinks(std::vector<ParameterLinkPair>& out)
{
    std::vector<ParameterLinkPair> all;
    if (ModletGroup* v = voice0()) {
        std::vector<ParameterLinkPair> theirs;
        v->getParameterLinks(theirs);
        auto builtIn = [v](const Parameter* q) {
            return q && q->getOwner() == v &&
                   (q->getId() == ModletParameterId::mode || q->getId() == ModletParameterId::randomize ||
                    q->getId() == ModletParameterId::mutate || q->getId() == ModletParameterId::openUI);
        };
        for (const ParameterLinkPair& l : theirs)
            if (!builtIn(l.source) && !builtIn(l.target))
                all.push_back(l);
    }
    // The source is looked up through getParameter, so a link stored on the wrapper under a
    // forwarded id is reported with the first voice's parameter as its source.
    for (auto& [id, t] : linkMap())
        all.push_back({getParameter(id), t});
    for (const ParameterLinkPair& l : all) {
        bool toVoice = false;
        if (l.target && l.target->getOwner()) {
            const std::string owner = l.target->getOwner()->getSourceName();
            for (ModletGroup* v : voices_)
                if (v->uniqueName() == owner)
                    toVoice = true;
        }
        if (!toVoice)
            out.push_back(l);
    }
}

// ---- voice allocation (audio thread) ----

void PolyphonicModlet::appendStoredMessages(VoiceRecord& r, int32_t offset)
{
    if (lastPitchBendSet_) {
        MIDIEvent e = lastPitchBend_;
        e.sampleOffset = offset;
        r.events[0].push_back(e);
    }
    if (lastProgramChangeSet_) {
        MIDIEvent e = lastProgramChange_;
        e.sampleOffset = offset;
        r.events[0].push_back(e);
    }
}

// Begins a note in slot o, which the caller has already taken from freeVoices_. The note, detune,
// frequency and start stamp stored here are what later events are matched by and what steal
// chooses by.
void PolyphonicModlet::startVoice(size_t o, const MIDIEvent& e, int32_t note, float detune, uint8_t velocity,
                                  float frequency)
{
    VoiceRecord& r = records_[o];
    r.state = VoiceState::held;
    if (o < voices_.size())
        voices_[o]->resumeSinks();
    r.startStamp = static_cast<int64_t>(getCurrentCycle()) + e.sampleOffset;
    r.note = note;
    r.detune = detune;
    r.velocity = velocity;
    r.frequency = frequency;
    appendStoredMessages(r, e.sampleOffset);
    r.events[0].push_back(e);
}

// Releases a held voice and starts the new note in the last free slot, so that the old note can
// fade out rather than being cut. The new note is dropped if the protection covers all notes or no
// voice qualifies.
void PolyphonicModlet::steal(const MIDIEvent& e, int32_t note, float detune, uint8_t velocity, uint64_t cycle)
{
    // Detune is in cents, 1200 to the octave: 1200 doubles the table frequency and -1200 halves
    // it.
    const float newFrequency = std::pow(2.0f, detune / 1200.0f) * noteFrequencies()[note];
    const NoteProtection protection = noteProtection.load(std::memory_order_relaxed);
    const StealingPriority priority = stealingPriority.load(std::memory_order_relaxed);
    if (protection == NoteProtection::all)
        return;
    stealCandidates_.clear();
    for (size_t i = 0; i < records_.size(); ++i) {
        VoiceRecord& r = records_[i];
        // Only held voices can be chosen, as a released one is already on its way to freeing its
        // slot. The pointers stay good because records_ is not resized while a block runs.
        if (r.note != -1 && r.state == VoiceState::held) {
            r.index = static_cast<int32_t>(i);
            if (priority == StealingPriority::closest)
                r.distance = std::fabs(r.frequency - newFrequency);
            stealCandidates_.push_back(&r);
        }
    }
    if (protection == NoteProtection::lowest || protection == NoteProtection::highest) {
        const bool lowest = protection == NoteProtection::lowest;
        // The starting bounds lie beyond any note's frequency, so the first candidate is taken and
        // then improved on. With 220, 110 and 330 Hz held and the lowest protected, the 110 Hz
        // voice leaves the list. If it is the only one held, the list becomes empty and the new
        // note is dropped.
        float bound = lowest ? 100000000.0f : -1.0f;
        int chosen = -1;
        for (size_t i = 0; i < stealCandidates_.size(); ++i) {
            const float f = stealCandidates_[i]->frequency;
            if (lowest ? f < bound : f > bound) {
                bound = f;
                chosen = static_cast<int>(i);
            }
        }
        if (chosen >= 0)
            stealCandidates_.erase(stealCandidates_.begin() + chosen);
    }
    if (stealCandidates_.empty())
        return;
    VoiceRecord* victim = nullptr;
    if (stealCandidates_.size() == 1) {
        victim = stealCandidates_[0];
    } else {
        switch (priority) {
        case StealingPriority::arbitrary:
            victim = stealCandidates_[0];
            break;
        case StealingPriority::quietest:
            victim = firstBest(stealCandidates_, 127, [](const VoiceRecord* c) { return c->velocity; }, std::less<>());
            break;
        case StealingPriority::closest:
            victim = firstBest(stealCandidates_, dspInfo_ ? dspInfo_->nyquistFloat : 22050.0f,
                               [](const VoiceRecord* c) { return c->distance; }, std::less<>());
            break;
        case StealingPriority::oldest:
            // Only notes stamped before this block's cycle can win. At cycle 1000 a note started
            // at offset 12 has stamp 1012 and is passed over, so among several candidates a note
            // begun in this block is not stolen by age.
            victim = firstBest(stealCandidates_, static_cast<int64_t>(cycle),
                               [](const VoiceRecord* c) { return c->startStamp; }, std::less<>());
            break;
        case StealingPriority::newest:
            victim = firstBest(stealCandidates_, int64_t{0}, [](const VoiceRecord* c) { return c->startStamp; },
                               std::greater<>());
            break;
        }
    }
    if (!victim || freeVoices_.empty())
        return;
    const int32_t o = freeVoices_.back();
    freeVoices_.pop_back();
    // The note-off is made from the new note's event and so shares its sample offset and channel:
    // status 0x93 becomes 0x83. Key and detune are replaced by the victim's, because its voice
    // knows only its own note.
    MIDIEvent off = e;
    off.status = static_cast<uint8_t>(0x80 | (e.status & 0x0F));
    off.data1 = static_cast<uint8_t>(victim->note);
    off.detune = victim->detune;
    victim->events[0].push_back(off);
    victim->state = VoiceState::released;
    startVoice(static_cast<size_t>(o), e, note, detune, velocity, newFrequency);
}

// Sorts one event into the records of the voices it concerns. Notes go to a single voice, key
// pressure to the voices playing that key, and other channel messages to all voices that are not
// free. System messages are ignored.
void PolyphonicModlet::distribute(const MIDIEvent& e, uint64_t cycle, bool mono)
{
    const uint8_t type = e.status & 0xF0;
    switch (type) {
    case 0x80:
    case 0x90: {
        const int32_t k = e.data1 & 0x7F;
        const float d = e.detune;
        // A note-on with velocity 0 counts as a note-off, as MIDI defines it, so v > 0 alone tells
        // the two apart below.
        const uint8_t v = type == 0x90 ? (e.data2 & 0x7F) : 0;
        if (mono) {
            VoiceRecord& r = records_[0];
            if (v > 0) {
                voices_[0]->resumeSinks();
                appendStoredMessages(r, e.sampleOffset);
                r.events[0].push_back(e);
                // The state is set to released even though the key is down, so that finishVoice
                // checks voice 0 for silence after every block. Note-offs then have nothing to
                // change here, and the voice ends when its activity output reaches zero.
                r.state = VoiceState::released;
            } else {
                r.events[0].push_back(e);
            }
            return;
        }
        int m = -1;
        for (size_t i = 0; i < records_.size(); ++i)
            if (records_[i].note == k && records_[i].detune == d) {
                m = static_cast<int>(i);
                break;
            }
        if (v > 0) {
            if (m >= 0) {
                VoiceRecord& r = records_[static_cast<size_t>(m)];
                r.state = VoiceState::held;
                if (static_cast<size_t>(m) < voices_.size())
                    voices_[static_cast<size_t>(m)]->resumeSinks();
                r.startStamp = static_cast<int64_t>(cycle) + e.sampleOffset;
                appendStoredMessages(r, e.sampleOffset);
                r.events[0].push_back(e);
                return;
            }
            const size_t f = freeVoices_.size();
            // The last free slot is kept for stealing. With a polyphony of 4, four notes leave one
            // of five slots, and a fifth note goes to steal. That empties the list, and further
            // new notes are dropped until a released voice falls silent.
            if (f >= 2) {
                const int32_t o = freeVoices_.back();
                freeVoices_.pop_back();
                const float frequency = std::pow(2.0f, d / 1200.0f) * noteFrequencies()[k];
                startVoice(static_cast<size_t>(o), e, k, d, v, frequency);
            } else if (f == 1) {
                steal(e, k, d, v, cycle);
            }
            return;
        }
        if (m < 0 || records_[static_cast<size_t>(m)].state == VoiceState::free)
            return;
        records_[static_cast<size_t>(m)].state = VoiceState::released;
        records_[static_cast<size_t>(m)].events[0].push_back(e);
        return;
    }
    case 0xA0:
        for (VoiceRecord& r : records_)
            if (r.state != VoiceState::free && r.note == (e.data1 & 0x7F))
                r.events[0].push_back(e);
        return;
    case 0xB0:
        // Controllers 120 and 123 are MIDI's all sound off and all notes off. Voices are marked
        // released, not free, so each still runs until its activity is zero and its slot is
        // returned in the usual way.
        if (e.data1 == 120 || e.data1 == 123) {
            for (VoiceRecord& r : records_) {
                r.events[0].push_back(e);
                if (r.state != VoiceState::free)
                    r.state = VoiceState::released;
            }
            return;
        }
        break;
    case 0xC0:
        // Remembered as well as passed on, for voices that start later; see appendStoredMessages.
        lastProgramChange_ = e;
        lastProgramChangeSet_ = true;
        break;
    case 0xD0:
        break;
    case 0xE0:
        lastPitchBend_ = e;
        lastPitchBendSet_ = true;
        break;
    default:
        return;
    }
    for (VoiceRecord& r : records_)
        if (r.state != VoiceState::free)
            r.events[0].push_back(e);
}

// After a voice's run: its MIDI to the outputs, the end of a released
// voice whose activity has fallen silent, and its sink's inputs made ready
// for the next block. Inline, with the rare parts out of line.
[[gnu::always_inline]] inline void PolyphonicModlet::finishVoice(size_t i, GroupConnector* out, uint32_t block,
                                                                 uint32_t audioOuts)
{
    // MIDI and activity are read from the sink's inputs, so both steps must come before those
    // inputs are reset.
    if (!midiOutputs_.empty())
        takeVoiceMIDI(out);
    if (records_[i].state == VoiceState::released)
        endIfSilent(i, out, block, audioOuts);
    out->resetInputsForNextBlock();
}

// Appends the voice's MIDI to the wrapper's outputs, one output port after another. Events end up
// grouped by voice in the order the voices are finished, not sorted by sample offset.
void PolyphonicModlet::takeVoiceMIDI(GroupConnector* out)
{
    for (size_t k = 0; k < midiOutputs_.size(); ++k) {
        std::vector<MIDIEvent>& theirs = out->midiInput(static_cast<uint32_t>(k));
        if (!theirs.empty())
            midiOutputs_[k].insert(midiOutputs_[k].end(), theirs.begin(), theirs.end());
    }
}

void PolyphonicModlet::endIfSilent(size_t i, GroupConnector* out, uint32_t block, uint32_t audioOuts)
{
    // The activity channel lies just after the audio outputs. If the sink has no such input,
    // nothing tells that the voice is silent, and it stays released.
    if (audioOuts >= out->portCounts().sampleIn)
        return;
    const float* activity = out->sampleInput(audioOuts);
    // Only the last sample of the block is tested, and against exact zero: a voice that is silent
    // earlier but active again by the end of the block goes on.
    if (!activity || activity[block - 1] != 0.0f)
        return;
    // In mono-retrigger mode voice 0 is never taken from the stack, so it
    // must not be pushed twice.
    if (std::find(freeVoices_.begin(), freeVoices_.end(), static_cast<int32_t>(i)) == freeVoices_.end() &&
        freeVoices_.size() < records_.size())
        freeVoices_.push_back(static_cast<int32_t>(i));
    voices_[i]->bypassSinks();
    VoiceRecord& r = records_[i];
    r.state = VoiceState::free;
    // Clearing the note keeps this slot from matching a later key in distribute, which looks at
    // records whatever their state.
    r.note = -1;
}

void PolyphonicModlet::process()
{
    if (records_.empty() || !dspInfo_)
        return;
    // The audio thread must not wait for a change of voices. If the lock is taken, the block is
    // silent and its MIDI is not distributed.
    MutexTryLock lock(voiceLock_);
    if (!lock.held()) {
        clearBuffers(1, static_cast<int32_t>(ChannelKind::sample));
        return;
    }
    // Events belong to one block. Lists are emptied before distribution, including those of free
    // voices, which all sound off may have filled.
    for (VoiceRecord& r : records_)
        r.events[0].clear();
    const uint64_t cycle = getCurrentCycle();
    const bool mono = polyphony_ == 1 && retrigger.load(std::memory_order_relaxed);
    if (!midiInputs_.empty())
        for (const MIDIEvent& e : midiInputs_[0])
            distribute(e, cycle, mono);

    // The voices are added to the outputs, so these have to be zero first.
    clearBuffers(1, allChannelKinds);
    const uint32_t block = dspInfo_->blockSize;
    const uint32_t audioOuts = portCounts().sampleOut;
    const size_t n = std::min(records_.size(), voices_.size());
    // Voices in lockstep run module by module first; their outputs are then
    // gathered in voice order, as the per-voice path sums them.
    if (n >= 2 && sounding_.size() >= n && lanes_.lockstep(voices_)) {
        int32_t* const sounding = sounding_.data();
        size_t count = 0;
        for (size_t i = 0; i < n; ++i)
            if (!(mono && i == 1) && records_[i].state != VoiceState::free)
                sounding[count++] = static_cast<int32_t>(i);
        if (count >= 2) {
            // A voice's input side has nothing to pull: it runs here, with
            // its hand-over, so the voice's own pulls find it done.
            for (size_t k = 0; k < count; ++k) {
                const size_t i = static_cast<size_t>(sounding[k]);
                if (GroupConnector* in = voices_[i]->getInputConnector()) {
                    in->handOver(&sampleInputPointers_, &sampleInputValues_, &records_[i].events, nullptr, nullptr,
                                 false);
                    in->runHanded(cycle);
                }
            }
            lanes_.run(sounding, count, cycle);
            finishVoices(sounding, count, block, audioOuts);
            return;
        }
    }
    const size_t outs = std::min<size_t>(audioOuts, sampleOutputs_.size());
    for (size_t i = 0; i < n; ++i) {
        if (mono && i == 1)
            continue;
        VoiceRecord& r = records_[i];
        if (r.state == VoiceState::free)
            continue;
        ModletGroup* voice = voices_[i];
        // The voice's input side gets the wrapper's sample inputs and this voice's own events
        // before the output is run, since running the output pulls the rest of the voice.
        if (GroupConnector* in = voice->getInputConnector())
            in->handOver(&sampleInputPointers_, &sampleInputValues_, &r.events, nullptr, nullptr, false);
        GroupConnector* out = voice->getOutputConnector();
        if (!out)
            continue;
        out->runCycle(cycle, false);
        for (uint32_t j = 0; j < outs; ++j)
            if (const float* src = out->sampleInput(j))
                addVoice(sampleOutputs_[j], src, block);
        finishVoice(i, out, block, audioOuts);
    }
}

// The lockstep voices' blocks gathered in voice order and summed at the
// end (nothing in between touches them before the next block).
void PolyphonicModlet::finishVoices(const int32_t* voices, size_t count, uint32_t block, uint32_t audioOuts)
{
    const size_t outs = std::min<size_t>(audioOuts, sampleOutputs_.size());
    // If the pointers would not fit in the list, each voice is added at once as in the per-voice
    // path. The sum is the same, since the voices come in the same order.
    const bool gather = outs * count <= voiceBlocks_.size();
    const float** const blocks = voiceBlocks_.data();
    size_t gathered = 0;
    for (size_t g = 0; g < count; ++g) {
        const size_t i = static_cast<size_t>(voices[g]);
        GroupConnector* out = voices_[i]->getOutputConnector();
        if (!out)
            continue;
        if (gather) {
            for (uint32_t j = 0; j < outs; ++j)
                blocks[j * count + gathered] = out->sampleInput(j);
            ++gathered;
        } else {
            for (uint32_t j = 0; j < outs; ++j)
                if (const float* src = out->sampleInput(j))
                    addVoice(sampleOutputs_[j], src, block);
        }
        finishVoice(i, out, block, audioOuts);
    }
    if (gathered > 0)
        for (uint32_t j = 0; j < outs; ++j)
            addVoices(sampleOutputs_[j], blocks + j * count, gathered, block);
}

}  // namespace taviro
