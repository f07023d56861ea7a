/*
 * Runs one VST 2 plug-in as a module: it loads the bundle, calls the plug-in through wrappers that
 * catch its exceptions, and answers what the plug-in asks of its host in hostCall(). init() comes
 * first and sets ready_ near its end; start() and stop() then resume and suspend the plug-in, and
 * process() carries one block of time, MIDI and audio through it. The methods share the effect
 * record, the port counts, the canDo_ answers and timeInfo_. MIDI from the plug-in waits in
 * pluginMidiOut_ under midiMutex_ until process() hands it on. Port changes that come at a busy
 * moment and display refreshes are kept as flags, and onGuiIdle() carries them out.
 */
#include "hosting/vst2/ModletVST.h"

#include "core/DSPInfo.h"
#include "core/ParameterPool.h"
#include "base/Base64.h"
#include "core/ModletGroup.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "hosting/vst2/VSTDLLCache.h"
#include "hosting/vst2/VSTHostCallback.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>

namespace taviro {

using namespace vst2;

namespace {

// open() stores the answer to text k in canDo_[k], so the order here must match the index names,
// such as sendMidiEvent, that the rest of the code reads the answers by.
const char* const canDoTexts[8] = {"sendVstEvents",      "sendVstMidiEvent",    "sendVstMidiEventWithPorts",
                                   "sendVstTimeInfo",    "receiveVstEvents",    "receiveVstMidiEvent",
                                   "receiveVstMidiEventWithPorts", "receiveVstTimeInfo"};

constexpr int32_t opSetProgram = EffectOpcode::setProgram;
constexpr int32_t opGetProgram = EffectOpcode::getProgram;
constexpr int32_t opGetNumProgramCategories = 28;
// For these two opcodes the index is the plug-in's sample channel and the value is 1 for a
// connected pin, 0 for a free one. open() sends 0 for the pins first; connectionChanged() follows
// the links from then on.
constexpr int32_t opConnectInput = 31;
constexpr int32_t opConnectOutput = 32;

// The monotonic clock does not jump when the wall clock is set, so the differences between two
// readings stay meaningful. 2 seconds and 500 nanoseconds give 2000000500.
double nowNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Text from a plug-in may fill the buffer without an end mark; strnlen stops at the buffer's size
// in that case.
std::string bufferText(const char* buffer, size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

// The comparison is exact, case included: "hidden" matches and "Hidden" does not.
// createPluginParameter() keeps a matching parameter but neither publishes nor automates it.
bool hiddenParameterName(const std::string& name)
{
    static const char* const hidden[] = {"reserved", "hidden", "n/a", "unused", "unnamed", "invalid index"};
    if (name.empty())
        return true;
    for (const char* h : hidden)
        if (name == h)
            return true;
    return false;
}

// The storage is used again for block after block, so the whole record is zeroed first; a field
// not set here would otherwise keep the value of an older event. The fourth byte, d3, has no
// meaning in a short MIDI message and carries the port number.
void fillMidiEvent(VstMidiEvent& e, int32_t delta, uint8_t status, uint8_t d1, uint8_t d2, uint8_t d3, char detune)
{
    std::memset(&e, 0, sizeof e);
    e.type = EventType::midi;
    e.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(d1);
    e.midiData[2] = static_cast<char>(d2);
    e.midiData[3] = static_cast<char>(d3);
    e.detune = detune;
}

// Writes 32 events, two for each MIDI channel: controller 123 (all notes off) and then 120 (all
// sound off). Channel index 3 gets status 0xB3 in slots first + 6 and first + 7. The storage must
// hold first + 32 records and must not be resized while the list is in use, since the list points
// into it. The caller sets numEvents.
void fillNotesOff(std::vector<VstMidiEvent>& storage, VstEventsBlock<ModletVST::maxBlockEvents>& list, int first)
{
    for (int c = 0; c < 16; ++c) {
        fillMidiEvent(storage[static_cast<size_t>(first + 2 * c)], 0, static_cast<uint8_t>(0xB0 + c), 123, 0, 0, 0);
        fillMidiEvent(storage[static_cast<size_t>(first + 2 * c + 1)], 0, static_cast<uint8_t>(0xB0 + c), 120, 0, 0,
                      0);
    }
    for (int k = 0; k < 32; ++k)
        list.events[first + k] = reinterpret_cast<VstEvent*>(&storage[static_cast<size_t>(first + k)]);
}

}  // namespace

// Nothing is loaded here. The module stays disabled, with the notes-off switch as the one
// parameter added here, until open() has the plug-in and enables it.
ModletVST::ModletVST(const std::string& typeKey, const std::string& typeName, const std::string& vendor,
                     const std::string& bundlePath)
    : bundlePath_(bundlePath), vendor_(vendor), typeName_(typeName)
{
    setTypeId(typeKey);
    assignName(typeName);
    setGUIType(0);
    setEnabled(false);
    pluginMidiOut_.reserve(32);
    addParameter(new Parameter(this, sendNotesOffId, tr("Send Notes Off On Processing Changes"), true, 0, false,
                               ParameterCurve::linear));
}

// Takes things down in the reverse order of their use: the listeners that could still call in, the
// running state, the editor, the plug-in, then its bundle, and at the end the event lists and the
// retired parameters. Moving the bundle's release or the deletes further up would take memory away
// from code that can still run.
ModletVST::~ModletVST()
{
    LOG_I << getDisplayName() << " dtor in";
    ModletContext* context = getContext();
    if (syncSourceAdded_ && context && context->getSyncSourceManager())
        context->getSyncSourceManager()->removeSyncSource(this);
    if (clockListening_ && context)
        context->removePostClockListener(this);
    // The plug-in is suspended only if start() has resumed it, and the idle listeners are removed
    // only if open() got as far as adding them.
    if (effect_ && isEnabled()) {
        if (resumed_)
            callDispatcher(EffectOpcode::mainsChanged, 0, 0);
        if (registered_ && context) {
            context->removeNonGuiIdleListener(this);
            context->removeGuiIdleListener(this);
        }
    }
    closeGUI();
    if (effect_) {
        effect_->reserved2 = 0;
        // A callback of the plug-in's own thread may be in flight: it ends
        // before anything of the module goes.
        vst2host::detachModule(effect_);
        if (ParameterPool* pool = ParameterPool::peekInstance())
            pool->unregisterSource(this);
        // callDispatcher() answers 0 without calling when effect_ is null, so the pointer may be
        // cleared only after the close call.
        callDispatcher(EffectOpcode::close);
        effect_ = nullptr;
    }
    // The plug-in's code lies in the bundle, so it is given back only after the close call.
    // bundleHeld_ pairs this with the acquire in open(); a load that already gave the bundle back
    // does not do it twice.
    if (bundleHeld_)
        VSTDLLCache::instance().release(bundlePath_);
    delete blockEvents_;
    delete notesOffEvents_;
    for (Parameter* p : retired_)
        delete p;
    LOG_I << getDisplayName() << " dtor out";
}

// Only keeps the wish. negotiateIOConfig() puts it to the plug-in while open() runs, so it has to
// be set before init(). When the plug-in refuses, open() clears usesIOConfig_ again.
void ModletVST::setIOConfig(bool on, int32_t inputs, int32_t outputs)
{
    usesIOConfig_ = on;
    ioConfigInputs_ = inputs;
    ioConfigOutputs_ = outputs;
}

// ---- the guarded calls ----

intptr_t ModletVST::callDispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt, bool rethrow)
{
    // Without a plug-in the answer is 0, the same as for an opcode a plug-in does not handle, so
    // callers need no test of their own.
    if (!effect_ || !dispatcher_)
        return 0;
    // An exception from the plug-in becomes the answer 0. A caller that has to tell a failed call
    // from a plain 0, as the program name readers do, sets rethrow and gets a bare std::exception;
    // the plug-in's own exception does not travel further.
    try {
        return dispatcher_(effect_, opcode, index, value, ptr, opt);
    } catch (...) {
        // The text holds the opcode and its arguments, and logOnce() compares whole texts, so the
        // same opcode failing with another index is logged as a new case.
        std::ostringstream text;
        text << "crashed on " << vst2host::effectOpcodeName(opcode) << " with " << index << " "
             << static_cast<int64_t>(value) << " " << ptr << " " << opt;
        logOnce(text.str());
        if (rethrow)
            throw std::exception();
        return 0;
    }
}

namespace {
// Zero bytes after a chunk handed to a plug-in: the one that ends a text,
// and a few more for readers that look for the next text after it.
constexpr size_t chunkPadding = 8;
}  // namespace

// The plug-in gets a private, writable copy, since the call takes a non-const pointer. The size
// passed is that of the chunk without the padding: 100 bytes of chunk make a buffer of 108 and a
// size of 100. The copy ends with this call, so the plug-in has to take what it needs before it
// returns.
intptr_t ModletVST::setPluginChunk(const std::string& chunk, bool isProgram, bool rethrow)
{
    std::vector<char> copy(chunk.size() + chunkPadding, '\0');
    std::memcpy(copy.data(), chunk.data(), chunk.size());
    return callDispatcher(EffectOpcode::setChunk, isProgram ? 1 : 0, static_cast<intptr_t>(chunk.size()), copy.data(),
                          0.0f, rethrow);
}

// Returns 0 for a missing plug-in and for one that throws, so a caller cannot tell these from a
// parameter that really stands at 0.
float ModletVST::getPluginParameter(int32_t index)
{
    if (!effect_ || !getParameterProc_)
        return 0.0f;
    try {
        return getParameterProc_(effect_, index);
    } catch (...) {
        logOnce("crashed on getParameter " + std::to_string(index));
        return 0.0f;
    }
}

// The value goes to the plug-in as given; the callers bring it into range first. The log text
// holds index and value, so a parameter that fails is logged once for each value tried.
void ModletVST::setPluginParameter(int32_t index, float value)
{
    if (!effect_ || !setParameterProc_)
        return;
    try {
        setParameterProc_(effect_, index, value);
    } catch (...) {
        std::ostringstream text;
        text << "crashed on setParameter " << index << " for val " << value;
        logOnce(text.str());
    }
}

// The set decides under the lock whether the text is new, and the lock is let go before the log
// line is written, so that a slow log does not hold up another thread that reports. Texts stay in
// the set as long as the module lives.
void ModletVST::logOnce(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(loggedMutex_);
        if (!loggedTexts_.insert(text).second)
            return;
    }
    LOG_I << "VST: " << typeName_ << " " << text;
}

size_t ModletVST::loggedTextCount()
{
    std::lock_guard<std::mutex> lock(loggedMutex_);
    return loggedTexts_.size();
}

bool ModletVST::hasLogged(const std::string& text)
{
    std::lock_guard<std::mutex> lock(loggedMutex_);
    return loggedTexts_.count(text) != 0;
}

// ---- loading ----

bool ModletVST::init(ModletContext* context, DSPInfo* dspInfo)
{
    // The context and the DSP info are set before open(), because the helpers it calls and the
    // plug-in's own host calls read them while the load still runs. The DSP info is kept as a
    // pointer and read again for each block.
    setContext(context);
    dspInfo_ = dspInfo;
    bool ok = false;
    try {
        ok = open(context, dspInfo);
    } catch (...) {
        // The restoring program change may throw; the plug-in is open and
        // keeps its own program then.
        logOnce("failed while restoring its program at load");
        ok = ready_;
    }
    return ok;
}

bool ModletVST::open(ModletContext* context, DSPInfo* dspInfo)
{
    // A plug-in may call its host from inside its entry point, when there is no record yet that
    // could lead to this module. The path and, further down, the id it is loaded under are
    // therefore set beforehand.
    vst2host::setCurrentUniqueId(0);
    vst2host::setCurrentBundlePath(bundlePath_);
    struct stat st{};
    // The module stays in place without its plug-in: no ports, GUI type 2 and a message to the
    // user. effect_ stays null, and the other methods test for that.
    if (bundlePath_.empty() || ::stat(bundlePath_.c_str(), &st) != 0) {
        ModletEventChunk e(ModletEvent::showError);
        e.setModuleName(Modlet::getUniqueName());
        e.setText("Plugin found in VST cache but not on disk!\nPlease rescan your plugins and retry!");
        postEvent(ModletEvent::showError, e);
        LOG_E << "Plugin found in VST cache but not on disk: " << bundlePath_;
        setPortCounts(PortCounts{});
        setGUIType(2);
        createChannels();
        return false;
    }
    if (vendor_ == "Native Instruments Software Synthesis GmbH" || vendor_ == "Native Instruments GmbH") {
        sendEditKeys_ = false;
        loadWithEventLoop_ = true;
        LOG_I << getDisplayName() << " will use load with eventloop";
        LOG_I << getDisplayName() << " will not get edit key opcodes";
    }
    // The id comes from the type key unless the custom data holds a different uniqueID; the stored
    // one then wins. This matters for a bundle with several plug-ins, which asks the host by
    // opcode 2 which of them to create.
    int64_t id = vst2host::leadingNumber(getTypeId());
    if (hasCustomData("uniqueID") && getCustomData("uniqueID") != getTypeId())
        id = vst2host::leadingNumber(getCustomData("uniqueID"));
    vst2host::setCurrentUniqueId(id);

    std::string error;
    void* library = VSTDLLCache::instance().acquire(bundlePath_, &error);
    if (!library) {
        LOG_E << "VST: cannot load " << bundlePath_ << ": " << error;
        return false;
    }
    // From here on a failure must either give the bundle back and clear this flag, as the missing
    // entry point does, or leave the flag set so that the destructor gives the bundle back.
    bundleHeld_ = true;
    // The names are tried from the newest convention to the oldest. Which one is found counts
    // later too: VSTPluginMain switches on the indexed program names and skips the identify
    // question, while the other two have to answer it.
    EntryProc entry = reinterpret_cast<EntryProc>(dlsym(library, "VSTPluginMain"));
    if (entry)
        indexedProgramNames_ = true;
    else
        entry = reinterpret_cast<EntryProc>(dlsym(library, "main_macho"));
    // Linux builds often export only "main".
    bool plainMain = false;
    if (!entry) {
        entry = reinterpret_cast<EntryProc>(dlsym(library, "main"));
        plainMain = entry != nullptr;
    }
    if (!entry) {
        VSTDLLCache::instance().release(bundlePath_);
        bundleHeld_ = false;
        return false;
    }
    AEffect* effect = nullptr;
    try {
        effect = entry(&vst2host::hostCallback);
    } catch (...) {
        effect = nullptr;
    }
    if (!effect)
        LOG_E << "VSTPluginMain returned 0?!?";
    if (effect) {
        dispatcher_ = effect->dispatcher;
        getParameterProc_ = effect->getParameter;
        setParameterProc_ = effect->setParameter;
        processProc_ = effect->process;
        processReplacingProc_ = effect->processReplacing;
        // Records of older plug-ins end before the double-precision entry.
        if (effect->flags & EffectFlags::canDoubleReplacing)
            processDoubleReplacingProc_ = effect->processDoubleReplacing;
        // The record is tied to this module before the first dispatcher call, since a plug-in may
        // call the host back from within any of them.
        vst2host::attachModule(effect, this);
    }
    // Written even when there is no record, as "0". With a record it replaces the id saved before
    // by the one the plug-in reports.
    setCustomData("uniqueID", std::to_string(effect ? effect->uniqueID : 0));
    if (!effect) {
        setGUIType(2);
        LOG_E << "pEffect is 0 or not the kind we expect";
        return false;
    }
    effect_ = effect;
    // GUI type 1 stands for a plug-in with its own editor, 2 for one with neither editor nor
    // parameters, and 0 for one that has parameters only.
    setGUIType((effect->flags & EffectFlags::hasEditor) ? 1 : (effect->numParams < 1 ? 2 : 0));
    bool good = effect->magic == effectMagic;
    // A plug-in found under "main_macho" must identify itself; one found
    // under the plain "main" of Linux builds may answer 0.
    if (good && !indexedProgramNames_) {
        const intptr_t answer = callDispatcher(EffectOpcode::identify);
        good = plainMain ? (answer == identifyAnswer || answer == 0) : answer == identifyAnswer;
    }
    // effect_ is cleared so that nothing further is sent to a record that failed the test, the
    // close call in the destructor included. The bundle stays held until then.
    if (!good) {
        LOG_E << "pEffect is 0 or not the kind we expect";
        vst2host::detachModule(effect);
        effect_ = nullptr;
        return false;
    }
    LOG_I << "VST loaded " << typeName_ << " by " << vendor_;
    callDispatcher(EffectOpcode::open);
    // The rate and the block size go in after the open call and before the plug-in is first
    // switched on. Without DSP info 44100 Hz and 512 samples stand in.
    const double rate = dspInfo ? dspInfo->sampleRate : 44100.0;
    const uint32_t block = dspInfo ? dspInfo->blockSize : 512;
    callDispatcher(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    callDispatcher(EffectOpcode::setBlockSize, 0, static_cast<intptr_t>(block));
    std::memset(&timeInfo_, 0, sizeof timeInfo_);
    timeInfo_.sampleRate = rate;
    timeInfo_.nanoSeconds = nowNanoseconds();
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = 0x2500;
    tempo_ = 120.0f;
    // The ports, tail and latency read below are those the plug-in reports after one resume at the
    // right rate and block size. resumed_ stays false, so start() will switch it on again.
    callDispatcher(EffectOpcode::mainsChanged, 0, 1);
    callDispatcher(EffectOpcode::mainsChanged, 0, 0);

    PortCounts& counts = mutablePortCounts();
    if (effect->uniqueID == fourCC('v', 's', 'e', 'p'))
        usesIOConfig_ = false;
    // The counts come either from an accepted arrangement or from the plug-in's record, then
    // limited to 0 to 256: a declared 300 gives 256 and -1 gives 0. usesIOConfig_ is cleared on
    // the second way, so that refreshPortNames() and the pin answers go by the declared counts.
    bool configured = false;
    if (usesIOConfig_) {
        LOG_I << "uses IO Config";
        configured = negotiateIOConfig();
        if (configured)
            LOG_I << "ioConfig successful with " << counts.sampleIn << " ins " << counts.sampleOut << " outs";
        else
            LOG_E << "ioConfig failed reverting to " << effect->numInputs << " ins " << effect->numOutputs << " outs";
    }
    if (!configured) {
        if (!usesIOConfig_)
            LOG_I << "No io config using " << effect->numInputs << " ins " << effect->numOutputs << " outs";
        usesIOConfig_ = false;
        counts.sampleIn = static_cast<uint32_t>(std::clamp(effect->numInputs, 0, 256));
        counts.sampleOut = static_cast<uint32_t>(std::clamp(effect->numOutputs, 0, 256));
    }
    // The plug-in agreed to another number of outputs than it declares but may still write the
    // declared ones. The number is kept so that allocateInputBuffers() has a pointer for each of
    // them.
    if (effect->uniqueID == 0x50743671 && effect->version > 602 &&
        static_cast<int32_t>(counts.sampleOut) != effect->numOutputs) {
        LOG_E << "enabling outputs workaround to prevent crash because SetSpeakerArrangement returns a false "
                 "positive";
        outputsWorkaround_ = true;
        workaroundOutputCount_ = effect->numOutputs;
    }
    // The same for inputs: fewer were agreed than the plug-in reads. The kept number makes
    // allocateInputBuffers() provide a silent buffer for each of the others.
    if (!outputsWorkaround_ && static_cast<int32_t>(counts.sampleIn) < effect->numInputs && vendor_ == "FabFilter") {
        LOG_E << "enabling inputs workaround to prevent crash because SetSpeakerArrangement returns true BUT I "
                 "STILL NEED MORE INPUTS THAN ACCEPTED!!";
        inputsWorkaround_ = true;
        workaroundInputCount_ = effect->numInputs;
    }
    const intptr_t tail = callDispatcher(EffectOpcode::getTailSize);
    {
        LogLine line(LogKind::info);
        line << "VSTPlugin(" << bundlePath_ << ") name(" << typeName_ << ") version("
             << static_cast<int64_t>(callDispatcher(EffectOpcode::getVendorVersion)) << ") loaded"
             << " using VST version " << static_cast<int64_t>(callDispatcher(EffectOpcode::getVstVersion))
             << " latency: " << effect->initialDelay;
        if (tail > 1)
            line << " tail size: " << static_cast<int64_t>(tail);
    }
    // The latency is kept as a float because process() writes it as a sample value into the extra
    // output. start() and the IO-changed call compare these two values with what the plug-in
    // reports later.
    tailSize_ = static_cast<int32_t>(tail);
    latency_ = static_cast<float>(effect->initialDelay);
    if (typeName_.find("Absynth 2.") != std::string::npos) {
        LOG_I << "Enabling makes-me-sick-always-need-to-send-processEvents-even-when-theres-no-event-for-a-plugin-"
                 "that-i-wont-name workaround";
        // With this set, process() sends the event list in blocks without events as well, with a
        // count of 0.
        alwaysSendEvents_ = true;
    }
    numParams_ = effect->numParams;
    LOG_I << " with " << numParams_ << " parameters";
    // Only an answer above 0 counts as yes. A plug-in that does not know the text answers 0 and
    // one that refuses answers -1; both read as no.
    for (int k = 0; k < 8; ++k)
        canDo_[k] = callDispatcher(EffectOpcode::canDo, 0, 0, const_cast<char*>(canDoTexts[k])) > 0;
    // The order matters: the answers about ports come after the plain ones and raise a count of 1
    // to 16. A synth gets a MIDI input even when it does not claim to receive events.
    if (canDo_[receiveMidiEvent] || (effect->flags & EffectFlags::isSynth))
        counts.midiIn = 1;
    if (canDo_[sendMidiEvent]) {
        LOG_I << "CanDo - sendVstMidiEvent";
        counts.midiOut = 1;
    }
    if (canDo_[sendMidiEventWithPorts])
        counts.midiOut = 16;
    if (canDo_[receiveMidiEventWithPorts])
        counts.midiIn = 16;
    if (canDo_[sendTimeInfo]) {
        if (vendor_ == "Native Instruments Software Synthesis GmbH" || vendor_ == "Native Instruments GmbH" ||
            vendor_ == "Plug and Mix") {
            LOG_I << "can't really do sendVstTimeInfo so turning it off";
            canDo_[sendTimeInfo] = false;
        } else {
            // The module becomes a source others can sync to. syncSourceAdded_ records that the
            // manager knows it, so the destructor takes it out only in that case.
            setFlag(ModletFlags::syncSource, true);
            if (context && context->getSyncSourceManager()) {
                context->getSyncSourceManager()->addSyncSource(this, this);
                syncSourceAdded_ = true;
            }
        }
    }
    // timeFollower_ makes fillTimeInfo() use the sync source. A plug-in that does not claim this
    // gets it later, when it first asks for the time; see firstTimeRequest().
    if (canDo_[receiveTimeInfo]) {
        setFlag(ModletFlags::followsSync, true);
        timeFollower_ = true;
    }
    if (hasFlags(ModletFlags::syncSource | ModletFlags::followsSync)) {
        setChainedSource(this);
        setOwner(this);
    }

    // The current program is read before the names are collected, which
    // selects each program in turn.
    const int32_t current = effect->numPrograms > 0 ? static_cast<int32_t>(callDispatcher(opGetProgram)) : -1;
    std::vector<std::string> names;
    collectProgramNames(names);
    if (Parameter* preset = getParameter(ModletParameterId::presetNumber)) {
        preset->clearChoices();
        preset->addChoices(names);
        parameterChoicesChanged(preset);
    }
    LOG_I << "Presets: " << names.size();
    if (!names.empty())
        publishPresetNumber(static_cast<int32_t>(names.size()));
    else
        unpublishPresetNumber();

    // Both are made at their full size here, so process() fills them without allocating. The list
    // holds pointers into blockEventStorage_, which must keep its size from now on.
    blockEvents_ = new VstEventsBlock<maxBlockEvents>;
    blockEventStorage_.assign(maxBlockEvents, VstMidiEvent{});
    callDispatcher(EffectOpcode::keysRequired);
    setEnabled(true);
    // Reading the names may have left another program selected, so the one noted before is put
    // back. Rethrow is on, which means that a failure here leaves open() and ends in the handler
    // of init().
    if (current != -1)
        callDispatcher(opSetProgram, 0, current, nullptr, 0.0f, true);

    // A count of 0x7FFF is taken as one the plug-in has not filled in, and a negative count as
    // none, so the loops below run from 0 to a usable number.
    if (numParams_ == 0x7FFF) {
        logOnce("doesnt initialize variables and expect it to works?!");
        numParams_ = 0;
    }
    if (numParams_ < 0)
        numParams_ = 0;
    // Values that setParameter() received before the load go to the plug-in before its parameters
    // are made. createPluginParameter() then reads them back as the current values. Ids beyond the
    // plug-in's count are passed over.
    if (getTypeId().find("1836019532") == std::string::npos)
        for (const auto& [pid, v] : pendingValues_)
            if (pid >= 0 && pid < numParams_)
                setPluginParameter(pid, v);
    const intptr_t vstVersion = callDispatcher(EffectOpcode::getVstVersion);
    for (int32_t i = 0; i < numParams_; ++i)
        createPluginParameter(i, vstVersion);
    // From here on setParameter() no longer collects values but sets the parameters themselves,
    // and a change of id -1 is sent on to the plug-in.
    parametersCreated_ = true;
    applyLateParameterProperties();

    // pluginOutputCount_ stays the number of outputs the plug-in writes, while sampleOut may have
    // one more. With 2 outputs and a latency of 64 there are 3 sample outputs, and the one with
    // kind index 2 carries the value 64. Code that talks to the plug-in about an output must use
    // the first number.
    pluginOutputCount_ = static_cast<int32_t>(counts.sampleOut);
    if (latency_ > 0.0f) {
        LOG_I << getDisplayName() << " adding an extra output for latency";
        ++counts.sampleOut;
    }
    // The plug-in may have asked for MIDI by host call 6 during the load, though it claimed
    // nothing. That has to be settled before the channels are made from these counts.
    if (counts.midiIn == 0 && wantsMidi_) {
        canDo_[receiveMidiEvent] = true;
        counts.midiIn = 1;
    }
    if (!createChannels())
        return false;
    allocateInputBuffers();
    if (static_cast<int32_t>(counts.sampleOut) > pluginOutputCount_ &&
        static_cast<size_t>(pluginOutputCount_) < outputChannels_.size())
        for (ChannelInfo& c : outputChannels_)
            if (c.kind == ChannelKind::sample && static_cast<int32_t>(c.kindIndex) == pluginOutputCount_)
                c.name = tr("Latency in samples");
    // The channels and buffers now exist, so process() and clockTick() may run. The pins start out
    // as free, and connectionChanged() reports the links as they come.
    ready_ = true;
    for (int32_t i = 0; i < pluginOutputCount_; ++i)
        callDispatcher(opConnectOutput, i, 0);
    for (uint32_t i = 0; i < counts.sampleIn; ++i)
        callDispatcher(opConnectInput, static_cast<int32_t>(i), 0);
    refreshPortNames();
    if (context) {
        // Other modules normally pull a module through its outputs. One without outputs, or one
        // that sends time and may have none connected, needs the clock to run it; see clockTick().
        if (canDo_[sendTimeInfo] || !hasOutputs()) {
            context->addPostClockListener(this);
            clockListening_ = true;
        }
        context->addNonGuiIdleListener(this);
        context->addGuiIdleListener(this);
        registered_ = true;
    }
    if (ParameterPool* pool = ParameterPool::peekInstance())
        pool->registerSource(this);
    // Called by hand so that the switch's starting value reaches the atomic copy sendNotesOff_,
    // which is what the change of mode reads.
    if (Parameter* p = getParameter(sendNotesOffId))
        parameterChanged(sendNotesOffId, p);
    return true;
}

// Asks the plug-in to take the wished number of channels. The port counts change only when it
// agrees; otherwise they stay as they were and open() uses the declared ones. Wishes below 0 or
// above 64 are turned down without asking.
bool ModletVST::negotiateIOConfig()
{
    const int32_t ins = ioConfigInputs_, outs = ioConfigOutputs_;
    if (ins < 0 || outs < 0 || ins > 64 || outs > 64)
        return false;
    // Each record has room for at least 8 speakers, even for a smaller wish. Both are freed on
    // each way out, also when only one of them could be made.
    VstSpeakerArrangement* in = allocateSpeakerArrangement(std::max(ins, 8));
    VstSpeakerArrangement* out = allocateSpeakerArrangement(std::max(outs, 8));
    if (!in || !out) {
        freeSpeakerArrangement(in);
        freeSpeakerArrangement(out);
        return false;
    }
    // The input arrangement travels in the value argument and the output arrangement in the
    // pointer. An exception reads as 0, hence as a refusal.
    auto attempt = [&] {
        return callDispatcher(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(in), out);
    };
    auto set = [](VstSpeakerArrangement* a, int32_t type, int32_t channels) {
        a->type = type;
        a->numChannels = channels;
    };
    bool ok = false;
    PortCounts& counts = mutablePortCounts();
    // A plug-in without inputs gets an empty input arrangement, and the wished number of inputs is
    // ignored.
    if (effect_->numInputs == 0) {
        set(in, SpeakerArrangementType::empty, 0);
        if (outs == 1) {
            set(out, SpeakerArrangementType::mono, 1);
            ok = attempt() == 1;
        } else if (outs == 6) {
            set(out, 15, 6);
            // For six outputs any answer but 0 is accepted at the first try. After a 0 the same
            // six channels are offered once more under the stereo type, and then only the answer 1
            // counts.
            const intptr_t a = attempt();
            if (a == 0) {
                set(out, SpeakerArrangementType::stereo, 6);
                ok = attempt() == 1;
            } else {
                ok = true;
            }
        } else {
            set(out, SpeakerArrangementType::stereo, outs);
            ok = attempt() == 1;
        }
        if (ok) {
            counts.sampleIn = 0;
            counts.sampleOut = static_cast<uint32_t>(outs);
        }
    } else {
        if (ins == 1)
            set(in, SpeakerArrangementType::mono, 1);
        else if (ins == 6)
            set(in, 15, 6);
        else
            set(in, SpeakerArrangementType::stereo, ins);
        if (outs == 6)
            set(out, 15, 6);
        else if (outs == 1)
            set(out, SpeakerArrangementType::mono, 1);
        else if (outs == 8)
            set(out, 23, 8);
        else
            set(out, SpeakerArrangementType::stereo, outs);
        // The first try accepts any answer but 0. The second offers 6 or 8 channels under the
        // stereo type and accepts 1 only. With 2 inputs and 6 outputs wished, the inputs stay the
        // same for both tries, and the outputs go from type 15 to stereo, with 6 channels each
        // time.
        if (attempt() != 0) {
            ok = true;
        } else {
            if (ins == 6)
                set(in, SpeakerArrangementType::stereo, 6);
            if (outs == 6 || outs == 8)
                set(out, SpeakerArrangementType::stereo, outs);
            ok = attempt() == 1;
        }
        if (ok) {
            counts.sampleIn = static_cast<uint32_t>(ins);
            counts.sampleOut = static_cast<uint32_t>(outs);
        }
    }
    freeSpeakerArrangement(in);
    freeSpeakerArrangement(out);
    return ok;
}

// Appends the names in program order and stops at the first program without one, so names[i]
// belongs to program i. It can change the plug-in's current program; the caller reads that number
// before and puts it back afterwards.
void ModletVST::collectProgramNames(std::vector<std::string>& names)
{
    const int32_t count = effect_->numPrograms;
    const intptr_t categories = callDispatcher(opGetNumProgramCategories);
    char buffer[128];
    // Selects the program to read its name, the one way that works with old plug-ins. Both calls
    // rethrow, because a swallowed exception would look like a program without a name or with the
    // name of the one before.
    auto byFallback = [&](int32_t i) -> bool {
        std::memset(buffer, 0, sizeof buffer);
        try {
            callDispatcher(opSetProgram, 0, i, nullptr, 0.0f, true);
            callDispatcher(EffectOpcode::getProgramName, 0, 0, buffer, 0.0f, true);
        } catch (...) {
            return false;
        }
        buffer[sizeof buffer - 1] = 0;
        return buffer[0] != 0;
    };
    if (indexedProgramNames_ || categories != 0) {
        if (categories < 0)
            return;
        // No categories but indexed names count as one category, and a negative answer gives no
        // names at all. The cap of 1024 bounds the loop when the plug-in reports nonsense.
        const intptr_t cats = categories == 0 ? 1 : std::min<intptr_t>(categories, 1024);
        int32_t i = 0;
        // The program number i runs on through the categories and is not set back. If category 0
        // names programs 0 to 2 and program 3 gets no name there, category 1 starts by asking for
        // program 3.
        for (intptr_t j = 0; j < cats && i < count; ++j) {
            while (i < count) {
                std::memset(buffer, 0, sizeof buffer);
                bool named;
                if (callDispatcher(EffectOpcode::getProgramNameIndexed, i, j, buffer) != 1) {
                    named = byFallback(i);
                } else {
                    buffer[sizeof buffer - 1] = 0;
                    named = buffer[0] != 0;
                }
                if (!named)
                    break;
                names.push_back(bufferText(buffer, sizeof buffer));
                ++i;
            }
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!byFallback(i))
            break;
        names.push_back(bufferText(buffer, sizeof buffer));
    }
}

// Makes the parameter for one plug-in index, with the plug-in's current value as its value. An id
// that already has a parameter is left as it is, so calling this again for the same id does no
// harm; the dynamic parameters of host call 35 rely on that.
void ModletVST::createPluginParameter(int32_t id, intptr_t vstVersion)
{
    char name[128] = {};
    callDispatcher(EffectOpcode::getParamName, id, 0, name);
    name[sizeof name - 1] = 0;
    const intptr_t automatable = callDispatcher(EffectOpcode::canBeAutomated, id);
    if (getParameter(id))
        return;
    const std::string text = bufferText(name, sizeof name);
    // A value that is not a number becomes 0, and one outside 0 to 1 is brought to the nearer end:
    // 1.2 is stored as 1.
    const double value = sanitized(static_cast<double>(getPluginParameter(id)), 0.0);
    auto* p = new Parameter(this, id, text, 1, true, std::clamp(value, 0.0, 1.0), 0.0, 1.0, 0.01, "", 3,
                            ParameterCurve::linear);
    addParameter(p);
    // A parameter the plug-in does not call automatable is hidden too, but only when the plug-in
    // reports a VST version above 0. With version 0 the answer is not used.
    if (hiddenParameterName(text) || (vstVersion > 0 && automatable != 1)) {
        p->setPublished(false);
        p->setAutomatable(false);
    }
}

// Brings in the properties that were set before the parameters existed. The minima go in a second
// time after the maxima, so that each is last set against the new maximum and not the old one. The
// lists are emptied at the end, which keeps them from being applied again.
void ModletVST::applyLateParameterProperties()
{
    for (auto& [id, v] : userMin)
        if (Parameter* p = getParameter(id))
            p->setUserMin(v);
    for (auto& [id, v] : userMax)
        if (Parameter* p = getParameter(id))
            p->setUserMax(v);
    for (auto& [id, v] : userMin)
        if (Parameter* p = getParameter(id))
            p->setUserMin(v);
    for (auto& [id, v] : lockedForRandom)
        if (Parameter* p = getParameter(id))
            p->setLockedForRandom(v != 0);
    for (auto& [id, v] : mutationFactor)
        if (Parameter* p = getParameter(id))
            p->setMutationFactor(v);
    clearLateParameters();
}

// Sets the range to the number of programs, 128 programs giving 0 to 127, and makes the parameter
// public. The range is renewed at each call, but presetNumberPublished_ lets the pool registration
// happen only at the change from hidden to public.
void ModletVST::publishPresetNumber(int32_t count)
{
    Parameter* p = getParameter(ModletParameterId::presetNumber);
    if (!p)
        return;
    p->setMax(std::max(0, count - 1));
    if (!presetNumberPublished_) {
        p->setPublished(true);
        p->setAutomatable(true);
        if (ParameterPool* pool = ParameterPool::peekInstance())
            pool->registerParameter(p);
        presetNumberPublished_ = true;
    }
}

void ModletVST::unpublishPresetNumber()
{
    Parameter* p = getParameter(ModletParameterId::presetNumber);
    if (!p)
        return;
    p->setPublished(false);
    p->setAutomatable(false);
    // Hiding the parameter can be repeated freely; the pool is asked to forget it only when
    // publishPresetNumber() had registered it.
    if (presetNumberPublished_)
        if (ParameterPool* pool = ParameterPool::peekInstance())
            pool->unregisterParameter(p);
    presetNumberPublished_ = false;
}

// ---- ports ----

void ModletVST::allocateInputBuffers()
{
    // MIDI outputs get their room here, so the audio thread never grows them.
    for (std::vector<MIDIEvent>& out : midiOutputs_)
        out.reserve(maxBlockEvents);
    // Everything here depends on the block size and the port counts, so it has to run again after
    // either changes. A block size of 0 is raised to 1 so that the buffers are not empty.
    const uint32_t block = dspInfo_ ? std::max<uint32_t>(dspInfo_->blockSize, 1) : 1;
    const int32_t declaredIn = effect_ ? std::max(effect_->numInputs, 0) : 0;
    const int32_t declaredOut = effect_ ? std::max(effect_->numOutputs, 0) : 0;
    const auto moduleIn = static_cast<int32_t>(portCounts().sampleIn);
    // At least two copies, and one for every input the plug-in declares or
    // the module has.
    const int32_t copies = std::max({2, declaredIn, moduleIn, workaroundInputCount_});
    // All copies lie in one piece of storage: with 512 samples per block, copy 3 starts at sample
    // 1536. Assigning may move the storage, so the pointers are taken afresh right after it.
    inputStorage_.assign(static_cast<size_t>(copies) * block, 0.0f);
    inputBuffers_.resize(static_cast<size_t>(copies));
    for (int32_t i = 0; i < copies; ++i)
        inputBuffers_[static_cast<size_t>(i)] = inputStorage_.data() + static_cast<size_t>(i) * block;
    scratch_.assign(block, 0.0f);
    inputPointers_.assign(static_cast<size_t>(copies), nullptr);
    for (int32_t i = 0; i < copies; ++i)
        inputPointers_[static_cast<size_t>(i)] = inputBuffers_[static_cast<size_t>(i)];
    // At least two output pointers, because a plug-in that declares one output may still write
    // two. They start at the shared scratch buffer; process() directs those with a real output to
    // it for each block.
    const int32_t outs = std::max({2, declaredOut, pluginOutputCount_, workaroundOutputCount_});
    outputPointers_.assign(static_cast<size_t>(outs), scratch_.data());
}

// Throws the channels away and makes them anew from the counts in the plug-in's record, not from
// an arrangement agreed at load. Links do not survive this, so onIOChanged() takes them off before
// and puts them back afterwards.
void ModletVST::setupPorts()
{
    if (!effect_)
        return;
    destroyChannels();
    PortCounts& counts = mutablePortCounts();
    counts.sampleIn = static_cast<uint32_t>(std::clamp(effect_->numInputs, 0, 256));
    counts.sampleOut = static_cast<uint32_t>(std::clamp(effect_->numOutputs, 0, 256));
    pluginOutputCount_ = static_cast<int32_t>(counts.sampleOut);
    if (latency_ > 0.0f) {
        LOG_I << getDisplayName() << " adding an extra output for latency";
        ++counts.sampleOut;
    }
    createChannels();
    allocateInputBuffers();
    if (static_cast<int32_t>(counts.sampleOut) > pluginOutputCount_)
        for (ChannelInfo& c : outputChannels_)
            if (c.kind == ChannelKind::sample && static_cast<int32_t>(c.kindIndex) == pluginOutputCount_)
                c.name = tr("Latency in samples");
    refreshPortNames();
}

void ModletVST::refreshPortNames()
{
    if (!effect_)
        return;
    const auto moduleIn = static_cast<int32_t>(portCounts().sampleIn);
    // Without an agreed arrangement the module's counts must match the plug-in's. If they differ,
    // the names are left alone, since a channel could no longer be matched to a pin. With an
    // agreed one the two may differ, so nothing is compared.
    if (!usesIOConfig_) {
        if (moduleIn != effect_->numInputs) {
            LOG_E << getDisplayName() << " Number of input channels changed?? unsupported! old:" << moduleIn
                  << " new:" << effect_->numInputs;
            return;
        }
        if (pluginOutputCount_ != effect_->numOutputs) {
            LOG_E << getDisplayName() << " Number of output channels changed?? unsupported! old:"
                  << pluginOutputCount_ << " new:" << effect_->numOutputs;
            return;
        }
    }
    auto rename = [this](ChannelInfo& port, int32_t opcode) {
        VstPinProperties pin{};
        const intptr_t answer = callDispatcher(opcode, static_cast<int32_t>(port.kindIndex), 0, &pin);
        // The last byte of both labels is set to 0 before they are read as text. The long label
        // wins, then the short one; without either, or with the answer 0, the port keeps its name.
        pin.label[63] = 0;
        pin.shortLabel[7] = 0;
        if (answer != 0 && pin.label[0])
            port.name = pin.label;
        else if (answer != 0 && pin.shortLabel[0])
            port.name = pin.shortLabel;
    };
    for (ChannelInfo& c : inputChannels_)
        if (c.kind == ChannelKind::sample && static_cast<int32_t>(c.kindIndex) < moduleIn)
            rename(c, EffectOpcode::getInputProperties);
    // The limit leaves out the extra latency output, which is not a pin of the plug-in and has a
    // name of its own.
    for (ChannelInfo& c : outputChannels_)
        if (c.kind == ChannelKind::sample && static_cast<int32_t>(c.kindIndex) < pluginOutputCount_)
            rename(c, EffectOpcode::getOutputProperties);
}

// Rebuilds the ports after the plug-in has changed them and keeps the links whose ports still
// exist. The links are collected and taken off first, because setupPorts() destroys the channels
// they refer to. Without a parent group the list stays empty, so the group is not touched further
// down.
void ModletVST::onIOChanged()
{
    ModletGroup* group = getParentGroup();
    std::vector<ModletLink> links;
    if (group) {
        collectLinksOf(group->getLinks(), Modlet::getUniqueName(), links);
        for (const ModletLink& l : links)
            group->unlinkModlets(l, true);
    }
    // Copies, since the lists themselves are replaced by the next call. They tell what kind of
    // port a link's old channel number stood for.
    const std::vector<ChannelInfo> oldIn = inputChannels_, oldOut = outputChannels_;
    setupPorts();
    const std::string me = Modlet::getUniqueName();
    for (ModletLink l : links) {
        const bool producer = l.producerId == me;
        const std::vector<ChannelInfo>& old = producer ? oldOut : oldIn;
        const std::vector<ChannelInfo>& now = producer ? outputChannels_ : inputChannels_;
        const uint32_t channel = producer ? l.producerChannel : l.listenerChannel;
        if (channel >= old.size())
            continue;
        // A channel's place in the list can shift when another kind gains or loses ports, so the
        // port is found again by its kind and its number within that kind. A link whose port no
        // longer exists finds no match and stays off.
        for (const ChannelInfo& c : now) {
            if (c.kind == old[channel].kind && c.kindIndex == old[channel].kindIndex) {
                (producer ? l.producerChannel : l.listenerChannel) = c.index;
                group->linkModlets(l, true);
                break;
            }
        }
    }
    // Undoes prepareIOChange(), which had switched the fades off and the module to bypass.
    if (Parameter* fades = getParameter(ModletParameterId::useFades))
        setParameter(fades, true);
    setProcessingMode(ProcessingMode::processing, false);
}

// Tells the plug-in which of its pins are in use. The port number counts through channels of every
// kind, while the plug-in knows only the number within the sample channels, so kindIndex is what
// it is given.
void ModletVST::connectionChanged(int direction, unsigned port, bool disconnected)
{
    const std::vector<ChannelInfo>& ports = direction == 1 ? outputChannels_ : inputChannels_;
    if (port >= ports.size())
        return;
    const ChannelInfo& c = ports[port];
    const bool sample = c.kind == ChannelKind::sample;
    if (direction == 1) {
        if (disconnected) {
            // The latency output lies at pluginOutputCount_ and is not reported, because the
            // plug-in has no such pin.
            if (effect_ && sample && static_cast<int32_t>(c.kindIndex) < pluginOutputCount_)
                callDispatcher(opConnectOutput, static_cast<int32_t>(c.kindIndex), 0);
            // One link gone does not mean that none is left, so the outputs are counted again.
            // clockTick() reads the result.
            outputConnected_ = std::any_of(outputChannels_.begin(), outputChannels_.end(),
                                           [](const ChannelInfo& o) { return o.connectionCount != 0; });
        } else {
            outputConnected_ = true;
            if (effect_ && sample && static_cast<int32_t>(c.kindIndex) < pluginOutputCount_)
                callDispatcher(opConnectOutput, static_cast<int32_t>(c.kindIndex), 1);
        }
    } else if (direction == 0 && effect_ && sample) {
        callDispatcher(opConnectInput, static_cast<int32_t>(c.kindIndex), disconnected ? 0 : 1);
    }
}

// ---- processing ----

void ModletVST::fillTimeInfo()
{
    // timeInfo_ is updated in place because host call 7 gives its address to the plug-in. With a
    // sync source the fields are copied from it; without one the plug-in sees a stopped transport
    // at position 0, at 120 beats per minute in 4/4.
    const SyncInfo* sync = timeFollower_ ? getSyncInfo() : nullptr;
    if (sync && getSyncSource()) {
        timeInfo_.samplePos = sync->samplePos;
        timeInfo_.sampleRate = sync->sampleRate;
        timeInfo_.nanoSeconds = sync->nanoSeconds;
        timeInfo_.ppqPos = sync->ppqPos;
        timeInfo_.tempo = sync->tempo;
        timeInfo_.barStartPos = sync->barStartPos;
        timeInfo_.cycleStartPos = sync->cycleStartPos;
        timeInfo_.cycleEndPos = sync->cycleEndPos;
        timeInfo_.timeSigNumerator = sync->timeSigNumerator;
        timeInfo_.timeSigDenominator = sync->timeSigDenominator;
        timeInfo_.smpteOffset = 0;
        timeInfo_.smpteFrameRate = 0;
        timeInfo_.samplesToNextClock = sync->samplesToNextClock;
        int32_t flags = 0x3F00;
        if (sync->playing)
            flags |= TimeFlags::transportPlaying;
        if (sync->cycleActive)
            flags |= TimeFlags::transportCycleActive;
        // A new tempo counts as a change of the transport as well. lastTempo_ is set just below,
        // so the flag comes up in the first block with the new tempo and not in the next.
        if (sync->transportChanged || static_cast<float>(sync->tempo) != lastTempo_)
            flags |= TimeFlags::transportChanged;
        timeInfo_.flags = flags;
        // tempo_ is what host call 10 answers from.
        lastTempo_ = tempo_ = static_cast<float>(sync->tempo);
        return;
    }
    timeInfo_.samplePos = 0.0;
    timeInfo_.sampleRate = dspInfo_ ? dspInfo_->sampleRate : 44100.0;
    timeInfo_.nanoSeconds = nowNanoseconds();
    timeInfo_.ppqPos = 0.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.barStartPos = timeInfo_.cycleStartPos = timeInfo_.cycleEndPos = 0.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.smpteOffset = timeInfo_.smpteFrameRate = timeInfo_.samplesToNextClock = 0;
    timeInfo_.flags = 0x2F00;
    tempo_ = 120.0f;
}

// Runs one block in a fixed order: time, MIDI to the plug-in, input copies, the audio call, the
// latency output, and MIDI from the plug-in. The events and the time must be in place before the
// audio call, as the plug-in reads both during it. Nothing happens until open() has finished and
// enabled the module.
void ModletVST::process()
{
    if (!isEnabled() || !ready_ || !effect_ || !dspInfo_ || !blockEvents_)
        return;
    const uint32_t block = dspInfo_->blockSize;
    const PortCounts& counts = portCounts();
    try {
        fillTimeInfo();
        VstEventsBlock<maxBlockEvents>& list = *blockEvents_;
        list.numEvents = 0;
        list.reserved = 0;
        int32_t count = 0;
        // The notes-off events take slots 0 to 31, so the events from the inputs start at slot 32
        // in such a block.
        if (notesOffPending_.load(std::memory_order_relaxed)) {
            fillNotesOff(blockEventStorage_, list, 0);
            count = 32;
            notesOffPending_.store(false, std::memory_order_relaxed);
        }
        list.numEvents = count;
        if (counts.midiIn > 0) {
            // The total is taken before anything from the inputs is written, since the storage has
            // a fixed size. Over the limit the list for this block is sent empty or not at all,
            // instead of cut in the middle.
            size_t total = static_cast<size_t>(count);
            for (uint32_t j = 0; j < counts.midiIn && j < midiInputs_.size(); ++j)
                total += midiInputs_[j].size();
            if (total > static_cast<size_t>(maxBlockEvents)) {
                LOG_E << getDisplayName() << " ModletVST too many MIDI events sent to plug!! skipping";
                list.numEvents = 0;
            } else {
                for (uint32_t j = 0; j < counts.midiIn && j < midiInputs_.size(); ++j) {
                    for (const MIDIEvent& e : midiInputs_[j]) {
                        // The offset must lie within the block: with 512 samples an event at 600
                        // moves to 511, and one at -3 to 0.
                        const int32_t offset =
                            std::clamp(e.sampleOffset, 0, static_cast<int32_t>(block > 0 ? block - 1 : 0));
                        const float cents = sanitized(e.detune, 0.0f);
                        // The input port j goes into the event's fourth byte. The detune is
                        // rounded to whole cents and held between -64 and 63, so 70.4 becomes 63;
                        // a value that is not a number counts as 0.
                        fillMidiEvent(blockEventStorage_[static_cast<size_t>(count)], offset, e.status, e.data1,
                                      e.data2, static_cast<uint8_t>(j),
                                      static_cast<char>(std::clamp(std::lround(cents), -64L, 63L)));
                        list.events[count] = reinterpret_cast<VstEvent*>(&blockEventStorage_[static_cast<size_t>(count)]);
                        ++count;
                    }
                }
                list.numEvents = count;
            }
            if ((canDo_[receiveMidiEvent] || (effect_->flags & EffectFlags::isSynth)) &&
                (list.numEvents > 0 || alwaysSendEvents_))
                callDispatcher(EffectOpcode::processEvents, 0, 0, list.asEvents());
        }
        const uint32_t moduleIn = std::min<uint32_t>(counts.sampleIn, static_cast<uint32_t>(inputBuffers_.size()));
        // The plug-in gets copies, because it may write into its input buffers and the sources may
        // be read by other modules in the same cycle. An input without a source is silent.
        for (uint32_t i = 0; i < moduleIn; ++i) {
            const float* src = sampleInputPointers_[i];
            if (src)
                std::memcpy(inputBuffers_[i], src, block * sizeof(float));
            else
                std::memset(inputBuffers_[i], 0, block * sizeof(float));
        }
        // Copies beyond the module's inputs stay silent whatever the plug-in
        // wrote into them.
        for (size_t i = moduleIn; i < inputBuffers_.size(); ++i)
            std::memset(inputBuffers_[i], 0, block * sizeof(float));
        const auto pluginOuts = static_cast<size_t>(std::max(pluginOutputCount_, 0));
        // The pointers are set again for each block. A plug-in output without a module output goes
        // to the scratch buffer, which several may share as nobody reads it.
        for (size_t j = 0; j < outputPointers_.size(); ++j)
            outputPointers_[j] = j < pluginOuts && j < sampleOutputs_.size() ? sampleOutputs_[j] : scratch_.data();
        // A mono module output takes both channels of a plug-in that writes two.
        if (pluginOuts == 1 && outputPointers_.size() >= 2 && !sampleOutputs_.empty())
            outputPointers_[1] = sampleOutputs_[0];
        // processReplacing overwrites its outputs, while the older process call adds to them. The
        // outputs and the scratch buffer therefore have to be zeroed before the second one, or the
        // last block would sound again.
        if ((effect_->flags & EffectFlags::canReplacing) && processReplacingProc_) {
            processReplacingProc_(effect_, inputPointers_.data(), outputPointers_.data(),
                                  static_cast<int32_t>(block));
        } else if (processProc_) {
            for (size_t j = 0; j < pluginOuts && j < sampleOutputs_.size(); ++j)
                std::memset(sampleOutputs_[j], 0, block * sizeof(float));
            std::memset(scratch_.data(), 0, block * sizeof(float));
            processProc_(effect_, inputPointers_.data(), outputPointers_.data(), static_cast<int32_t>(block));
        }
        if (counts.sampleOut > pluginOuts && pluginOuts < sampleOutputs_.size()) {
            float* lat = sampleOutputs_[pluginOuts];
            // The whole block holds one value, so its first sample tells whether the buffer
            // already carries the current latency and the fill can be left out.
            if (block > 0 && lat[0] != latency_)
                std::fill(lat, lat + block, latency_);
        }
        notesOffPending_.store(false, std::memory_order_relaxed);
        // The flag spares the audio thread the mutex when there is nothing to fetch. It pairs with
        // the release store in receivePluginMIDI(). If the mutex is busy, the flag stays up and
        // the events wait for a later block; the audio thread does not wait.
        if (!pluginMidiPending_.load(std::memory_order_acquire)) {
            // Nothing came from the plug-in.
        } else if (!canDo_[sendMidiEvent]) {
            if (midiMutex_.tryLock()) {
                if (!pluginMidiOut_.empty()) {
                    logOnce("is sending MIDI data even if it said it can't.");
                    pluginMidiOut_.clear();
                }
                pluginMidiPending_.store(false, std::memory_order_relaxed);
                midiMutex_.unlock();
            }
        } else if (midiMutex_.tryLock()) {
            for (const MIDIEvent& e : pluginMidiOut_) {
                uint32_t port = 0;
                // The fourth byte names the output port if the plug-in claims to use ports; an
                // event for a port that does not exist is dropped. Without that claim everything
                // goes to port 0.
                if (canDo_[sendMidiEventWithPorts]) {
                    port = e.data3;
                    if (port >= midiOutputs_.size()) {
                        logOnce("plugin is sending MIDI data with higher port than defined!!");
                        continue;
                    }
                }
                // Only as many events are added as fit into the room reserved by
                // allocateInputBuffers() and start(), so the vector does not grow on the audio
                // thread. The rest are lost.
                if (port < midiOutputs_.size() && midiOutputs_[port].size() < midiOutputs_[port].capacity())
                    midiOutputs_[port].push_back(e);
            }
            pluginMidiOut_.clear();
            pluginMidiPending_.store(false, std::memory_order_relaxed);
            midiMutex_.unlock();
        }
    } catch (const std::exception& e) {
        if (!crashReported_.exchange(true))
            logOnce(std::string("caused a ") + e.what() + " and will be set to bypass!!");
        for (float* out : sampleOutputs_)
            std::memset(out, 0, block * sizeof(float));
        setProcessingMode(ProcessingMode::bypass, false);
        postEvent(ModletEvent::redrawCanvas);
    } catch (...) {
        if (!crashReported_.exchange(true))
            logOnce("caused an unknown exception and will be set to bypass!!");
        for (float* out : sampleOutputs_)
            std::memset(out, 0, block * sizeof(float));
        setProcessingMode(ProcessingMode::bypass, false);
        postEvent(ModletEvent::redrawCanvas);
    }
}

void ModletVST::clockTick(uint64_t cycle, bool preBlock)
{
    (void)preBlock;
    if (!effect_ || !ready_ || getProcessingMode() != ProcessingMode::processing)
        return;
    // A module with outputs is left to those who pull it. The exception is a plug-in that sends
    // time and has no output connected: it must keep running so that its time moves on.
    if (hasOutputs() && !(canDo_[sendTimeInfo] && !outputConnected_))
        return;
    // The module may already have run in this cycle by another way; a second run would advance the
    // plug-in by two blocks.
    if (cycle == getLastCycle())
        return;
    runCycle(cycle, true);
    process();
}

// Passes the new rate and block size on and makes the buffers again to match. Those buffers are
// sized by the block, so process() must not run with a larger block before this is done.
void ModletVST::dspInfoChanged()
{
    if (!effect_)
        return;
    const double rate = dspInfo_ ? dspInfo_->sampleRate : 44100.0;
    callDispatcher(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    callDispatcher(EffectOpcode::setBlockSize, 0, dspInfo_ ? static_cast<intptr_t>(dspInfo_->blockSize) : 512);
    timeInfo_.sampleRate = rate;
    // A plug-in that is not running is switched on and off once, as in open(), so that it meets
    // the new values in a resume. One that is running is left on.
    if (!resumed_) {
        callDispatcher(EffectOpcode::mainsChanged, 0, 1);
        callDispatcher(EffectOpcode::mainsChanged, 0, 0);
    }
    allocateInputBuffers();
    if (static_cast<int32_t>(portCounts().sampleOut) > pluginOutputCount_)
        for (ChannelInfo& c : outputChannels_)
            if (c.kind == ChannelKind::sample && static_cast<int32_t>(c.kindIndex) == pluginOutputCount_)
                c.name = tr("Latency in samples");
    refreshPortNames();
}

void ModletVST::start()
{
    // The notes-off list has storage of its own, apart from the one process() fills, so stop() can
    // send it without disturbing the block's events. It is made once and kept for later starts.
    if (!notesOffEvents_) {
        notesOffEvents_ = new VstEventsBlock<maxBlockEvents>;
        notesOffStorage_.assign(32, VstMidiEvent{});
    }
    fillNotesOff(notesOffStorage_, *notesOffEvents_, 0);
    notesOffEvents_->numEvents = 32;
    notesOffEvents_->reserved = 0;
    for (std::vector<MIDIEvent>& out : midiOutputs_)
        out.reserve(maxBlockEvents);
    if (!effect_)
        return;
    LOG_I << getDisplayName() << " resume in";
    // resumed_ keeps the on and off calls in pairs: a second start() does not switch on again, and
    // stop() switches off only what was switched on.
    if (!resumed_)
        callDispatcher(EffectOpcode::mainsChanged, 0, 1);
    resumed_ = true;
    LOG_I << getDisplayName() << " resume out";
    // A plug-in may settle its latency and tail only when it is resumed, so both are read after
    // that call.
    if (latency_ != static_cast<float>(effect_->initialDelay)) {
        LOG_I << getDisplayName() << " restarted with latency: " << effect_->initialDelay;
        latency_ = static_cast<float>(effect_->initialDelay);
    }
    const auto t = static_cast<int32_t>(callDispatcher(EffectOpcode::getTailSize));
    // A tail that was 0 stays 0 here, and the answer 1, which means no tail, does not replace a
    // known length.
    if (tailSize_ != 0 && t != 1 && t != tailSize_) {
        LOG_I << getDisplayName() << " restarted with tailSize: " << t;
        tailSize_ = t;
    }
}

// The notes-off events are sent before the plug-in is switched off; afterwards it would no longer
// be expected to act on them. They go out only if start() has built the list.
void ModletVST::stop()
{
    clearBuffers(1, allChannelKinds);
    if (effect_ && (canDo_[receiveMidiEvent] || (effect_->flags & EffectFlags::isSynth)) && notesOffEvents_)
        callDispatcher(EffectOpcode::processEvents, 0, 0, notesOffEvents_->asEvents());
    if (effect_) {
        LOG_I << getDisplayName() << " suspend in";
        if (resumed_)
            callDispatcher(EffectOpcode::mainsChanged, 0, 0);
        resumed_ = false;
        LOG_I << getDisplayName() << " suspend out";
    }
}

void ModletVST::onNonGuiIdle()
{
    // Host call 14 raises needsIdle_. The plug-in's answer to each idle call replaces it, so
    // idling goes on while the answer is not 0 and ends with the first 0.
    if (effect_ && isEnabled() && needsIdle_.load(std::memory_order_relaxed))
        needsIdle_.store(static_cast<int32_t>(callDispatcher(EffectOpcode::idle)), std::memory_order_relaxed);
}

void ModletVST::updateListeners()
{
    // Turns the time the plug-in sent by host call 9 into the sync info that the followers read.
    // The record stays the plug-in's own: only the pointer is kept, and its current contents are
    // read at each call.
    if (effect_ && pluginTimeInfo_ && canDo_[sendTimeInfo]) {
        try {
            SyncInfo& s = getInfo();
            // Everything is set to its default first, and a field is copied only if the plug-in's
            // flag says it is valid. Otherwise a value from an earlier call would remain.
            s = SyncInfo{};
            const VstTimeInfo& t = *pluginTimeInfo_;
            s.samplePos = t.samplePos;
            s.sampleRate = t.sampleRate;
            s.nanoSeconds = t.nanoSeconds;
            if (t.flags & TimeFlags::ppqPosValid)
                s.ppqPos = t.ppqPos;
            if (t.flags & TimeFlags::tempoValid)
                s.tempo = sanitized(t.tempo, 120.0);
            if (t.flags & TimeFlags::barsValid)
                s.barStartPos = t.barStartPos;
            if (t.flags & TimeFlags::cyclePosValid) {
                s.cycleStartPos = t.cycleStartPos;
                s.cycleEndPos = t.cycleEndPos;
            }
            // A signature with a zero or negative part is refused even when it is flagged valid,
            // as a follower may divide by it.
            if ((t.flags & TimeFlags::timeSigValid) && t.timeSigNumerator > 0 && t.timeSigDenominator > 0) {
                s.timeSigNumerator = t.timeSigNumerator;
                s.timeSigDenominator = t.timeSigDenominator;
            }
            s.playing = (t.flags & TimeFlags::transportPlaying) ? 1 : 0;
            s.cycleActive = (t.flags & TimeFlags::transportCycleActive) ? 1 : 0;
            s.transportChanged = (t.flags & TimeFlags::transportChanged) ? 1 : 0;
            // The field has 16 bits, so a larger block is given as 65535 instead of wrapping round
            // to a small number.
            s.blockSize = static_cast<uint16_t>(dspInfo_ ? std::min<uint32_t>(dspInfo_->blockSize, 65535) : 0);
        } catch (...) {
            logOnce("Unknown exception in using VstTimeInfo from it");
        }
    }
    SyncSource::updateListeners();
}

// ---- parameters and programs ----

void ModletVST::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    // The id -1 stands for all parameters at once. The switch for notes off is then read again,
    // and the values of the plug-in's parameters are sent to it, provided they have been made.
    if (id == sendNotesOffId || id == -1) {
        bool on = true;
        if (Parameter* p = getParameter(sendNotesOffId))
            p->getValue(on);
        sendNotesOff_.store(on, std::memory_order_relaxed);
        if (!on)
            LOG_I << getDisplayName() << " explicitely won't send all notes off";
        if (id == -1 && effect_ && parametersCreated_)
            for (int32_t i = 0; i < numParams_; ++i)
                if (Parameter* p = getParameter(i)) {
                    float v = 0.0f;
                    p->getValue(v);
                    setPluginParameter(i, v);
                }
        return;
    }
    if (id == ModletParameterId::presetNumber) {
        if (!effect_)
            return;
        int32_t program = 0;
        if (parameter)
            parameter->getValue(program);
        const int32_t n = effect_->numPrograms;
        const auto current = static_cast<int32_t>(callDispatcher(opGetProgram));
        // Selecting the current program again would throw away the user's edits, so it is skipped
        // unless buildProgramList() forces it. Numbers outside the plug-in's programs are ignored.
        if ((program == current && !forceProgramResend_) || program < 0 || program >= n || n < 1)
            return;
        callDispatcher(opSetProgram, 0, program);
        // A new program changes the plug-in's parameters behind the module's back, so each is read
        // back and its watchers are told.
        for (int32_t i = 0; i < numParams_; ++i)
            if (Parameter* p = getParameter(i)) {
                p->setValue(getPluginParameter(i));
                fireParameterUpdate(p, false);
            }
        return;
    }
    if (id == ModletParameterId::mode) {
        int32_t mode = 0;
        if (parameter)
            parameter->getValue(mode);
        // Only a flag is set here. The next process() puts the events at the head of its list, so
        // they reach the plug-in together with the block's other MIDI.
        if ((mode == 1 || mode == 2) && sendNotesOff_.load(std::memory_order_relaxed))
            notesOffPending_.store(true, std::memory_order_relaxed);
        return;
    }
    if (id >= 0 && id < numParams_ && effect_ && parameter) {
        float v = 0.0f;
        parameter->getValue(v);
        setPluginParameter(id, v);
    }
}

bool ModletVST::setParameter(int id, const std::string& text)
{
    // Before the load there is no parameter to set, so the value is kept in pendingValues_ for
    // open(). Negative ids are the module's own parameters, which exist from the start.
    if (id < 0 || parametersCreated_)
        return Modlet::setParameter(id, text);
    // A plug-in's parameters are 0 to 1; the number is read by the rule
    // of every parameter text (readFiniteNumber) before the plug-in exists.
    double v = 0.0;
    // A text that is no finite number is logged and not kept, yet the method still returns true. A
    // number outside the range is kept at the limit, so "1.5" becomes 1.
    if (readFiniteNumber(text.c_str(), v) != NumberRead::ok)
        LOG_E << "ModletVST::setParameter: TStringToDouble error: " << uniqueName() << " (" << id << ") \""
              << std::string_view(text).substr(0, 64) << "\" refused";
    else
        pendingValues_[id] = static_cast<float>(std::clamp(v, 0.0, 1.0));
    return true;
}

void ModletVST::getDisplayText(Parameter* parameter, std::string& text)
{
    if (parameter && effect_ && parameter->getId() >= 0 && parameter->getId() < numParams_) {
        // The buffers are far larger than the few characters the interface allows for these texts,
        // because many plug-ins write more, and the last byte is set to 0 after the calls. "-6.0"
        // with the label "dB" reads "-6.0 (dB)". An empty display text falls through to the
        // module's own rendering.
        char label[128] = {}, display[128] = {};
        callDispatcher(EffectOpcode::getParamLabel, parameter->getId(), 0, label);
        callDispatcher(EffectOpcode::getParamDisplay, parameter->getId(), 0, display);
        label[127] = display[127] = 0;
        if (display[0]) {
            text = display;
            if (label[0])
                text += std::string(" (") + label + ")";
            return;
        }
    }
    Modlet::getDisplayText(parameter, text);
}

// Takes over a value the plug-in has changed by itself. It only reads from the plug-in and does
// not send the value back.
void ModletVST::refreshParameterFromPlugin(int32_t id)
{
    Parameter* p = getParameter(id);
    if (!p)
        return;
    p->setValue(getPluginParameter(id));
    queueWindowUpdate(id);
    fireParameterUpdate(p, false);
}

std::string ModletVST::programName()
{
    char buffer[128] = {};
    callDispatcher(EffectOpcode::getProgramName, 0, 0, buffer);
    buffer[127] = 0;
    return buffer;
}

void ModletVST::setPresetNumber(int32_t program, bool notify)
{
    if (Parameter* p = getParameter(ModletParameterId::presetNumber)) {
        p->setValue(program);
        fireParameterUpdate(p, notify);
    }
}

// Reads the program names again at run time, sets the number of presets by them and, if asked,
// replaces the choices shown. Like collectProgramNames() it may have to select each program to
// learn its name, so the current one is read first and selected again at the end.
void ModletVST::buildProgramList(bool replaceChoices)
{
    if (!effect_)
        return;
    intptr_t categories = callDispatcher(opGetNumProgramCategories);
    if (categories == 0 && indexedProgramNames_)
        categories = 1;
    const auto current = static_cast<int32_t>(callDispatcher(opGetProgram));
    std::vector<std::string> names;
    char buffer[128];
    auto fallback = [&](int32_t i) -> bool {
        std::memset(buffer, 0, sizeof buffer);
        try {
            callDispatcher(opSetProgram, 0, i, nullptr, 0.0f, true);
            callDispatcher(EffectOpcode::getProgramName, 0, 0, buffer, 0.0f, true);
        } catch (...) {
            if (buffer[0])
                logOnce("is saying there's no presets for that index but said there was one and also return a "
                        "name for it.");
            return false;
        }
        buffer[127] = 0;
        return true;
    };
    if (categories <= 0) {
        for (int32_t i = 0; i < effect_->numPrograms; ++i) {
            if (!fallback(i))
                break;
            if (!buffer[0]) {
                logOnce("is saying there's more presets but return 0 presets.");
                break;
            }
            names.push_back(buffer);
        }
    } else {
        int32_t i = 0;
        for (intptr_t c = 0; c < std::min<intptr_t>(categories, 1024) && i < effect_->numPrograms; ++c) {
            while (i < effect_->numPrograms) {
                std::memset(buffer, 0, sizeof buffer);
                // The indexed name is tried first and the selecting way only if that fails. The
                // loop ends at a program without a name, and the next category goes on with that
                // same number.
                if (callDispatcher(EffectOpcode::getProgramNameIndexed, i, c, buffer) != 1 && !fallback(i))
                    break;
                buffer[127] = 0;
                if (!buffer[0]) {
                    logOnce("is saying there's more presets but return 0 presets.");
                    break;
                }
                names.push_back(buffer);
                ++i;
            }
        }
    }
    Parameter* preset = getParameter(ModletParameterId::presetNumber);
    bool replaced = false;
    if (!names.empty()) {
        publishPresetNumber(static_cast<int32_t>(names.size()));
        if (current >= 0 && current < static_cast<int32_t>(names.size()) && preset) {
            preset->setValue(current);
            if (replaceChoices) {
                preset->clearChoices();
                preset->addChoices(names);
                parameterChoicesChanged(preset);
                replaced = true;
            }
            // The walk may have left another program selected. While this flag is up,
            // parameterChanged() sends the program even if the plug-in already reports that
            // number, and then reads the parameter values back.
            forceProgramResend_ = true;
            fireParameterUpdate(preset, true);
            forceProgramResend_ = false;
        }
    } else if (presetNumberPublished_) {
        unpublishPresetNumber();
    }
    // Reached when there are no names or the current program is not among them. The choices are
    // replaced all the same, so the list does not go on showing old names.
    if (replaceChoices && !replaced && preset) {
        preset->clearChoices();
        preset->addChoices(names);
        parameterChoicesChanged(preset);
    }
}

void ModletVST::onGuiIdle(double)
{
    if (!isEnabled() || !effect_)
        return;
    // A plug-in that asks for idle from inside its editor idle gets none
    // nested.
    if (idling_)
        return;
    // The same flag is raised in host call 3, so an idle request made from inside the editor's
    // idle does not come back in here.
    idling_ = true;
    editorIdle();
    idling_ = false;
    hostedChanges_.runPutOff(*this);
    // The flag is taken down before the call. If the structure is still busy, host call 13 raises
    // it again and the next idle makes another try.
    if (ioChangePending_.exchange(false, std::memory_order_acq_rel))
        hostCall(13, 0, 0, nullptr, 0.0f);
    // Host call 42 only leaves this flag; the work is done here. It is cleared first, so a request
    // that arrives during the refresh brings another one.
    if (refreshPending_.exchange(false)) {
        const auto current = static_cast<int32_t>(callDispatcher(opGetProgram));
        if (Parameter* p = getParameter(ModletParameterId::presetNumber)) {
            int32_t shown = -1;
            p->getValue(shown);
            // The preset number follows the plug-in only when the two differ, and a negative
            // answer is not taken over.
            if (shown != current && current >= 0)
                setPresetNumber(current, true);
        }
        for (int32_t i = 0; i < numParams_; ++i) {
            Parameter* p = getParameter(i);
            if (!p)
                continue;
            char name[128] = {};
            callDispatcher(EffectOpcode::getParamName, i, 0, name);
            name[127] = 0;
            if (p->getName() != name)
                p->setName(name);
            p->setValue(getPluginParameter(i));
            fireParameterUpdate(p, false);
        }
    }
}

void ModletVST::closeGUI()
{
    // The editor goes first, whatever the state of the plug-in. Then the parameter that shows the
    // editor as open is set to false and its watchers are told, so that the display agrees.
    releaseEditor();
    if (!effect_ || getGUIType() == 2)
        return;
    if (Parameter* p = getParameter(ModletParameterId::openUI)) {
        bool open = false;
        p->getValue(open);
        if (open) {
            p->setValue(false);
            queueWindowUpdate(ModletParameterId::openUI);
            fireParameterUpdate(p, true);
        }
    }
}

void ModletVST::retireParameter(int32_t id)
{
    Parameter* p = getParameter(id);
    if (!p)
        return;
    // The links are collected into a list of their own before they are removed, and the parameter
    // leaves the pool only when nothing links to it there any more.
    if (ParameterPool* pool = ParameterPool::peekInstance()) {
        std::vector<ParameterLinkPair> links;
        pool->getLinks(p, links);
        for (const ParameterLinkPair& l : links)
            pool->unlinkParameters(l.source, l.target);
        pool->unregisterParameter(p);
    }
    p->setPublished(false);
    p->setAutomatable(false);
    // Out of the map, but alive until the module goes: a window, a link or
    // the audio thread may still hold it.
    if (Parameter* taken = takeParameter(id))
        retired_.push_back(taken);
}

// ---- the host callback for this module ----

void ModletVST::firstTimeRequest(bool tempo)
{
    // A plug-in that asks for the time without having claimed to use it becomes a follower at its
    // first request. canDo_ is changed as well, so later requests return here at once.
    // fillTimeInfo() uses the sync source from the next block on; this first request still gets
    // what timeInfo_ holds now.
    if (canDo_[receiveTimeInfo] || firstTimeRequestDone_)
        return;
    firstTimeRequestDone_ = true;
    logOnce(tempo ? "has requested tempo at" : "wants vstTimeInfo, but no cando(receiveVstTimeInfo)");
    setFlag(ModletFlags::followsSync, true);
    canDo_[receiveTimeInfo] = true;
    timeFollower_ = true;
    if (hasFlags(ModletFlags::syncSource | ModletFlags::followsSync))
        setChainedSource(this);
    postEvent(ModletEvent::redrawCanvas);
    ModletEventChunk e(ModletEvent::moduleCommand);
    e.setModuleName(Modlet::getUniqueName());
    e.setTexts("MDL_syncable_state_change", "");
    postEvent(ModletEvent::moduleCommand, e);
}

// Takes the plug-in's events into pluginMidiOut_, from where process() passes them on. The events
// are copied, since their memory belongs to the plug-in and need not outlast the call. This side
// waits for the mutex, while process() only tries it.
void ModletVST::receivePluginMIDI(const VstEvents* events)
{
    if (!events)
        return;
    const int32_t block = dspInfo_ ? static_cast<int32_t>(std::max<uint32_t>(dspInfo_->blockSize, 1)) : 1;
    const double seconds = dspInfo_ ? dspInfo_->blockSeconds : 0.0;
    const double now = nowNanoseconds();
    midiMutex_.lock();
    // The count comes from the plug-in and is limited before it is used to walk the pointers. Null
    // entries and events other than short MIDI messages are passed over.
    const int32_t n = std::clamp(events->numEvents, 0, 65536);
    for (int32_t k = 0; k < n; ++k) {
        const VstEvent* ev = events->events[k];
        if (!ev || ev->type != EventType::midi)
            continue;
        const auto* me = reinterpret_cast<const VstMidiEvent*>(ev);
        // An offset outside the block is logged once and moved to its nearer end, so the event is
        // kept. With 512 samples, 700 becomes 511.
        int32_t offset = me->deltaFrames;
        if (offset < 0) {
            logOnce("is trying to send MIDI events before the current buffer.");
            offset = 0;
        } else if (offset >= block) {
            logOnce("is trying to send MIDI events outside of the current buffer.");
            offset = block - 1;
        }
        // Bounded: a plug-in that floods the host loses what does not fit.
        if (pluginMidiOut_.size() >= static_cast<size_t>(maxBlockEvents))
            break;
        MIDIEvent e;
        e.status = static_cast<uint8_t>(me->midiData[0]);
        e.data1 = static_cast<uint8_t>(me->midiData[1]);
        e.data2 = static_cast<uint8_t>(me->midiData[2]);
        e.data3 = static_cast<uint8_t>(me->midiData[3]);
        e.sampleOffset = offset;
        // The event's share of the block is added to the present time: offset 256 of 512 in a
        // block of 0.01 seconds adds 5000000 nanoseconds.
        e.timestamp = static_cast<int64_t>(now + offset * 1e9 * (1.0 / block) * seconds);
        // The cast through signed char is needed because plain char has no sign on some platforms:
        // the byte 0xF6 has to read as -10 and not 246.
        e.detune = static_cast<float>(static_cast<signed char>(me->detune));
        pluginMidiOut_.push_back(e);
    }
    // Raised after the events are in place; the release order makes them visible to a process()
    // that sees the flag.
    if (!pluginMidiOut_.empty())
        pluginMidiPending_.store(true, std::memory_order_release);
    midiMutex_.unlock();
}

// Quiets the module before its ports change: the outputs are zeroed, the fades switched off and
// the mode set to bypass. onIOChanged() sets the fades and the mode back once the new ports stand.
void ModletVST::prepareIOChange()
{
    const uint32_t block = dspInfo_ ? dspInfo_->blockSize : 0;
    for (float* out : sampleOutputs_)
        std::memset(out, 0, block * sizeof(float));
    if (Parameter* fades = getParameter(ModletParameterId::useFades))
        fades->setValue(false);
    setProcessingMode(ProcessingMode::bypass, false);
    postEvent(ModletEvent::redrawCanvas);
}

// Answers the plug-in's calls to its host, numbered as in the VST 2 interface. They can come on
// any thread and also while open() is still running, when effect_, the parameters or the ports may
// not exist yet. Cases that touch the window, the canvas or the parameter pool therefore test the
// thread or the structure's lock first, or leave a flag for onGuiIdle().
intptr_t ModletVST::hostCall(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    AEffect* e = effect_;
    switch (opcode) {
    case 0: {  // automate
        // There is no parameter for an unknown index, nor for any plug-in index while the load has
        // not made them yet; such a call is ignored.
        Parameter* p = getParameter(index);
        if (!p)
            return 0;
        // The editor's frame learns a MIDI controller for what the user
        // moves in the editor (GUI thread only: the frame goes there).
        const bool byUser = onGuiThread();
        if (byUser)
            frame_->parameterTouched(p);
        p->setValue(static_cast<double>(std::clamp(sanitized(opt, 0.0f), 0.0f, 1.0f)));
        queueWindowUpdate(index);
        hostedChanges_.fire(*this, p);
        if (byUser)
            layoutEdited();
        return 0;
    }
    case 1:
        return vstVersion;
    case 2:
        // The id is narrowed to 32 bits before it is returned, so one written as 4294967295 is
        // answered as -1, which is the same id in the plug-in's signed field.
        return static_cast<intptr_t>(static_cast<int32_t>(
            vst2host::leadingNumber(hasCustomData("uniqueID") ? getCustomData("uniqueID") : getTypeId())));
    case 3: {
        // The instance's GUI idle runs once (not inside the editor idle we
        // are giving), then the request goes on to our own host; on the GUI
        // thread only. What the plug-in asks while a request is answered
        // (in that GUI idle, or in an idle the host gives at once) goes no
        // further.
        ModletContext* c = getContext();
        if (!c || answeringIdle_ || !(onGuiThread() || c->isGuiThread()))
            return 1;
        answeringIdle_ = true;
        if (!idling_) {
            idling_ = true;
            c->onGuiIdle(0.0);
            idling_ = false;
        }
        c->hostIdle();
        answeringIdle_ = false;
        return 1;
    }
    case 4: {
        // The answer is the other way round from what the name suggests: 0 means connected and 1
        // means not connected. Value 0 asks about an input and 1 about an output. With an agreed
        // arrangement the pins within the agreed counts are reported as connected, whether or not
        // a link exists.
        if (usesIOConfig_) {
            if (value == 1)
                return index < pluginOutputCount_ ? 0 : 1;
            if (value == 0)
                return index < static_cast<int32_t>(portCounts().sampleIn) ? 0 : 1;
            return 1;
        }
        // By default each pin is reported as connected. The real links are looked up only for a
        // plug-in that asked for it by the text in host call 37.
        if (!dynamicPinConnections_ || !isEnabled())
            return 0;
        const bool out = value == 1;
        if (value != 0 && value != 1)
            return 0;
        const int32_t limit = out ? pluginOutputCount_ : static_cast<int32_t>(portCounts().sampleIn);
        if (index < 0 || index >= limit) {
            logOnce("SHOULD NOT ASK FOR idx:" + std::to_string(index) + " val:" + std::to_string(out ? 1 : 0));
            return 0;
        }
        for (const ChannelInfo& c : out ? outputChannels_ : inputChannels_)
            if (c.kind == ChannelKind::sample && static_cast<int32_t>(c.kindIndex) == index)
                return c.connectionCount < 1 ? 1 : 0;
        return 0;
    }
    case 6:
        wantsMidi_ = true;
        return 1;
    case 7:
        firstTimeRequest(false);
        // The plug-in may go on reading through this address after the call, so it is a member's
        // address and not a local copy.
        return reinterpret_cast<intptr_t>(&timeInfo_);
    case 8:
        if (!canDo_[sendMidiEvent]) {
            logOnce("is sending MIDI data even if it said it can't.");
            return 0;
        }
        receivePluginMIDI(static_cast<const VstEvents*>(ptr));
        return 1;
    case 9:
        // The pointer is kept even when the answer is 0, but updateListeners() reads it only for a
        // plug-in that claims to send time.
        pluginTimeInfo_ = static_cast<VstTimeInfo*>(ptr);
        if (canDo_[sendTimeInfo]) {
            if (!ptr)
                logOnce("sent a crap VstTimeInfo struct");
            return 1;
        }
        logOnce("is sending VstTimeInfo to host even though it said it cant");
        return 0;
    case 10:
        firstTimeRequest(true);
        // The interface wants the tempo times 10000, so 120 is answered as 1200000.
        return static_cast<intptr_t>(tempo_ * 10000.0f);
    case 11:
        return 32760;
    case 12:
        return 1;
    case 13: {  // IO changed
        if (!e)
            return 0;
        // The ports change, and the canvas is told: where the structure is
        // busy (a thread of the plug-in's own), at the next GUI idle.
        std::unique_lock<std::recursive_mutex> held;
        if (!HostedChanges::mayReachOthers(*this, held)) {
            ioChangePending_.store(true, std::memory_order_release);
            return 1;
        }
        if (static_cast<float>(e->initialDelay) != latency_) {
            LOG_I << getDisplayName() << " IOChanged with latency: " << e->initialDelay;
            const float old = latency_;
            latency_ = static_cast<float>(e->initialDelay);
            // Going from no latency to some needs an output that does not exist yet, so the ports
            // have to be built again. In the other cases the new number is enough, and process()
            // writes it into the latency output if there is one. During the load only latency_ is
            // renewed here.
            if (old == 0.0f && latency_ != 0.0f &&
                static_cast<int32_t>(portCounts().sampleOut) == pluginOutputCount_) {
                if (!ready_) {
                    LOG_I << "latency changed before we're ready!";
                    return 1;
                }
                prepareIOChange();
                ModletEventChunk ev(ModletEvent::pluginChannelsChanged);
                ev.setModuleName(Modlet::getUniqueName());
                // The old input and output counts come first, then the new ones. The old outputs
                // are counted without the latency channel.
                ev.payload.ints = {static_cast<int32_t>(portCounts().sampleIn), pluginOutputCount_, e->numInputs,
                                   e->numOutputs};
                postEvent(ModletEvent::pluginChannelsChanged, ev);
                return 1;
            }
        }
        const auto t = static_cast<int32_t>(callDispatcher(EffectOpcode::getTailSize));
        if (tailSize_ != 0 && t != 1 && t != tailSize_) {
            LOG_I << getDisplayName() << " IOChanged with tailSize: " << t;
            tailSize_ = t;
        }
        // Compared with pluginOutputCount_ and not sampleOut, which may hold the extra latency
        // output and would then always seem to differ.
        const bool differ =
            static_cast<int32_t>(portCounts().sampleIn) != e->numInputs || pluginOutputCount_ != e->numOutputs;
        if (!ready_) {
            if (differ)
                LOG_E << getDisplayName() << " iochanged with diff i/o called before being ready!";
            return 0;
        }
        // With equal counts the plug-in may still have renamed its pins, so the names are read
        // again and the links stay untouched.
        if (!differ) {
            refreshPortNames();
            return 0;
        }
        if (vendor_ == vst2host::ownVendor)
            return 0;
        LOG_I << getDisplayName() << " Number of input channels changed old:" << portCounts().sampleIn
              << " new:" << e->numInputs;
        LOG_I << getDisplayName() << " Number of output channels changed old:" << pluginOutputCount_
              << " new:" << e->numOutputs;
        ModletEventChunk ev(ModletEvent::pluginChannelsChanged);
        ev.setModuleName(Modlet::getUniqueName());
        ev.payload.ints = {static_cast<int32_t>(portCounts().sampleIn), pluginOutputCount_, e->numInputs,
                           e->numOutputs};
        // The module is silent and in bypass before the event goes out, so it does not run with
        // the old ports on a plug-in that already has new ones.
        prepareIOChange();
        postEvent(ModletEvent::pluginChannelsChanged, ev);
        return 1;
    }
    case 14:
        if (!needsIdle_.load())
            LOG_I << typeName_ << " by " << vendor_ << " needs fxIdle from now on";
        // onNonGuiIdle() sends idle calls from now on, until the plug-in answers one of them with
        // 0.
        needsIdle_.store(1);
        return 1;
    case 15:  // size window
        if (!frame_ || !editorOpen_)
            return 0;
        // Width and height share one 64-bit atomic, so another thread cannot read the new width
        // with the old height. 800 by 600 is stored as 800 in the upper half and 600 in the lower.
        // Away from the GUI thread the size is only stored, not applied.
        pendingEditorSize_.store((static_cast<int64_t>(std::clamp<int32_t>(index, 1, 65535)) << 32) |
                                 static_cast<int64_t>(std::clamp<intptr_t>(value, 1, 65535)));
        if (onGuiThread())
            applyEditorSize();
        return 1;
    case 16:
        return dspInfo_ ? static_cast<intptr_t>(dspInfo_->sampleRate) : 44100;
    case 17:
    case 18:
    case 19:
        return dspInfo_ ? static_cast<intptr_t>(dspInfo_->blockSize) : 256;
    case 22:
        return 1;
    case 23: {
        ModletContext* c = getContext();
        const bool offline = (dspInfo_ && dspInfo_->offline) || (c && c->isOffline());
        return offline ? ProcessLevel::offline : ProcessLevel::realtime;
    }
    case 24:
        return 1;
    case 32:
        if (ptr)
            copyText(static_cast<char*>(ptr), vst2host::hostVendor, 31);
        return 1;
    case 33:
        if (ptr)
            copyText(static_cast<char*>(ptr), vst2host::hostProduct, 31);
        return 1;
    case 34:
        return 1;
    case 35: {  // dynamic parameters
        // The marker in the index tells this private use of the opcode from any other. The pointer
        // then leads to two numbers, the first id and a count.
        if (static_cast<uint32_t>(index) != 0xDEADBEEFu || value != 0 || !ptr)
            return 0;
        // Parameters made or retired are registered for the whole process:
        // refused while the structure is busy.
        std::unique_lock<std::recursive_mutex> held;
        if (!HostedChanges::mayReachOthers(*this, held))
            return 0;
        int32_t range[2];
        // Copied byte by byte, because nothing is known about the alignment of the plug-in's
        // pointer.
        std::memcpy(range, ptr, sizeof range);
        const int32_t first = range[0], count = range[1];
        // A negative count retires parameters and a positive one adds them: 10 and -3 retire 10,
        // 11 and 12, while 10 and 3 add them. The sums are done in 64 bits, so neither the
        // smallest int32_t nor ids near the largest overflow, and one call handles 65536 ids at
        // most.
        if (count < 0) {
            for (int64_t k = 0; k < -static_cast<int64_t>(count) && k < 65536; ++k) {
                const int64_t id = static_cast<int64_t>(first) + k;
                if (id > 0 && id <= INT32_MAX)
                    retireParameter(static_cast<int32_t>(id));
            }
        } else if (count > 0) {
            const intptr_t v = callDispatcher(EffectOpcode::getVstVersion);
            for (int64_t id = first; id < static_cast<int64_t>(first) + std::min(count, 65536); ++id) {
                if (id < 0 || id > INT32_MAX)
                    continue;
                // createPluginParameter() leaves an existing parameter alone, so it is noted
                // beforehand whether there was one; only a new one is registered with the pool.
                const bool had = getParameter(static_cast<int32_t>(id)) != nullptr;
                createPluginParameter(static_cast<int32_t>(id), v);
                if (!had)
                    if (Parameter* p = getParameter(static_cast<int32_t>(id)))
                        if (ParameterPool* pool = ParameterPool::peekInstance())
                            pool->registerParameter(p);
            }
        }
        return 1;
    }
    case 37: {
        const char* text = static_cast<const char*>(ptr);
        // This text switches host call 4 to the real links. Any other text goes to the general
        // callback without an effect record, which answers for the host as a whole.
        if (text && std::strcmp(text, "AudioMulch.dynamicAudioMasterPinConnected=true") == 0) {
            LOG_I << "VST: " << typeName_ << " dynamic pin-connection workaround activated";
            dynamicPinConnections_ = true;
            return 1;
        }
        return vst2host::hostCallback(nullptr, opcode, index, value, ptr, opt);
    }
    case 38:
        return 1;
    case 41:
        // Points into the module's own string, so the address holds only as long as the module
        // does.
        return reinterpret_cast<intptr_t>(bundlePath_.c_str());
    case 42:
        // The plug-in may be in the middle of its own change when it calls this, so nothing is
        // read back here; onGuiIdle() does that later.
        refreshPending_.store(true);
        return 1;
    case 45:
        return onGuiThread() || !frame_ ? openFileSelector(ptr) : 0;
    case 46:
        return closeFileSelector(ptr);
    default:
        return 0;
    }
}

// ---- commands and OSC ----

bool ModletVST::executeCommand(const std::string& command, const std::string& argument)
{
    // The base class sees the command first in any case. Its answer is returned only if the
    // command is none of those below.
    const bool base = Modlet::executeCommand(command, argument);
    // Only the first 10 characters are compared, so a command with something after "VST_LoadFX" is
    // taken as well. True means that the command was known, not that the file could be loaded.
    if (command.size() >= 10 && command.compare(0, 10, "VST_LoadFX") == 0) {
        loadFx(argument);
        return true;
    }
    if (command.size() >= 10 && command.compare(0, 10, "VST_SaveFX") == 0) {
        saveFx(argument);
        return true;
    }
    return base;
}

void ModletVST::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    for (const char* m : {"bank_load", "patch_load", "patch_save", "bank_save"})
        out.emplace_back(m);
}

bool ModletVST::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "bank_load")
        help = "Load a VST Bank (fxb) file:\n [string]";
    else if (method == "patch_load")
        help = "Load a VST Patch (fxp) file:\n [string]";
    else if (method == "bank_save")
        help = "Save a VST Bank (fxb) file (complete path):\n [string]";
    else if (method == "patch_save")
        help = "Save a VST Patch (fxp) file (complete path):\n [string]";
    else
        return false;
    return true;
}

void ModletVST::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    const size_t slash = address.find_last_of('/');
    // The method is the last part of the address: "/synth/bank_load" gives "bank_load". An address
    // without a slash is the method itself.
    const std::string method = slash == std::string::npos ? address : address.substr(slash + 1);
    const bool load = method == "bank_load" || method == "patch_load";
    const bool save = method == "bank_save" || method == "patch_save";
    if (!load && !save) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    // Exactly one argument is taken and it must be a text; otherwise the sender's message is
    // refused with a reason and nothing is posted.
    if (arguments.size() != 1 || arguments[0].type != OSCArgument::string) {
        refuseOSCMessage(address, "takes one file name, and the message carries other arguments");
        return;
    }
    // A path from the network reaches the file system only inside the
    // user's folders.
    std::string resolved;
    if (!checkExternalPath(arguments[0].stringValue, PathScope::userFolders, "VST program or bank file", resolved))
        return;
    // The file is not touched here. The resolved path is posted as a command of the kind
    // executeCommand() takes, so loading and saving happen where events are handled and not where
    // the message came in.
    ModletEventChunk e(ModletEvent::moduleCommand);
    e.setModuleName(Modlet::getUniqueName());
    e.setTexts(load ? "VST_LoadFX" : "VST_SaveFX", resolved);
    postEvent(ModletEvent::moduleCommand, e);
}

// Gives one failure to both the user and the log. The event carries the module's unique name so
// that its receiver can tell which module it came from.
void ModletVST::report(const std::string& text)
{
    ModletEventChunk e(ModletEvent::showError);
    e.setModuleName(Modlet::getUniqueName());
    e.setText(text);
    postEvent(ModletEvent::showError, e);
    LOG_E << getDisplayName() << " " << text;
}

}  // namespace taviro
