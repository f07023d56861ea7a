/*
 * Implements the Audio Unit component calls in-process: a registry of components, C-style calls
 * that forward to a Unit object, and event listeners. A host finds a component, has its maker
 * build an instance, sets formats, slice size and callbacks, then initialises, renders and
 * disposes of it. Unit holds the buses, parameters and presets and pulls the input, while
 * renderAudio makes the sound and writeState and readState carry further state. Notifications are
 * queued per listener by AUEventListenerNotify, and the handlers run later, inside
 * AUEventListenerDeliverPending, on the thread that calls it.
 */
#include "platform/audiounit/StandInUnit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace taviro::au {

// What an AudioComponent handle points to. The address of the record is its identity:
// AudioComponentFindNext and setComponentListed compare addresses, so two records with equal
// descriptions remain two components.
struct ComponentRecord {
    AudioComponentDescription desc;
    std::string name;
    uint32_t version = 0;
    UnitMaker maker = nullptr;
    bool listed = true;
};

namespace {

// A deque keeps every record where it is while more are added.
std::deque<ComponentRecord>& storage()
{
    static std::deque<ComponentRecord> list;
    return list;
}

// Registers the units on first use, so no set-up call is needed before a search. The flag goes up
// before the call because registerComponent comes through here as well; raised afterwards, it
// would let the registration start itself again without end.
std::deque<ComponentRecord>& components()
{
    static bool started = false;
    if (!started) {
        started = true;
        registerStandInUnits();
    }
    return storage();
}

// A zero field in `want` matches anything. With the type "aufx" and the other two fields zero,
// each record of that type matches; an all-zero description matches every record.
bool matches(const AudioComponentDescription& want, const AudioComponentDescription& have)
{
    return (!want.componentType || want.componentType == have.componentType) &&
           (!want.componentSubType || want.componentSubType == have.componentSubType) &&
           (!want.componentManufacturer || want.componentManufacturer == have.componentManufacturer);
}

// Answers a property in the two-step form getProperty uses: with null data it reports the size
// needed and succeeds, otherwise it copies the value and reports the size written. A buffer that
// is too small is refused before anything is written, with *size left as the caller gave it. The
// copy is bytewise, so the buffer needs no alignment, and a pointer inside T is handed over as a
// pointer.
template <class T>
OSStatus putValue(void* data, uint32_t* size, const T& value)
{
    if (!size)
        return kAudio_ParamError;
    if (!data) {
        *size = sizeof(T);
        return noErr;
    }
    if (*size < sizeof(T))
        return kAudioUnitErr_InvalidPropertyValue;
    std::memcpy(data, &value, sizeof(T));
    *size = sizeof(T);
    return noErr;
}

// The counterpart for incoming data. More bytes than T needs are accepted and the surplus ignored;
// on null or short data `out` keeps what it held, so callers must test the answer.
template <class T>
bool takeValue(const void* data, uint32_t size, T& out)
{
    if (!data || size < sizeof(T))
        return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

// The dictionary takes over the node, so a value passed here must not be freed or added elsewhere.
void setNamed(plist_t dict, const char* key, plist_t value) { plist_dict_set_item(dict, key, value); }

}  // namespace

// Allocates the list with room for `count` buffers behind its header, zeroed, so the data pointers
// and sizes start out null and 0. A count of 0 still gives a list, which lets a unit without
// inputs initialise. Free it with freeAudioBufferList, since the memory comes from calloc.
AudioBufferList* newAudioBufferList(uint32_t count)
{
    void* p = std::calloc(1, sizeof(AudioBufferList) + sizeof(AudioBuffer) * count);
    auto* list = static_cast<AudioBufferList*>(p);
    if (list)
        list->mNumberBuffers = count;
    return list;
}

void freeAudioBufferList(AudioBufferList* list) { std::free(list); }

// ---- event listeners ----

class EventListener {
public:
    // An event with the parameter's value at the time of the notification. A later change of the
    // parameter does not alter what the handler is told; for a property change the value is 0.
    struct Queued {
        AudioUnitEvent event;
        AudioUnitParameterValue value;
    };
    AUEventListenerProc proc = nullptr;
    void* refCon = nullptr;
    // Guards registrations and queue. Where the list's mutex is needed too, that one is taken
    // first, as AUEventListenerNotify does; the opposite order could deadlock against it.
    std::mutex mutex;
    std::vector<std::pair<void*, AudioUnitEvent>> registrations;
    std::deque<Queued> queue;

    // The caller must hold the mutex. The match is looser than that of a removal: a property
    // change is compared by unit and property id alone, a parameter change by unit, id and scope.
    // So a listener registered for a property on element 0 also hears of element 1. However many
    // registrations match, the event is queued once.
    bool wants(const AudioUnitEvent& e)
    {
        for (const auto& [object, r] : registrations) {
            if (r.mEventType != e.mEventType)
                continue;
            if (e.mEventType == kAudioUnitEvent_PropertyChange && r.mProperty.mAudioUnit == e.mProperty.mAudioUnit &&
                r.mProperty.mPropertyID == e.mProperty.mPropertyID)
                return true;
            if (e.mEventType == kAudioUnitEvent_ParameterValueChange &&
                r.mParameter.mAudioUnit == e.mParameter.mAudioUnit &&
                r.mParameter.mParameterID == e.mParameter.mParameterID && r.mParameter.mScope == e.mParameter.mScope)
                return true;
        }
        return false;
    }
};

namespace {

std::mutex& listenersMutex()
{
    static std::mutex m;
    return m;
}
std::vector<EventListener*>& listeners()
{
    static std::vector<EventListener*> l;
    return l;
}

// Compares the full address, scope and element included, so that a removal takes out the very
// registration that was added and not a neighbour on another element.
bool sameRegistration(const AudioUnitEvent& a, const AudioUnitEvent& b)
{
    if (a.mEventType != b.mEventType)
        return false;
    if (a.mEventType == kAudioUnitEvent_PropertyChange)
        return a.mProperty.mAudioUnit == b.mProperty.mAudioUnit && a.mProperty.mPropertyID == b.mProperty.mPropertyID &&
               a.mProperty.mScope == b.mProperty.mScope && a.mProperty.mElement == b.mProperty.mElement;
    return a.mParameter.mAudioUnit == b.mParameter.mAudioUnit && a.mParameter.mParameterID == b.mParameter.mParameterID &&
           a.mParameter.mScope == b.mParameter.mScope && a.mParameter.mElement == b.mParameter.mElement;
}

}  // namespace

// The two interval arguments are ignored: events wait until AUEventListenerDeliverPending is
// called. The listener belongs to the caller until AUListenerDispose, and the list holds a plain
// pointer to it.
OSStatus AUEventListenerCreate(AUEventListenerProc proc, void* refCon, Float32, Float32, AUEventListenerRef* out)
{
    if (!proc || !out)
        return kAudio_ParamError;
    auto* l = new EventListener;
    l->proc = proc;
    l->refCon = refCon;
    std::lock_guard<std::mutex> g(listenersMutex());
    listeners().push_back(l);
    *out = l;
    return noErr;
}

// The event is copied, so the caller's may go out of scope. Duplicates are kept: the same event
// added twice has to be removed twice.
OSStatus AUEventListenerAddEventType(AUEventListenerRef listener, void* object, const AudioUnitEvent* event)
{
    if (!listener || !event)
        return kAudio_ParamError;
    std::lock_guard<std::mutex> g(listener->mutex);
    listener->registrations.emplace_back(object, *event);
    return noErr;
}

// Takes out one registration, the first with the same object and the same full address, and
// answers an error when there is none. Events already queued for it stay in the queue and are
// still delivered.
OSStatus AUEventListenerRemoveEventType(AUEventListenerRef listener, void* object, const AudioUnitEvent* event)
{
    if (!listener || !event)
        return kAudio_ParamError;
    std::lock_guard<std::mutex> g(listener->mutex);
    auto& r = listener->registrations;
    auto it = std::find_if(r.begin(), r.end(), [&](const auto& x) {
        return x.first == object && sameRegistration(x.second, *event);
    });
    if (it == r.end())
        return kAudio_ParamError;
    r.erase(it);
    return noErr;
}

// Queues the event for each interested listener except the sender; no handler runs here, so a
// caller is never re-entered through this call. Changes are not merged: three in a row give three
// deliveries. A null sender leaves no listener out.
OSStatus AUEventListenerNotify(AUEventListenerRef sender, void*, const AudioUnitEvent* event)
{
    if (!event)
        return kAudio_ParamError;
    // Read once, before any lock is taken, so all listeners get the same value and no call into
    // the unit is made under the locks. It stays 0 when the unit does not know the parameter.
    AudioUnitParameterValue value = 0.0f;
    if (event->mEventType == kAudioUnitEvent_ParameterValueChange && event->mParameter.mAudioUnit)
        event->mParameter.mAudioUnit->getParameter(event->mParameter.mParameterID, event->mParameter.mScope, &value);
    std::lock_guard<std::mutex> g(listenersMutex());
    for (EventListener* l : listeners()) {
        if (l == sender)
            continue;
        std::lock_guard<std::mutex> lg(l->mutex);
        if (l->wants(*event))
            l->queue.push_back({*event, value});
    }
    return noErr;
}

OSStatus AUListenerDispose(AUEventListenerRef listener)
{
    if (!listener)
        return kAudio_ParamError;
    {
        // Off the list before it is deleted. Notify holds this mutex for its whole walk, so once
        // the erase is done no walk can still be using the listener, and later ones no longer find
        // it.
        std::lock_guard<std::mutex> g(listenersMutex());
        auto& l = listeners();
        l.erase(std::remove(l.begin(), l.end(), listener), l.end());
    }
    delete listener;
    return noErr;
}

// Runs the handlers on the calling thread, oldest event first, and answers how many were run. It
// goes on until the queue is empty, so events that a handler queues for this listener are
// delivered and counted in the same call. The handler gets null in place of the registered object.
size_t AUEventListenerDeliverPending(AUEventListenerRef listener)
{
    if (!listener)
        return 0;
    size_t delivered = 0;
    // One at a time: a handler may queue more or change the registrations.
    for (;;) {
        EventListener::Queued q{};
        {
            // The lock covers just the taking of one event and is gone before the handler runs.
            // std::mutex is not recursive, so a handler that notified or changed the registrations
            // under it would lock up.
            std::lock_guard<std::mutex> g(listener->mutex);
            if (listener->queue.empty())
                break;
            q = listener->queue.front();
            listener->queue.pop_front();
        }
        listener->proc(listener->refCon, nullptr, &q.event, 0, q.value);
        ++delivered;
    }
    return delivered;
}

// With a null sender, so that no listener is skipped. It returns once the event is queued, before
// any handler has heard of it.
void Unit::notifyPropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    AudioUnitEvent e;
    e.mEventType = kAudioUnitEvent_PropertyChange;
    e.mProperty = AudioUnitProperty{this, id, scope, element};
    AUEventListenerNotify(nullptr, nullptr, &e);
}

// The value is read atomically because setParameter stores it that way, possibly from another
// thread. The const_cast is there since std::atomic_ref<float> wants a non-const object; nothing
// is written. For an unknown id the three outputs are left alone.
bool Unit::parameterRange(AudioUnitParameterID id, float& value, float& min, float& max) const
{
    const Param* p = findParam(id);
    if (!p)
        return false;
    value = std::atomic_ref<float>(const_cast<float&>(p->value)).load(std::memory_order_relaxed);
    min = p->info.minValue;
    max = p->info.maxValue;
    return true;
}

// Sets first and notifies second, since AUEventListenerNotify reads the value back from the unit.
// Listeners thus get the clamped value: an edit to 1.5 on a range of 0 to 1 is reported as 1. A
// refused value gives no event.
OSStatus Unit::editParameterInView(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    const OSStatus r = setParameter(id, kAudioUnitScope_Global, value);
    if (r != noErr)
        return r;
    AudioUnitEvent e;
    e.mEventType = kAudioUnitEvent_ParameterValueChange;
    e.mParameter = AudioUnitParameter{this, id, kAudioUnitScope_Global, 0};
    return AUEventListenerNotify(nullptr, nullptr, &e);
}

// Highest byte first: 0x61756678 gives "aufx". Bytes outside printable ASCII become '_', so the
// text is four characters long for every code; 0x61756600 gives "auf_".
std::string fourCCText(uint32_t code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        s.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '_');
    }
    return s;
}

// ---- registry ----

AudioComponent registerComponent(const AudioComponentDescription& desc, const std::string& name, uint32_t version,
                                 UnitMaker maker)
{
    auto& all = components();
    all.push_back(ComponentRecord{desc, name, version, maker, true});
    return &all.back();
}

// Hides a component from AudioComponentFindNext or shows it again. A handle obtained earlier still
// works for its name, version and description and for new instances.
void setComponentListed(AudioComponent comp, bool listed)
{
    for (ComponentRecord& r : components())
        if (&r == comp)
            r.listed = listed;
}

// Walks the components in order of registration: null starts at the front, and the last answer
// passed in again continues behind it. A null description matches all listed ones. An unknown
// handle is never passed, so the answer is null.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc)
{
    auto& all = components();
    bool past = inComponent == nullptr;
    for (const ComponentRecord& r : all) {
        // Tested before `listed`, so a walk goes on correctly from a component that was hidden in
        // the meantime.
        if (!past) {
            past = &r == inComponent;
            continue;
        }
        if (r.listed && (!inDesc || matches(*inDesc, r.desc)))
            return &r;
    }
    return nullptr;
}

OSStatus AudioComponentGetDescription(AudioComponent comp, AudioComponentDescription* outDesc)
{
    if (!comp || !outDesc)
        return kAudio_ParamError;
    *outDesc = comp->desc;
    return noErr;
}

OSStatus AudioComponentCopyName(AudioComponent comp, std::string* outName)
{
    if (!comp || !outName || comp->name.empty())
        return kAudio_ParamError;
    *outName = comp->name;
    return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent comp, uint32_t* outVersion)
{
    if (!comp || !outVersion)
        return kAudio_ParamError;
    *outVersion = comp->version;
    return noErr;
}

// The instance belongs to the caller, who ends it with AudioComponentInstanceDispose. On a failed
// or absent maker *outInstance is set to null, so it holds no stale pointer. The unit learns its
// component here, after construction, and does not have it yet in its constructor.
OSStatus AudioComponentInstanceNew(AudioComponent comp, AudioUnit* outInstance)
{
    if (!comp || !outInstance)
        return kAudio_ParamError;
    *outInstance = comp->maker ? comp->maker(comp->desc) : nullptr;
    if (*outInstance)
        (*outInstance)->setComponent(comp);
    return *outInstance ? noErr : kAudioUnitErr_FailedInitialization;
}

AudioComponent AudioComponentInstanceGetComponent(AudioUnit unit) { return unit ? unit->component() : nullptr; }

OSStatus AudioComponentInstanceDispose(AudioUnit unit)
{
    delete unit;
    return noErr;
}

// ---- unit calls ----

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* outDataSize, Boolean* outWritable)
{
    return unit ? unit->getPropertyInfo(id, scope, element, outDataSize, outWritable) : kAudio_ParamError;
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, uint32_t* ioDataSize)
{
    return unit ? unit->getProperty(id, scope, element, outData, ioDataSize) : kAudio_ParamError;
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* inData, uint32_t inDataSize)
{
    return unit ? unit->setProperty(id, scope, element, inData, inDataSize) : kAudio_ParamError;
}

OSStatus AudioUnitInitialize(AudioUnit unit) { return unit ? unit->initialize() : kAudio_ParamError; }

OSStatus AudioUnitUninitialize(AudioUnit unit)
{
    if (!unit)
        return kAudio_ParamError;
    unit->uninitialize();
    return noErr;
}

OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope, AudioUnitElement)
{
    if (!unit)
        return kAudio_ParamError;
    unit->reset();
    return noErr;
}

// The element is dropped here and in the setter below: a parameter is found by id and scope alone.
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                               AudioUnitParameterValue* outValue)
{
    return unit ? unit->getParameter(id, scope, outValue) : kAudio_ParamError;
}

// The last argument, the frame offset within the slice, is ignored, so the change takes effect at
// once and not at a later frame.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                               AudioUnitParameterValue value, uint32_t)
{
    return unit ? unit->setParameter(id, scope, value) : kAudio_ParamError;
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         uint32_t inOutputBusNumber, uint32_t inNumberFrames, AudioBufferList* ioData)
{
    return unit ? unit->render(ioActionFlags, inTimeStamp, inOutputBusNumber, inNumberFrames, ioData)
                : kAudio_ParamError;
}

OSStatus MusicDeviceMIDIEvent(AudioUnit unit, uint32_t status, uint32_t data1, uint32_t data2,
                              uint32_t offsetSampleFrame)
{
    return unit ? unit->midiEvent(status, data1, data2, offsetSampleFrame) : kAudio_ParamError;
}

// ---- the unit base ----

Unit::Unit(const AudioComponentDescription& desc) : desc_(desc)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100.0;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 32;
    if (desc.componentType == fourCC("aufx") || desc.componentType == fourCC("aumf"))
        inputs_.push_back(f);
    if (desc.componentType != fourCC("aumi"))
        outputs_.push_back(f);
}

Unit::~Unit() { freeAudioBufferList(inputList_); }

// The order of these calls is the order in which kAudioUnitProperty_ParameterList reports the ids.
// A name too long for the info's field is cut to fit, with its terminating zero. Ids should be
// unique, as findParam answers the first match.
Unit::Param& Unit::addParam(AudioUnitParameterID id, const char* name, uint32_t unit, float min, float max, float def)
{
    Param p;
    p.id = id;
    std::snprintf(p.info.name, sizeof p.info.name, "%s", name);
    p.info.unit = unit;
    p.info.minValue = min;
    p.info.maxValue = max;
    p.info.defaultValue = def;
    // The text-object name is given only with a full name (below).
    p.info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    p.value = def;
    params_.push_back(std::move(p));
    return params_.back();
}

Unit::Param* Unit::findParam(AudioUnitParameterID id)
{
    for (Param& p : params_)
        if (p.id == id)
            return &p;
    return nullptr;
}

const Unit::Param* Unit::findParam(AudioUnitParameterID id) const
{
    return const_cast<Unit*>(this)->findParam(id);
}

// Checks one side alone, from 1 to 64 channels. No list means any count in that range, and a
// negative entry in the list allows any count on its side. With entries {1, 2} and {2, 2}, 1 or 2
// input channels pass and 3 do not; whether the two sides form a listed pair is not checked here.
bool Unit::acceptsChannels(AudioUnitScope scope, uint32_t channels) const
{
    if (channels == 0 || channels > 64)
        return false;
    if (supportedChannels_.empty())
        return true;
    for (const AUChannelInfo& c : supportedChannels_) {
        const int want = scope == kAudioUnitScope_Input ? c.inChannels : c.outChannels;
        if (want < 0 || want == static_cast<int>(channels))
            return true;
    }
    return false;
}

// Gets the size by asking getProperty with null data. Each case there must therefore answer a null
// `data` with the size alone and create nothing, or every size query would leak what it made.
OSStatus Unit::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, uint32_t* size,
                               Boolean* writable)
{
    uint32_t s = 0;
    const OSStatus r = getProperty(id, scope, element, nullptr, &s);
    if (r != noErr)
        return r;
    if (size)
        *size = s;
    if (writable)
        *writable = (id == kAudioUnitProperty_ElementCount) ? elementCountWritable_
                                                           : (id != kAudioUnitProperty_SupportedNumChannels &&
                                                              id != kAudioUnitProperty_FactoryPresets &&
                                                              id != kAudioUnitProperty_ParameterList);
    return noErr;
}

// `size` is required: it carries the room in `data` on entry and the bytes written on return, or
// the bytes needed when `data` is null. Property lists are built anew for each reading and handed
// to the caller, who has to free them; C strings inside the structures stay the unit's own.
OSStatus Unit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                           uint32_t* size)
{
    if (!size)
        return kAudio_ParamError;
    auto scopeFormats = [&]() -> std::vector<AudioStreamBasicDescription>* {
        if (scope == kAudioUnitScope_Input)
            return &inputs_;
        if (scope == kAudioUnitScope_Output)
            return &outputs_;
        return nullptr;
    };
    switch (id) {
    case kAudioUnitProperty_CocoaUI: {
        if (!hasView() || scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidProperty;
        if (data) {
            if (*size < sizeof(AUViewFactory))
                return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(data, &standInViewFactory(), sizeof(AUViewFactory));
        }
        *size = sizeof(AUViewFactory);
        return noErr;
    }
    // A short buffer is filled as far as it goes instead of being refused, and *size tells how
    // much was copied. A unit without a list reports the property as absent.
    case kAudioUnitProperty_SupportedNumChannels: {
        if (supportedChannels_.empty())
            return kAudioUnitErr_InvalidProperty;
        const auto bytes = static_cast<uint32_t>(supportedChannels_.size() * sizeof(AUChannelInfo));
        if (data) {
            const uint32_t n = std::min(*size, bytes);
            std::memcpy(data, supportedChannels_.data(), n);
            *size = n;
        } else {
            *size = bytes;
        }
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        auto* formats = scopeFormats();
        if (!formats)
            return kAudioUnitErr_InvalidScope;
        if (element >= formats->size())
            return kAudioUnitErr_InvalidElement;
        return putValue(data, size, (*formats)[element]);
    }
    // The global scope counts as one element; a scope other than input or output has 0, which is
    // an answer and not an error.
    case kAudioUnitProperty_ElementCount: {
        if (scope == kAudioUnitScope_Global)
            return putValue(data, size, uint32_t{1});
        auto* formats = scopeFormats();
        if (!formats)
            return putValue(data, size, uint32_t{0});
        return putValue(data, size, static_cast<uint32_t>(formats->size()));
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return putValue(data, size, maxFrames_);
    case kAudioUnitProperty_Latency:
        return putValue(data, size, latencySeconds_);
    case kAudioUnitProperty_TailTime:
        return putValue(data, size, tailSeconds_);
    case kAudioUnitProperty_OfflineRender:
        return putValue(data, size, uint32_t{offline_ ? 1u : 0u});
    // Scopes other than the global one answer an empty list with success. Only whole ids are
    // written: a buffer of 10 bytes takes 2 ids, and *size comes back as 8.
    case kAudioUnitProperty_ParameterList: {
        if (scope != kAudioUnitScope_Global) {
            *size = 0;
            return noErr;
        }
        const auto bytes = static_cast<uint32_t>(params_.size() * sizeof(AudioUnitParameterID));
        if (!data) {
            *size = bytes;
            return noErr;
        }
        const uint32_t n = std::min<uint32_t>(*size / sizeof(AudioUnitParameterID), static_cast<uint32_t>(params_.size()));
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(static_cast<char*>(data) + i * sizeof(AudioUnitParameterID), &params_[i].id,
                        sizeof(AudioUnitParameterID));
        *size = n * static_cast<uint32_t>(sizeof(AudioUnitParameterID));
        return noErr;
    }
    // The element carries the parameter's id here, not a bus. The flags for value strings and full
    // name are added to a copy, so the stored info need not be kept in step with them, and the
    // name node is created just for a real reading, not for a size query.
    case kAudioUnitProperty_ParameterInfo: {
        const Param* p = scope == kAudioUnitScope_Global ? findParam(element) : nullptr;
        if (!p)
            return kAudioUnitErr_InvalidParameter;
        AudioUnitParameterInfo info = p->info;
        if (!p->valueStrings.empty())
            info.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
        if (!p->fullName.empty()) {
            info.flags |= kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;
            // The reader owns (and frees) the name it is handed.
            info.cfNameString = data ? plist_new_string(p->fullName.c_str()) : nullptr;
        }
        return putValue(data, size, info);
    }
    // The caller's structure is both question and answer: inID names the clump and outName
    // receives a new string node, which the unit does not keep. Without a structure there is no
    // clump to look up, so a size query gets an error here.
    case kAudioUnitProperty_ParameterClumpName: {
        if (!data || *size < sizeof(AudioUnitParameterNameInfo))
            return kAudioUnitErr_InvalidProperty;
        auto* request = static_cast<AudioUnitParameterNameInfo*>(data);
        for (const auto& [clump, name] : clumpNames_)
            if (clump == request->inID) {
                request->outName = plist_new_string(name.c_str());
                *size = sizeof(AudioUnitParameterNameInfo);
                return noErr;
            }
        return kAudioUnitErr_InvalidProperty;
    }
    case kAudioUnitProperty_ParameterValueStrings: {
        const Param* p = scope == kAudioUnitScope_Global ? findParam(element) : nullptr;
        if (!p || p->valueStrings.empty())
            return kAudioUnitErr_InvalidProperty;
        // The type is spelled out because a bare nullptr would deduce std::nullptr_t instead of
        // plist_t.
        if (!data)
            return putValue<plist_t>(data, size, nullptr);
        plist_t array = plist_new_array();
        // The array takes over the string nodes, so freeing the array frees them too.
        for (const std::string& s : p->valueStrings)
            plist_array_append_item(array, plist_new_string(s.c_str()));
        return putValue(data, size, array);
    }
    // The structure goes in with the id and an optional pointer to a value, and comes back with
    // the text; a null inValue asks for the parameter's current value.
    case kAudioUnitProperty_ParameterStringFromValue: {
        if (!data)
            return putValue(data, size, AudioUnitParameterStringFromValue{});
        AudioUnitParameterStringFromValue q{};
        if (!takeValue(data, *size, q))
            return kAudio_ParamError;
        const Param* p = findParam(q.inParamID);
        if (!p || p->valueStrings.empty())
            return kAudioUnitErr_InvalidProperty;
        const float v = q.inValue ? *q.inValue : p->value;
        // The index is the rounded distance from the minimum: with a range of 1 to 4, the value
        // 2.6 gives lround(1.6) = 2, the third string. NaN is tested for first because std::clamp
        // would let it through to lround; it counts as the minimum. An index past the list takes
        // the last string.
        const float clamped = std::isfinite(v) ? std::clamp(v, p->info.minValue, p->info.maxValue) : p->info.minValue;
        const auto i = static_cast<size_t>(std::lround(clamped - p->info.minValue));
        // Kept in a member so that the pointer handed out stays good after the return. The next
        // such query overwrites it, so a reader must copy the text before asking again.
        valueText_ = p->valueStrings[std::min(i, p->valueStrings.size() - 1)];
        q.outString = valueText_.c_str();
        return putValue(data, size, q);
    }
    case kAudioUnitProperty_FactoryPresets: {
        if (factoryPresets_.empty())
            return kAudioUnitErr_InvalidProperty;
        // A property-list array of {number, name} dictionaries, the caller's.
        if (!data)
            return putValue<plist_t>(data, size, nullptr);
        plist_t array = plist_new_array();
        for (const Preset& p : factoryPresets_) {
            plist_t d = plist_new_dict();
            // Widened with its sign before it becomes unsigned, so that -1 is stored with all 64
            // bits set and turns into -1 again when a reader casts it back.
            setNamed(d, "number", plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(p.number))));
            setNamed(d, "name", plist_new_string(p.name.c_str()));
            plist_array_append_item(array, d);
        }
        return putValue(data, size, array);
    }
    case kAudioUnitProperty_PresentPreset:
    case kAudioUnitProperty_CurrentPreset: {
        // The name points into the unit's own string; it is valid until the present preset changes
        // or the unit is deleted, and must not be freed.
        AUPreset p{presentNumber_, presentName_.c_str()};
        return putValue(data, size, p);
    }
    // The null test comes before classInfo(), so a size query does not build a whole state
    // dictionary. The dictionary of a real reading belongs to the caller.
    case kAudioUnitProperty_ClassInfo: {
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        if (!data)
            return putValue<plist_t>(data, size, nullptr);
        return putValue(data, size, classInfo());
    }
    case kAudioUnitProperty_MIDIOutputCallbackInfo: {
        if (midiOutputNames_.empty())
            return kAudioUnitErr_InvalidProperty;
        if (!data)
            return putValue<plist_t>(data, size, nullptr);
        plist_t array = plist_new_array();
        for (const std::string& s : midiOutputNames_)
            plist_array_append_item(array, plist_new_string(s.c_str()));
        return putValue(data, size, array);
    }
    case kAudioUnitProperty_HostCallbacks:
        return putValue(data, size, hostCallbacks_);
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Formats, bus counts and slice size are refused while the unit is initialised, because
// initialize() sized its buffers and pointer lists from them. Uninitialise, change, then
// initialise again. Callbacks, names, presets and state may be set at any time.
OSStatus Unit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                           uint32_t size)
{
    switch (id) {
    case kAudioUnitProperty_StreamFormat: {
        if (initialized_)
            return kAudioUnitErr_Initialized;
        AudioStreamBasicDescription f{};
        if (!takeValue(data, size, f))
            return kAudio_ParamError;
        auto* formats = scope == kAudioUnitScope_Input ? &inputs_ : scope == kAudioUnitScope_Output ? &outputs_ : nullptr;
        if (!formats)
            return kAudioUnitErr_InvalidScope;
        if (element >= formats->size())
            return kAudioUnitErr_InvalidElement;
        // The range of the sample rate is tested in negated form so that NaN is refused too: every
        // comparison with it is false. Up to here the bus's old format is untouched, so a refused
        // format changes nothing.
        if (f.mFormatID != kAudioFormatLinearPCM || !(f.mFormatFlags & kAudioFormatFlagIsFloat) ||
            !(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) || f.mBitsPerChannel != 32 ||
            !(f.mSampleRate > 0.0 && f.mSampleRate < 1e7) || !acceptsChannels(scope, f.mChannelsPerFrame))
            return kAudioUnitErr_FormatNotSupported;
        (*formats)[element] = f;
        return noErr;
    }
    case kAudioUnitProperty_ElementCount: {
        uint32_t n = 0;
        if (!takeValue(data, size, n))
            return kAudio_ParamError;
        if (!elementCountWritable_ || initialized_)
            return kAudioUnitErr_PropertyNotWritable;
        // New buses take the first one's format.
        auto* formats = scope == kAudioUnitScope_Input ? &inputs_ : scope == kAudioUnitScope_Output ? &outputs_ : nullptr;
        // A scope with no bus cannot be given one here, as there would be no format to copy.
        if (!formats || formats->empty())
            return kAudioUnitErr_InvalidScope;
        if (n == 0 || n > 64)
            return kAudioUnitErr_InvalidPropertyValue;
        // Going from 1 bus to 4 adds three with the first one's format; going back drops those at
        // the end. Several input buses can be set, but initialize() then refuses them.
        formats->resize(n, formats->front());
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        uint32_t n = 0;
        if (!takeValue(data, size, n) || n == 0 || n > 16384)
            return kAudio_ParamError;
        if (initialized_)
            return kAudioUnitErr_Initialized;
        maxFrames_ = n;
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct cb{};
        if (!takeValue(data, size, cb))
            return kAudio_ParamError;
        if (scope != kAudioUnitScope_Input || element >= inputs_.size())
            return kAudioUnitErr_InvalidElement;
        // Grown on demand to the number of input buses, with empty entries for those not yet set.
        // render() tests for a missing callback and calls that of bus 0 alone.
        if (callbacks_.size() < inputs_.size())
            callbacks_.resize(inputs_.size());
        callbacks_[element] = cb;
        return noErr;
    }
    // The data holds a pointer to the text, not the text itself. The text is copied, so the host
    // may release its own afterwards; a null pointer clears the name.
    case kAudioUnitProperty_ContextName: {
        const char* text = nullptr;
        if (!takeValue(data, size, text))
            return kAudio_ParamError;
        contextName_ = text ? text : "";
        return noErr;
    }
    case kAudioUnitProperty_AUHostIdentifier: {
        AUHostVersionIdentifier h{};
        if (!takeValue(data, size, h))
            return kAudio_ParamError;
        hostName_ = h.hostName ? h.hostName : "";
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks: {
        HostCallbackInfo h{};
        std::memcpy(&h, data, std::min<uint32_t>(size, sizeof h));
        if (!data)
            return kAudio_ParamError;
        hostCallbacks_ = h;
        return noErr;
    }
    case kAudioUnitProperty_OfflineRender: {
        uint32_t v = 0;
        if (!takeValue(data, size, v))
            return kAudio_ParamError;
        offline_ = v != 0;
        return noErr;
    }
    case kAudioUnitProperty_MIDIOutputCallback: {
        AUMIDIOutputCallbackStruct cb{};
        if (!takeValue(data, size, cb))
            return kAudio_ParamError;
        midiOut_ = cb;
        return noErr;
    }
    case kAudioUnitProperty_PresentPreset:
    case kAudioUnitProperty_CurrentPreset: {
        AUPreset p{};
        if (!takeValue(data, size, p))
            return kAudio_ParamError;
        OSStatus r = noErr;
        // A negative number marks a preset of the user's: its number and name are noted and no
        // parameter is touched. From 0 up the number must be a factory preset's, whose values are
        // then applied; an unknown one is an error, and the listeners hear nothing.
        if (p.presetNumber < 0) {
            presentNumber_ = p.presetNumber;
            presentName_ = p.presetName ? p.presetName : "";
        } else {
            r = applyPreset(p.presetNumber);
        }
        // A unit tells its listeners of every preset it takes.
        if (r == noErr)
            notifyPropertyChanged(id, kAudioUnitScope_Global, 0);
        return r;
    }
    case kAudioUnitProperty_ClassInfo: {
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        plist_t dict = nullptr;
        if (!takeValue(data, size, dict) || !dict)
            return kAudio_ParamError;
        return setClassInfo(dict);
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Sets the parameters the preset lists and leaves the others as they are. The values go through
// setParameter and are clamped there; an id the unit does not have is passed over.
OSStatus Unit::applyPreset(int32_t number)
{
    for (const Preset& p : factoryPresets_) {
        if (p.number != number)
            continue;
        for (const auto& [id, v] : p.values)
            setParameter(id, kAudioUnitScope_Global, v);
        presentNumber_ = number;
        presentName_ = p.name;
        return noErr;
    }
    return kAudioUnitErr_InvalidPropertyValue;
}

// Builds the dictionary setClassInfo reads back. The version must stay 0 and the three codes the
// unit's own, or the state is refused on return. Parameters are filed under their ids in decimal,
// so their order may change without harm to saved states. writeState comes last, with the
// dictionary otherwise complete. The caller frees the result.
plist_t Unit::classInfo() const
{
    plist_t dict = plist_new_dict();
    setNamed(dict, "version", plist_new_uint(0));
    setNamed(dict, "type", plist_new_uint(desc_.componentType));
    setNamed(dict, "subtype", plist_new_uint(desc_.componentSubType));
    setNamed(dict, "manufacturer", plist_new_uint(desc_.componentManufacturer));
    setNamed(dict, "name", plist_new_string(presentName_.c_str()));
    plist_t values = plist_new_dict();
    for (const Param& p : params_)
        setNamed(values, std::to_string(p.id).c_str(), plist_new_real(p.value));
    setNamed(dict, "parameters", values);
    writeState(dict);
    return dict;
}

// The version and the three codes are checked before anything is changed, so the state of another
// unit leaves this one as it was. The dictionary stays the caller's; the nodes taken from it here
// are borrowed and not freed.
OSStatus Unit::setClassInfo(plist_t dict)
{
    if (plist_get_node_type(dict) != PLIST_DICT)
        return kAudioUnitErr_InvalidPropertyValue;
    auto number = [&](const char* key, uint64_t& out) {
        plist_t n = plist_dict_get_item(dict, key);
        if (!n || plist_get_node_type(n) != PLIST_UINT)
            return false;
        plist_get_uint_val(n, &out);
        return true;
    };
    uint64_t version = 1, type = 0, subtype = 0, maker = 0;
    if (!number("version", version) || version != 0 || !number("type", type) || !number("subtype", subtype) ||
        !number("manufacturer", maker) || type != desc_.componentType || subtype != desc_.componentSubType ||
        maker != desc_.componentManufacturer)
        return kAudioUnitErr_InvalidPropertyValue;
    if (plist_t values = plist_dict_get_item(dict, "parameters"); values && plist_get_node_type(values) == PLIST_DICT) {
        // Goes by the unit's own parameters, not by the saved ones: entries with unknown ids are
        // ignored, and a parameter with no saved real number keeps its present value. setParameter
        // clamps values saved under a wider range.
        for (Param& p : params_) {
            plist_t v = plist_dict_get_item(values, std::to_string(p.id).c_str());
            if (!v || plist_get_node_type(v) != PLIST_REAL)
                continue;
            double d = 0.0;
            plist_get_real_val(v, &d);
            setParameter(p.id, kAudioUnitScope_Global, static_cast<float>(d));
        }
    }
    if (plist_t n = plist_dict_get_item(dict, "name"); n && plist_get_node_type(n) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(n, &text);
        presentName_ = text ? text : "";
        // plist_get_string_val hands out a copy that the reader has to free.
        std::free(text);
        // The state holds the preset's name without its number, so the number is looked up among
        // the factory presets; -1 stands for a name not found there.
        presentNumber_ = -1;
        for (const Preset& p : factoryPresets_)
            if (p.name == presentName_)
                presentNumber_ = p.number;
    }
    // Runs on a unit whose parameters and preset name are already restored, so readState may rely
    // on them.
    return readState(dict) ? noErr : kAudioUnitErr_InvalidPropertyValue;
}

// Must succeed before render() will run. It allocates what rendering needs, so that render()
// itself allocates nothing. On an initialised unit it does nothing and answers success.
OSStatus Unit::initialize()
{
    if (initialized_)
        return noErr;
    // One input bus at most; output buses past the first render silence.
    if (inputs_.size() > 1)
        return kAudioUnitErr_FailedInitialization;
    // One run of maxFrames_ samples per channel: with 512 frames, channel 1 starts at sample 512.
    // render() finds its channels by the same stride, which is why the slice size may not change
    // while the unit is initialised.
    inputScratch_.assign(static_cast<size_t>(inputChannels()) * maxFrames_, 0.0f);
    inPointers_.assign(inputChannels(), nullptr);
    outPointers_.assign(outputChannels(), nullptr);
    // The list of an earlier initialisation is still there, as uninitialize() clears just the
    // flag; without this it would leak.
    freeAudioBufferList(inputList_);
    inputList_ = newAudioBufferList(inputChannels());
    if (!inputList_)
        return kAudioUnitErr_FailedInitialization;
    // Called once the buffers are in place and before the flag is set: if it fails, the unit
    // counts as uninitialised and render() refuses to run.
    if (const OSStatus r = prepare(); r != noErr)
        return r;
    initialized_ = true;
    return noErr;
}

void Unit::uninitialize() { initialized_ = false; }

// Bus 0 does the work: it clears the scratch, pulls the input through the host's callback, checks
// the output buffers and calls renderAudio. `frames` may be less than maxFrames_ but not more, as
// the scratch holds no more than that per channel.
OSStatus Unit::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus, uint32_t frames,
                      AudioBufferList* io)
{
    if (!initialized_)
        return kAudioUnitErr_Uninitialized;
    if (frames > maxFrames_)
        return kAudioUnitErr_TooManyFramesToProcess;
    // Bus 0 is accepted even on a unit without outputs, such as an "aumi" unit, so that it can be
    // rendered too.
    if (!io || bus >= std::max<size_t>(outputs_.size(), 1))
        return kAudio_ParamError;
    // Answered without pulling input or calling renderAudio, so reading the further buses does not
    // advance the unit a second time within the slice.
    if (bus > 0) {
        if (io->mNumberBuffers < outputs_[bus].mChannelsPerFrame)
            return kAudio_ParamError;
        for (uint32_t c = 0; c < outputs_[bus].mChannelsPerFrame; ++c) {
            AudioBuffer& b = io->buffers()[c];
            if (!b.mData || b.mDataByteSize < frames * 4u)
                return kAudio_ParamError;
            std::memset(b.mData, 0, frames * sizeof(float));
            b.mDataByteSize = frames * 4u;
        }
        if (flags)
            *flags = kAudioUnitRenderAction_OutputIsSilence;
        return noErr;
    }
    const uint32_t ins = inputChannels(), outs = outputChannels();
    if (io->mNumberBuffers < outs)
        return kAudio_ParamError;
    // Set up afresh for every slice, because the callback may have changed the pointers and sizes
    // in the list the last time. The zeros make the input silent when there is no callback or it
    // writes nothing.
    for (uint32_t c = 0; c < ins; ++c) {
        float* buffer = inputScratch_.data() + static_cast<size_t>(c) * maxFrames_;
        std::memset(buffer, 0, frames * sizeof(float));
        inputList_->buffers()[c] = AudioBuffer{1, frames * 4u, buffer};
        inPointers_[c] = buffer;
    }
    if (ins > 0 && !callbacks_.empty() && callbacks_[0].inputProc) {
        AudioUnitRenderActionFlags inFlags = 0;
        const OSStatus r = callbacks_[0].inputProc(callbacks_[0].inputProcRefCon, &inFlags, ts, 0, frames, inputList_);
        if (r != noErr)
            return r;
        // The host may have pointed the buffers elsewhere.
        for (uint32_t c = 0; c < ins; ++c) {
            // A buffer that is missing or too short for the slice is replaced by the channel's
            // scratch, so renderAudio can read `frames` samples from each input pointer.
            const AudioBuffer& b = inputList_->buffers()[c];
            inPointers_[c] = b.mData && b.mDataByteSize >= frames * 4u ? static_cast<const float*>(b.mData)
                                                                      : inputScratch_.data() + c * maxFrames_;
        }
    }
    for (uint32_t c = 0; c < outs; ++c) {
        AudioBuffer& b = io->buffers()[c];
        if (!b.mData || b.mDataByteSize < frames * 4u)
            return kAudio_ParamError;
        outPointers_[c] = static_cast<float*>(b.mData);
        // The size given on entry is the room there is; on return it is what was filled: 1024
        // bytes for 256 frames.
        b.mDataByteSize = frames * 4u;
    }
    renderAudio(inPointers_.data(), outPointers_.data(), frames);
    if (flags)
        *flags = 0;
    return noErr;
}

// Parameters exist in the global scope alone. The atomic load matches the store in setParameter,
// so a reader on another thread sees a whole value, old or new; being relaxed, it says nothing
// about the order of other data.
OSStatus Unit::getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue* out) const
{
    const Param* p = scope == kAudioUnitScope_Global ? findParam(id) : nullptr;
    if (!p || !out)
        return kAudioUnitErr_InvalidParameter;
    *out = std::atomic_ref<float>(const_cast<float&>(p->value)).load(std::memory_order_relaxed);
    return noErr;
}

OSStatus Unit::setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue value)
{
    Param* p = scope == kAudioUnitScope_Global ? findParam(id) : nullptr;
    if (!p)
        return kAudioUnitErr_InvalidParameter;
    // Refused before the clamp, since std::clamp returns NaN unchanged and it would then be
    // stored. Infinities are refused as well and not taken to the end of the range.
    if (!std::isfinite(value))
        return kAudio_ParamError;
    std::atomic_ref<float>(p->value).store(std::clamp(value, p->info.minValue, p->info.maxValue),
                                           std::memory_order_relaxed);
    // Called after the store, so the hook finds the new, clamped value in the parameter. It runs
    // on whichever thread set the parameter. This method queues no event itself;
    // editParameterInView does that for edits in the view.
    parameterSet(*p);
    return noErr;
}

}  // namespace taviro::au
