/*
 * Implements the plug-in side of the VST 2 interface: an object that owns its AEffect and turns
 * the host's C calls into virtual methods. The static entries recover the object through
 * effect->object, call the method and stop exceptions from reaching the host; dispatchEntry goes
 * through dispatcher, which unpacks the untyped arguments by opcode. Calls the other way go
 * through callHost, which answers 0 when there is no host. The object lives until the host sends
 * the close opcode, which deletes it.
 */
#include "platform/vst2/PluginBase.h"

#include "base/Log.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace taviro::vst2 {

// limit does not count the terminator, so dest needs limit + 1 bytes: with limit 8, "Resonance"
// becomes "Resonanc" and the zero goes to dest[8]. A null text gives an empty string. text is not
// read beyond limit characters, so it needs no terminator if it is that long.
void copyText(char* dest, const char* text, size_t limit) noexcept
{
    if (!dest)
        return;
    size_t n = 0;
    if (text)
        while (n < limit && text[n])
            ++n;
    if (n)
        std::memcpy(dest, text, n);
    dest[n] = '\0';
}

VstSpeakerArrangement* allocateSpeakerArrangement(int32_t channels)
{
    if (channels < 0)
        return nullptr;
    // There is room for at least eight speakers: 2 channels still get 8 entries, 12 channels get
    // 12. numChannels keeps the number asked for, and calloc leaves all other fields zero.
    const size_t speakers = channels > 8 ? static_cast<size_t>(channels) : 8u;
    const size_t bytes = offsetof(VstSpeakerArrangement, speakers) + speakers * sizeof(VstSpeakerProperties);
    auto* a = static_cast<VstSpeakerArrangement*>(std::calloc(1, bytes));
    if (a)
        a->numChannels = channels;
    return a;
}

void freeSpeakerArrangement(VstSpeakerArrangement*& arrangement)
{
    // Pairs with the calloc in allocateSpeakerArrangement, so delete must not be used. Clearing
    // the caller's pointer makes a second call harmless.
    std::free(arrangement);
    arrangement = nullptr;
}

bool matchSpeakerArrangement(VstSpeakerArrangement* to, int32_t toCapacity, const VstSpeakerArrangement* from)
{
    // toCapacity is the number of speakers the caller made room for in to. With a capacity of 8, 6
    // channels are copied and 9 are refused with to unchanged. A negative count must be refused
    // too, since the cast below would turn it into a huge size.
    if (!to || !from || from->numChannels < 0 || from->numChannels > toCapacity)
        return false;
    to->type = from->type;
    to->numChannels = from->numChannels;
    std::memcpy(to->speakers, from->speakers, static_cast<size_t>(from->numChannels) * sizeof(VstSpeakerProperties));
    return true;
}

PluginBase::PluginBase(HostCallback host, int32_t programs, int32_t parameters) : host_(host)
{
    effect_.magic = effectMagic;
    effect_.dispatcher = &dispatchEntry;
    effect_.process = &processEntry;
    effect_.setParameter = &setParameterEntry;
    effect_.getParameter = &getParameterEntry;
    effect_.processReplacing = &processReplacingEntry;
    effect_.numPrograms = programs;
    effect_.numParams = parameters;
    effect_.numInputs = 1;
    effect_.numOutputs = 2;
    effect_.ioRatio = 1.0f;
    effect_.object = this;
    effect_.uniqueID = fourCC('N', 'o', 'E', 'f');
    effect_.version = 1;
}

PluginBase::~PluginBase() { effect_.object = nullptr; }

PluginBase* PluginBase::fromEffect(AEffect* effect)
{
    // The magic is tested before object is used, because only an effect set up by the constructor
    // holds a PluginBase pointer there. Callers must handle null.
    if (!effect || effect->magic != effectMagic)
        return nullptr;
    return static_cast<PluginBase*>(effect->object);
}

// ---- host callback ----

intptr_t PluginBase::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

bool PluginBase::getHostVendorString(char* text)
{
    text[0] = '\0';
    // The host writes into a larger buffer first, so an answer longer than the interface's limit
    // is cut instead of overrunning text. text must not be null and needs TextLimit::vendor + 1
    // bytes. It receives whatever the host wrote even when the result is false.
    char buffer[256] = {};
    const bool ok = callHost(HostOpcode::getVendorString, 0, 0, buffer) != 0;
    buffer[sizeof buffer - 1] = '\0';
    copyText(text, buffer, TextLimit::vendor);
    return ok;
}

bool PluginBase::getHostProductString(char* text)
{
    text[0] = '\0';
    char buffer[256] = {};
    const bool ok = callHost(HostOpcode::getProductString, 0, 0, buffer) != 0;
    buffer[sizeof buffer - 1] = '\0';
    copyText(text, buffer, TextLimit::product);
    return ok;
}

int32_t PluginBase::getHostVendorVersion() { return static_cast<int32_t>(callHost(HostOpcode::getVendorVersion)); }

bool PluginBase::canHostDo(const char* text)
{
    // Hosts may answer a negative number for a definite no, so only positive answers count as yes.
    return callHost(HostOpcode::canDo, 0, 0, const_cast<char*>(text)) > 0;
}

const VstTimeInfo* PluginBase::getTimeInfo(int32_t filter)
{
    // The host returns the address as an integer and keeps ownership of the structure. Null when
    // there is no host or it has no time to give.
    return reinterpret_cast<const VstTimeInfo*>(callHost(HostOpcode::getTime, 0, filter));
}

int32_t PluginBase::getCurrentProcessLevel() { return static_cast<int32_t>(callHost(HostOpcode::getCurrentProcessLevel)); }

float PluginBase::updateSampleRate()
{
    const intptr_t r = callHost(HostOpcode::getSampleRate);
    if (!saneSampleRate(static_cast<double>(r)))
        return getSampleRate();
    // The host answers in whole hertz, so a repeated answer must not replace a more exact rate
    // already set. With rateSet_ on and 44100.5 stored, answers of 44100 change nothing, the first
    // because before is 0, later ones because before equals r. A following 48000 differs from
    // 44100 and is stored. Answers that are not sane return above and are not remembered.
    const intptr_t before = rateAnswered_.exchange(r, std::memory_order_relaxed);
    if (!rateSet_.load(std::memory_order_relaxed) || (before != 0 && before != r))
        sampleRate_.store(static_cast<float>(r), std::memory_order_relaxed);
    return getSampleRate();
}

int32_t PluginBase::updateBlockSize()
{
    const intptr_t r = callHost(HostOpcode::getBlockSize);
    // Tested at full width, before the cast to 32 bits. A refused answer keeps the previous size.
    if (saneBlockSize(r))
        blockSize_.store(static_cast<int32_t>(r), std::memory_order_relaxed);
    return getBlockSize();
}

bool PluginBase::sendVstEventsToHost(VstEvents* events)
{
    return callHost(HostOpcode::processEvents, 0, 0, events) == 1;
}

bool PluginBase::ioChanged() { return callHost(HostOpcode::ioChanged) != 0; }
void PluginBase::needIdle() { callHost(HostOpcode::needIdle); }
void PluginBase::wantEvents(int32_t filter) { callHost(HostOpcode::wantMidi, 0, filter); }
void PluginBase::masterIdle() { callHost(HostOpcode::idle); }
// Only informs the host; the plug-in's own setParameter is not called here.
void PluginBase::setParameterAutomated(int32_t index, float value) { callHost(HostOpcode::automate, index, 0, nullptr, value); }
void PluginBase::beginEdit(int32_t index) { callHost(HostOpcode::beginEdit, index); }
void PluginBase::endEdit(int32_t index) { callHost(HostOpcode::endEdit, index); }

bool PluginBase::updateDisplay() { return callHost(HostOpcode::updateDisplay) != 0; }

// ---- dispatcher ----

intptr_t PluginBase::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode) {
    case EffectOpcode::open:
        open();
        return 0;
    case EffectOpcode::close:
        close();
        return 0;
    case EffectOpcode::getProgram:
        return 0;
    case EffectOpcode::getProgramName:
    case EffectOpcode::getProgramNameIndexed:
        // Program names are always empty, matching the fixed program 0 above.
        if (ptr)
            copyText(static_cast<char*>(ptr), "", TextLimit::programName);
        return 0;
    case EffectOpcode::getParamLabel:
        if (ptr)
            getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case EffectOpcode::getParamDisplay:
        if (ptr)
            getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case EffectOpcode::getParamName:
        if (ptr)
            getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case EffectOpcode::setSampleRate:
        setSampleRate(opt);
        return 0;
    case EffectOpcode::setBlockSize:
        // A size beyond 32 bits is no size, not its low bits: the plug-in
        // gets it whole, to refuse and name.
        setBlockSize(static_cast<int64_t>(value));
        return 0;
    case EffectOpcode::mainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case EffectOpcode::editGetRect:
    case EffectOpcode::editOpen:
    case EffectOpcode::editClose:
    case EffectOpcode::editIdle:
    case EffectOpcode::editKeyDown:
    case EffectOpcode::editKeyUp:
    case EffectOpcode::setEditKnobMode:
        return editorDispatch(opcode, index, value, ptr, opt);
    case EffectOpcode::identify:
        return identifyAnswer;
    case EffectOpcode::getChunk:
        // index 0 asks for the whole bank, any other value for the current program.
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case EffectOpcode::setChunk:
        // value is the byte count. Narrowing it unchecked would turn 0x100000010 into 16, so sizes
        // that do not fit are refused. ptr is passed on even when null.
        if (value < 0 || value > 0x7fffffff)
            return 0;
        return setChunk(ptr, static_cast<int32_t>(value), index != 0);
    case EffectOpcode::processEvents:
        return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case EffectOpcode::canBeAutomated:
        return index >= 0 && index < effect_.numParams ? 1 : 0;
    case EffectOpcode::getInputProperties:
        return ptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case EffectOpcode::getOutputProperties:
        return ptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case EffectOpcode::getPlugCategory:
        // Synth (2) for instruments, else unknown (0).
        return (effect_.flags & EffectFlags::isSynth) ? 2 : 0;
    case EffectOpcode::setSpeakerArrangement:
        // The first arrangement travels in value and the second in ptr, neither checked here, so
        // an override must test both for null. The get opcode below uses the same two slots for
        // pointers to pointers.
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr))
                   ? 1
                   : 0;
    case EffectOpcode::getSpeakerArrangement:
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr))
                   ? 1
                   : 0;
    case EffectOpcode::getEffectName:
        return ptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case EffectOpcode::getVendorString:
        return ptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case EffectOpcode::getProductString:
        return ptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case EffectOpcode::getVendorVersion:
        return getVendorVersion();
    case EffectOpcode::canDo:
        return ptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case EffectOpcode::getTailSize:
        return getTailSize();
    case EffectOpcode::idle:
        return fxIdle();
    case EffectOpcode::keysRequired:
        // The interface asks the opposite question.
        return keysRequired() ? 0 : 1;
    case EffectOpcode::getVstVersion:
        return vstVersion;
    case EffectOpcode::getNumMidiInputChannels:
    case EffectOpcode::getNumMidiOutputChannels:
        return 16;
    default:
        return 0;
    }
}

intptr_t PluginBase::dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    PluginBase* self = fromEffect(e);
    if (!self)
        return 0;
    try {
        // The result is saved before the delete, and nothing may touch self or e afterwards, since
        // the effect is a member of the object.
        const intptr_t result = self->dispatcher(opcode, index, value, ptr, opt);
        if (opcode == EffectOpcode::close)
            delete self;
        return result;
    } catch (const std::exception& x) {
        LOG_E << "VST dispatcher opcode " << opcode << " failed: " << x.what();
    } catch (...) {
        LOG_E << "VST dispatcher opcode " << opcode << " failed";
    }
    // Reached only when the dispatcher threw: a close that fails still frees the object, exactly
    // once.
    if (opcode == EffectOpcode::close)
        delete self;
    return 0;
}

void PluginBase::processEntry(AEffect* e, float** inputs, float** outputs, int32_t frames)
{
    if (PluginBase* self = fromEffect(e)) {
        try {
            self->process(inputs, outputs, frames);
        } catch (...) {
        }
    }
}

void PluginBase::processReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t frames)
{
    if (PluginBase* self = fromEffect(e)) {
        try {
            self->processReplacing(inputs, outputs, frames);
        } catch (...) {
        }
    }
}

void PluginBase::setParameterEntry(AEffect* e, int32_t index, float value)
{
    if (PluginBase* self = fromEffect(e)) {
        try {
            self->setParameter(index, value);
        } catch (...) {
        }
    }
}

float PluginBase::getParameterEntry(AEffect* e, int32_t index)
{
    if (PluginBase* self = fromEffect(e)) {
        try {
            return self->getParameter(index);
        } catch (...) {
        }
    }
    // Answers both an effect that is not ours and a getParameter that threw; the host cannot tell
    // either from a real 0.
    return 0.0f;
}

}  // namespace taviro::vst2
