// What the hosted unit changes on its own reaches the module through its
// event listener: edits of parameters in the unit's view, its preset, its
// parameter list (rebuilt with the links that ended at the old parameters),
// a parameter's name, range and value names, and its latency and tail. The
// listener's events are delivered on the GUI thread.
#include "hosting/au/ModletAU.h"

#include "core/VirtualParameter.h"

#include "core/ModletContext.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "base/Sanitize.h"
#include "core/DSPInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace taviro {

using namespace au;

namespace {

// ASCII text of at most `limit` characters; false when it is not ASCII.
bool asciiOf(const char* text, size_t limit, std::string& out)
{
    // Cleared first, so a false return leaves an empty string, which lookupPresetIndex uses
    // without looking at the result.
    out.clear();
    if (!text)
        return false;
    // Looking one character past the limit tells a text that just fits from one that is too long:
    // with a limit of 511, 511 characters pass and 512 are refused, and no more than 512 bytes are
    // read.
    const size_t n = strnlen(text, limit + 1);
    if (n > limit)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80)
            return false;
    out.assign(text, n);
    return true;
}

}  // namespace

void ModletAU::registerListener()
{
    // If creation fails the pointer stays null, which listenToParameter and onGuiIdle test; the
    // module then runs without hearing the unit's own changes.
    if (AUEventListenerCreate(&ModletAU::eventListenerProc, this, 0.1f, 0.01f, &eventListener_) != noErr) {
        eventListener_ = nullptr;
        return;
    }
    auto listen = [&](AudioUnitPropertyID id, AudioUnitScope scope) {
        AudioUnitEvent e;
        e.mEventType = kAudioUnitEvent_PropertyChange;
        e.mProperty = AudioUnitProperty{unit_, id, scope, 0};
        AUEventListenerAddEventType(eventListener_, this, &e);
    };
    // Just one of the two preset properties is listened to, and propertyChanged drops the other by
    // the same flag. The two places must agree.
    listen(usesCurrentPresetProperty_ ? kAudioUnitProperty_CurrentPreset : kAudioUnitProperty_PresentPreset,
           kAudioUnitScope_Global);
    if (!ignoreParameterListChanges_)
        listen(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global);
    for (AudioUnitScope s : {kAudioUnitScope_Global, kAudioUnitScope_Input, kAudioUnitScope_Output,
                             kAudioUnitScope_Group}) {
        listen(kAudioUnitProperty_ParameterInfo, s);
        listen(kAudioUnitProperty_ParameterValueStrings, s);
    }
    listen(kAudioUnitProperty_Latency, kAudioUnitScope_Global);
    listen(kAudioUnitProperty_TailTime, kAudioUnitScope_Global);
    // Covers the parameters known by now; rebuildParameters adds and removes the listening for
    // those that come and go later.
    for (const auto& [mid, target] : moduleParameterTargets_)
        listenToParameter(mid, true);
}

// The unit's id, scope and element are looked up in moduleParameterTargets_, so listening must be
// stopped before the entry is erased and started after it is added. Without a listener or an entry
// the call does nothing.
void ModletAU::listenToParameter(int32_t moduleId, bool listen)
{
    auto it = moduleParameterTargets_.find(moduleId);
    if (!eventListener_ || it == moduleParameterTargets_.end())
        return;
    AudioUnitEvent e;
    e.mEventType = kAudioUnitEvent_ParameterValueChange;
    e.mParameter = AudioUnitParameter{unit_, it->second.id, it->second.scope, it->second.element};
    if (listen)
        AUEventListenerAddEventType(eventListener_, this, &e);
    else
        AUEventListenerRemoveEventType(eventListener_, this, &e);
}

// Static entry point for the listener: refCon is the module given at creation, and the event type
// decides which member handles it. Other event types are ignored.
void ModletAU::eventListenerProc(void* refCon, void*, const AudioUnitEvent* event, uint64_t,
                                 AudioUnitParameterValue value)
{
    auto* m = static_cast<ModletAU*>(refCon);
    if (!m || !event)
        return;
    if (event->mEventType == kAudioUnitEvent_PropertyChange)
        m->propertyChanged(event->mProperty.mPropertyID, event->mProperty.mScope, event->mProperty.mElement);
    else if (event->mEventType == kAudioUnitEvent_ParameterValueChange)
        m->unitParameterEdited(event->mParameter.mParameterID, event->mParameter.mScope, value);
}

void ModletAU::onGuiIdle(double)
{
    // The view's edits are delivered in the same pass.
    editorIdle();
    // Delivery runs eventListenerProc from here, and a parameter list change handled there can
    // delete Parameter objects. Don't hold a Parameter pointer across this call.
    if (eventListener_)
        AUEventListenerDeliverPending(eventListener_);
}

// Walks the targets to get from the unit's id and scope to the module's id, and stops at the first
// match. An edit of a parameter the module doesn't have is ignored.
void ModletAU::unitParameterEdited(AudioUnitParameterID id, AudioUnitScope scope, float value)
{
    for (const auto& [mid, target] : moduleParameterTargets_) {
        if (target.id != id || target.scope != scope)
            continue;
        Parameter* p = getParameter(mid);
        if (!p)
            return;
        // The unit has the value already: the module's copy only follows.
        p->setValue(sanitized(static_cast<double>(value), 0.0));
        queueWindowUpdate(mid);
        // An edit in the unit's view is what MIDI learn waits for.
        if (editorFrame_)
            editorFrame_->parameterTouched(p);
        fireParameterUpdate(p, false);
        return;
    }
}

// Names decide before the number: first the file name, then the stored name, and presetNumber only
// when neither is found. A name that isn't ASCII or is longer than 511 characters is looked up as
// an empty string. The result -99 means no match, and presetStep tests for that value.
int32_t ModletAU::lookupPresetIndex(const AUPreset& preset) const
{
    std::string name;
    asciiOf(preset.presetName, 511, name);
    if (auto it = presetIndexByFileName_.find(name); it != presetIndexByFileName_.end())
        return it->second;
    if (auto it = presetIndexByStoredName_.find(name); it != presetIndexByStoredName_.end())
        return it->second;
    if (auto it = presetIndexByNumber_.find(preset.presetNumber); it != presetIndexByNumber_.end())
        return it->second;
    return -99;
}

void ModletAU::presetStep(const AUPreset& preset, bool fromCurrentPreset)
{
    // The echo of the module's own selection.
    if (presetChangeInProgress_.exchange(false))
        return;
    if (fromCurrentPreset)
        recordNextPresetChangeOnly_.store(true);
    const int32_t i = lookupPresetIndex(preset);
    if (i == -99) {
        // Nothing is fired for an unknown preset, so the flag is taken back here; left up, it
        // would be met by some later, unrelated preset change.
        recordNextPresetChangeOnly_.store(false);
        return;
    }
    Parameter* p = getParameter(ModletParameterId::presetNumber);
    if (!p)
        return;
    // A PresentPreset notice for the index already shown is dropped: with presetNumber at 3, a
    // notice for 3 ends here without raising the flag. A CurrentPreset notice goes on even when
    // the index is the same.
    if (!fromCurrentPreset) {
        int32_t now = 0;
        p->getValue(now);
        if (now == i)
            return;
        recordNextPresetChangeOnly_.store(true);
    }
    p->setValue(i);
    fireParameterUpdate(p, true);
}

// Handles the properties that registerListener asks for. For the parameter list, element is a real
// element of the scope; for parameter info and value names it carries the unit's parameter id.
void ModletAU::propertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    if (!unit_)
        return;
    const std::string& type = unitName_;
    switch (id) {
    case kAudioUnitProperty_CurrentPreset:
    case kAudioUnitProperty_PresentPreset: {
        const bool current = id == kAudioUnitProperty_CurrentPreset;
        if (current != usesCurrentPresetProperty_)
            return;
        LOG_I << type << (current ? " kAudioUnitProperty_CurrentPreset has changed"
                                  : " AudioUnitProperty_PresentPreset has changed");
        AUPreset preset{};
        uint32_t size = sizeof preset;
        if (AudioUnitGetProperty(unit_, id, kAudioUnitScope_Global, 0, &preset, &size) != noErr)
            return;
        presetStep(preset, current);
        return;
    }
    case kAudioUnitProperty_ParameterList: {
        LOG_I << type << " kAudioUnitProperty_ParameterList has changed for " << scope << "," << element;
        // rebuildParameters compares elements exactly, so the wildcard would match no parameter to
        // take out; it is turned into element 0 first.
        if (element == kAudioUnitElement_Any) {
            LOG_I << "received -1, let's say it's 0?";
            element = 0;
        }
        rebuildParameters(scope, element);
        return;
    }
    case kAudioUnitProperty_ParameterInfo: {
        LOG_I << type << " kAudioUnitProperty_ParameterInfo has changed for " << scope << "," << element;
        // unitParameters_ leads from the unit's parameter id to the module's id.
        auto it = unitParameters_.find(element);
        if (it == unitParameters_.end())
            return;
        Parameter* p = getParameter(it->second);
        AudioUnitParameterInfo info{};
        uint32_t size = sizeof info;
        if (!p || AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterInfo, scope, element, &info, &size) != noErr)
            return;
        p->setName(unitParameterName(scope, element, info, true));
        const double min = sanitized(static_cast<double>(info.minValue), 0.0);
        const double max = sanitized(static_cast<double>(info.maxValue), 1.0);
        // Ordered here because a unit may report its range reversed: a minimum of 10 and a maximum
        // of 0 are stored as 0 to 10.
        p->setMin(std::min(min, max));
        p->setMax(std::max(min, max));
        queueWindowUpdate(it->second);
        return;
    }
    case kAudioUnitProperty_ParameterValueStrings: {
        LOG_I << type << " kAudioUnitProperty_ParameterValueStrings has changed for " << scope << "," << element;
        auto it = unitParameters_.find(element);
        if (it == unitParameters_.end())
            return;
        Parameter* p = getParameter(it->second);
        plist_t array = nullptr;
        uint32_t size = sizeof array;
        if (!p ||
            AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterValueStrings, scope, element, &array, &size) !=
                noErr ||
            !array)
            return;
        std::vector<std::string> choices;
        // Anything but an array leaves choices empty, so the parameter ends up with no value
        // names.
        if (plist_get_node_type(array) == PLIST_ARRAY)
            for (uint32_t k = 0; k < plist_array_get_size(array); ++k) {
                char* text = nullptr;
                // The item still belongs to the array and must not be freed by itself; the text is
                // a copy of ours, and freeing it is harmless when it stayed null.
                plist_t item = plist_array_get_item(array, k);
                if (item && plist_get_node_type(item) == PLIST_STRING)
                    plist_get_string_val(item, &text);
                std::string ascii;
                // A name that can't be used becomes a blank rather than being left out, so later
                // names keep their positions: of "Off", an unreadable name and "On", "On" stays at
                // index 2.
                choices.push_back(asciiOf(text, 511, ascii) ? ascii : " ");
                std::free(text);
            }
        plist_free(array);
        p->clearChoices();
        p->addChoices(choices);
        queueWindowUpdate(it->second);
        return;
    }
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime: {
        double seconds = 0.0;
        uint32_t size = sizeof seconds;
        if (AudioUnitGetProperty(unit_, id, kAudioUnitScope_Global, 0, &seconds, &size) != noErr)
            return;
        // The unit answers in seconds and the module keeps samples: 0.01 s at 44100 gives 441.
        // That rate stands in until dspInfo_ is set.
        const double rate = dspInfo_ ? dspInfo_->sampleRate : 44100.0;
        const auto samples = static_cast<float>(rate * sanitized(seconds, 0.0));
        if (id == kAudioUnitProperty_Latency) {
            latencySamples_ = samples;
            LOG_I << getDisplayName() << " global latency changed to: " << latencySamples_.load() << " samples";
        } else {
            tailSamples_ = samples;
            LOG_I << getDisplayName() << " tail changed to: " << tailSamples_ << " samples";
        }
        return;
    }
    default:
        return;
    }
}

// Takes out the parameters of this scope and element, has addUnitParameters build them anew, then
// puts back listening, pool registration, group parameters and links. What is put back is matched
// by the module's parameter id alone. Parameters of other scopes and elements stay as they are.
void ModletAU::rebuildParameters(AudioUnitScope scope, AudioUnitElement element)
{
    // The audio thread reads the parameter maps: it is kept out (it
    // try-locks the graph) while they change.
    MutexOLD* graph = getContext() ? getContext()->getGraphMutex() : nullptr;
    // Locked and unlocked by hand, so a return added anywhere below would leave the graph locked.
    // Without a context the rebuild runs unlocked.
    if (graph)
        graph->lock();
    ParameterPool* pool = ParameterPool::peekInstance();
    // The links of a parameter that goes are kept by the modules' unique
    // names and the parameters' ids, under the id of ours, and made again
    // once a parameter of that id is built; each link once.
    struct SavedLink {
        std::string sourceModule;
        int32_t sourceId;
        std::string targetModule;
        int32_t targetId;
        bool operator==(const SavedLink&) const = default;
    };
    std::map<int32_t, std::vector<SavedLink>> links;
    // A flat list of all links kept so far, whichever parameter they were found at. A link from
    // parameter 3 to parameter 5, both going, turns up twice: it is kept under 3 and skipped when
    // 5 is reached.
    std::vector<SavedLink> saved;
    std::map<int32_t, std::vector<VirtualParameter*>> mirrors;
    for (auto it = moduleParameterTargets_.begin(); it != moduleParameterTargets_.end();) {
        if (it->second.scope != scope || it->second.element != element) {
            ++it;
            continue;
        }
        const int32_t mid = it->first;
        // Has to come before the erase at the end of the loop, as the target is looked up in the
        // map.
        listenToParameter(mid, false);
        if (Parameter* p = getParameter(mid)) {
            // Group parameters that stand for this one move to its new
            // incarnation; until then they leave it.
            std::vector<Parameter*> sources;
            getLinkSources(mid, sources);
            for (Parameter* s : sources)
                if (auto* g = dynamic_cast<VirtualParameter*>(s); g && g->getTarget() == p) {
                    g->detachFromTarget();
                    mirrors[mid].push_back(g);
                }
            if (pool) {
                std::vector<ParameterLinkPair> pairs;
                pool->getLinks(p, pairs);
                for (const ParameterLinkPair& l : pairs) {
                    // An end without an owner has no module name to be found by later, so such a
                    // link can't be kept.
                    if (!l.source || !l.target || !l.source->getOwner() || !l.target->getOwner())
                        continue;
                    const SavedLink link{l.source->getOwner()->getSourceName(), l.source->getId(),
                                         l.target->getOwner()->getSourceName(), l.target->getId()};
                    if (std::find(saved.begin(), saved.end(), link) != saved.end())
                        continue;
                    saved.push_back(link);
                    links[mid].push_back(link);
                }
                // Done while the parameter is still alive, and after its links have been read, so
                // the pool isn't left with a pointer to a deleted object.
                pool->unregisterParameter(p);
            }
            mutableParameterMap().erase(mid);
            // A group parameter left without a new target keeps this one.
            if (mirrors.count(mid))
                retiredParameters_.push_back(p);
            else
                delete p;
        }
        // The side tables go before the target itself, since the unit's id is read from the entry
        // that is erased last; that erase returns the next entry to visit.
        parametersWithValueStrings_.erase(mid);
        unitParameters_.erase(it->second.id);
        it = moduleParameterTargets_.erase(it);
    }
    // Starting the numbering over lets the rebuilt parameters take their former ids, which the
    // saved links and group parameters depend on: four parameters that had 0 to 3 get 0 to 3 again
    // instead of going on from 4. With parameters on other scopes the count is left alone, as
    // their ids are still in use.
    if (!hasParametersOnOtherScopes_)
        nextParameterId_ = 0;
    // A copy taken before the build, so that the loop below can pick out the new entries.
    // Parameters that stayed are still listened to and registered, and must not be added twice.
    const std::map<int32_t, Target> before = moduleParameterTargets_;
    addUnitParameters(scope, element);
    for (const auto& [mid, target] : moduleParameterTargets_) {
        if (before.count(mid))
            continue;
        listenToParameter(mid, true);
        // Registration follows the module's own state: if it isn't registered with the pool yet,
        // its new parameters aren't either.
        if (pool && poolRegistered_)
            if (Parameter* p = getParameter(mid))
                pool->registerParameter(p);
    }
    // Must wait until the new parameters are in the map. A group parameter whose id wasn't built
    // again stays detached, with the old parameter kept in retiredParameters_.
    for (auto& [mid, groups] : mirrors)
        for (VirtualParameter* g : groups) {
            if (Parameter* fresh = getParameter(mid))
                g->retarget(fresh);
            else
                LOG_E << getDisplayName() << " parameter " << mid << " is gone; its group parameter stays unlinked";
        }
    // Links of ids not built again are dropped.
    for (const auto& [mid, kept] : links) {
        if (!pool || !getParameter(mid))
            continue;
        for (const SavedLink& l : kept) {
            // Both ends are looked up afresh by name and id, because either may have been one of
            // the parameters just replaced. A link that can't be made is logged and the rest are
            // still tried.
            Modlet* from = Modlet::findModlet(l.sourceModule);
            Modlet* to = Modlet::findModlet(l.targetModule);
            if (!from || !to) {
                LOG_E << "failed attempt to relinked parameters on AU parameter list change, modlet src or tgt is 0";
                continue;
            }
            Parameter* source = from->getParameter(l.sourceId);
            Parameter* target = to->getParameter(l.targetId);
            if (!source || !target) {
                LOG_E << "failed attempt to relinked parameters on AU parameter list change, parameter src or tgt is 0";
                continue;
            }
            if (!pool->linkParameters(source, target, nullptr, true))
                LOG_E << "failed attempt to relinked parameters on AU parameter list change, linkParameters failed";
        }
    }
    // Released only after the links are back, so the audio thread doesn't get the graph while
    // parameters are missing or half linked.
    if (graph)
        graph->unlock();
}

}  // namespace taviro
