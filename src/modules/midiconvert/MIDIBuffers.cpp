#include "modules/midiconvert/MIDIBuffers.h"

#include "core/DSPInfo.h"
#include "core/MIDIEventSort.h"
#include "core/ModletContext.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "media/MediaPaths.h"
#include "media/MediaPool.h"
#include "media/SMFWriter.h"
#include "media/TakeNames.h"
#include "modules/midiconvert/MIDIConvertSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

namespace taviro {

using namespace midiconvert;

namespace {

enum TakeParameter { file = 0, save = 1, createNew = 2, currentTake = 3, neverOverwrite = 4, type1 = 5 };
constexpr const char* filenameMethod = "filename_set";

bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string fourDigits(int32_t n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d", n);
    return text;
}

}  // namespace

MIDIBufferBase::MIDIBufferBase(const char* mutexName, int32_t takeIds) : mutex_(mutexName, false), takeIds_(takeIds)
{
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
}

MIDIBufferBase::~MIDIBufferBase()
{
    if (registered_)
        if (ModletContext* c = getContext())
            c->removeNonGuiIdleListener(this);
}

void MIDIBufferBase::addCommonParameters(double length, double lengthMax, double userMax, const char* lengthUnit)
{
    if (Parameter* p = addParam(this, new Parameter(this, 0, tr("Buffer Mode"), ParameterGUIKind::choice, true, 0.0,
                                                    0.0, 2.0, 1.0, "", 0, ParameterCurve::linear)))
        p->addChoices({tr("Bypass"), tr("Capture"), tr("Playback")});
    if (Parameter* p = addParam(this, new Parameter(this, 1, tr("Buffer Length"), ParameterGUIKind::slider, true,
                                                    length, 1.0, lengthMax, 1.0, lengthUnit, 0,
                                                    ParameterCurve::linear)))
        p->setUserMax(userMax);
    addParam(this, new Parameter(this, 2, tr("Loop In"), ParameterGUIKind::slider, true, 0.0, 0.0, 100.0, 0.001, "%",
                                 3, ParameterCurve::linear));
    addParam(this, new Parameter(this, 3, tr("Loop Out"), ParameterGUIKind::slider, true, 100.0, 0.0, 100.0, 0.001,
                                 "%", 3, ParameterCurve::linear));
    if (Parameter* p = addParam(this, new Parameter(this, 4, tr("Clear Buffer"), false, ParameterGUIKind::button, true,
                                                    ParameterCurve::linear))) {
        p->setSaveable(false);
        p->setStrictTrue(true);
    }
}

// The take writer's parameters, from takeIds_.
static void addTakeParameters(Modlet* m, int32_t base)
{
    if (Parameter* p = addParam(m, new Parameter(m, base + file, tr("File"), std::string(),
                                                 ParameterGUIKind::fileSelector, false, "", ParameterCurve::linear))) {
        p->setAutomatable(true);
        p->setSaveable(false);
        p->setAttribute("fileOperation", "save");
        p->setAttribute("fileType", "MIDI");
        p->setAttribute("isDisabled", "1");
    }
    if (Parameter* p = addParam(m, new Parameter(m, base + save, tr("Save"), false, ParameterGUIKind::button, true,
                                                 ParameterCurve::linear))) {
        p->setActive(false);
        p->setSaveable(false);
        p->setStrictTrue(true);
    }
    addParam(m, new Parameter(m, base + createNew, tr("Create new file for each record"), false,
                              ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    if (Parameter* p = addParam(m, new Parameter(m, base + currentTake, tr("Current take"), std::string(),
                                                 ParameterGUIKind::label, false, "", ParameterCurve::linear))) {
        p->setAutomatable(true);
        p->setSaveable(false);
    }
    addParam(m, new Parameter(m, base + neverOverwrite, tr("Never overwrite files"), false, ParameterGUIKind::checkbox,
                              true, ParameterCurve::linear));
    addParam(m, new Parameter(m, base + type1, tr("Save as Type 1 file"), true, ParameterGUIKind::checkbox, true,
                              ParameterCurve::linear));
}

void MIDIBufferBase::prepare()
{
    if (!registered_)
        if (ModletContext* c = getContext()) {
            c->addNonGuiIdleListener(this);
            registered_ = true;
        }
}

void MIDIBufferBase::start()
{
    position_ = loopIn();
    openNotes_.clearAll();
}

bool MIDIBufferBase::handleCommonParameter(int id, Parameter* parameter)
{
    if (id == 0 || id == -1) {
        const int32_t mode = std::clamp(intOf(getParameter(0), 0), 0, 2);
        mode_.store(mode, std::memory_order_relaxed);
        if (id == 0 && mode != 0)
            rewind_.store(true, std::memory_order_relaxed);
    }
    if (id == 4 && parameter)
        clearRequested_.store(boolOf(parameter, false), std::memory_order_relaxed);
    const int32_t t = id - takeIds_;
    if (id == -1) {
        createNewFile_.store(boolOf(getParameter(takeIds_ + createNew), false), std::memory_order_relaxed);
        neverOverwrite_.store(boolOf(getParameter(takeIds_ + neverOverwrite), false), std::memory_order_relaxed);
        saveAsType1_.store(boolOf(getParameter(takeIds_ + type1), true), std::memory_order_relaxed);
    } else if (t == file && parameter) {
        std::string name;
        parameter->getValue(name);
        setParameterActive(getParameter(takeIds_ + save), !name.empty());
    } else if (t == save && parameter) {
        saveRequested_.store(boolOf(parameter, false), std::memory_order_relaxed);
    } else if (t == createNew && parameter) {
        const bool on = boolOf(parameter, false);
        if (on)
            takeNumber_ = 0;
        createNewFile_.store(on, std::memory_order_relaxed);
    } else if (t == neverOverwrite && parameter) {
        neverOverwrite_.store(boolOf(parameter, false), std::memory_order_relaxed);
    } else if (t == type1 && parameter) {
        saveAsType1_.store(boolOf(parameter, true), std::memory_order_relaxed);
    }
    return id >= -1 && id <= takeIds_ + type1;
}

void MIDIBufferBase::loopGuard()
{
    if (rewind_.exchange(false, std::memory_order_relaxed))
        position_ = loopIn();
    if (position_ > loopOut()) {
        position_ = loopIn();
        closeOpenNotes(0);
    }
}

void MIDIBufferBase::serveRequests()
{
    if (!clearRequested_.load(std::memory_order_relaxed))
        return;
    closeOpenNotes(0);
    store_.clear();
    clearRequested_.store(false, std::memory_order_relaxed);
    setParameter(getParameter(4), false);
}

void MIDIBufferBase::closeOpenNotes(int32_t offset)
{
    openNotes_.closeAllNotes(midiOutput(0), offset);
}

void MIDIBufferBase::passThrough(const MIDIEvent& e)
{
    passedNotes_.trackEvent(e);
    midiOutput(0).push_back(e);
}

void MIDIBufferBase::passNoteOffsOfPassedNotes()
{
    if (passedNotes_.openNoteCount() == 0)
        return;
    for (const MIDIEvent& e : midiInput(0)) {
        if (!isNoteOff(e))
            continue;
        const size_t before = passedNotes_.openNoteCount();
        passedNotes_.trackEvent(e);
        if (passedNotes_.openNoteCount() < before)
            midiOutput(0).push_back(e);
    }
}

void MIDIBufferBase::playSpan(double from, double to, int32_t base, double perSample)
{
    if (!(to > from))
        return;
    std::vector<MIDIEvent>& out = midiOutput(0);
    const int32_t last = static_cast<int32_t>(getDSPInfo()->blockSize) - 1;
    for (auto it = store_.lower_bound(from); it != store_.end() && it->first < to; ++it) {
        if (it->second.block == blockNumber_)
            continue;  // captured in this block: it passed through already
        MIDIEvent e = it->second.event;
        openNotes_.trackEvent(e);
        const double at = perSample > 0.0 ? (it->first - from) / perSample : 0.0;
        e.sampleOffset = std::clamp(base + saturatingCast<int32_t>(at), 0, std::max(last, 0));
        out.push_back(e);
    }
}

void MIDIBufferBase::runModes(double c, double perSample, bool integral)
{
    ++blockNumber_;
    const int32_t mode = mode_.load(std::memory_order_relaxed);
    const double in = loopIn(), outPoint = loopOut();
    const std::vector<MIDIEvent>& input = midiInput(0);
    if (mode == 0) {
        for (const MIDIEvent& e : input)
            passThrough(e);
        position_ += c;
        return;
    }
    if (mode == 1) {
        for (const MIDIEvent& e : input) {
            passThrough(e);
            if (e.sysexData)
                continue;
            double k = e.sampleOffset * perSample;
            k = position_ + (integral ? std::trunc(k) : k);
            if (k > outPoint)
                k = k - outPoint + in;
            store_.emplace(k, Stored{e, blockNumber_});
        }
    }
    if (mode == 2)
        passNoteOffsOfPassedNotes();
    const double blockEnd = position_ + c;
    if (blockEnd > outPoint) {
        playSpan(position_, outPoint, 0, perSample);
        const double w = perSample > 0.0 ? (outPoint - position_) / perSample : 0.0;
        const int32_t wrap = std::clamp(saturatingCast<int32_t>(w), 0,
                                        std::max(static_cast<int32_t>(getDSPInfo()->blockSize) - 1, 0));
        position_ = blockEnd + in - outPoint;
        closeOpenNotes(wrap);
        playSpan(in, position_, wrap, perSample);
    } else {
        playSpan(position_, blockEnd, 0, perSample);
        position_ = blockEnd;
    }
}

void MIDIBufferBase::onNonGuiIdle()
{
    if (!saveRequested_.load(std::memory_order_relaxed))
        return;
    writeTake();
    saveRequested_.store(false, std::memory_order_relaxed);
    setParameter(getParameter(takeIds_ + save), false);
}

void MIDIBufferBase::writeTake()
{
    std::string name;
    if (Parameter* p = getParameter(takeIds_ + file))
        p->getValue(name);
    if (name.empty())
        return;
    // The extension is taken from the last path component only.
    const TakeName split = splitTakeName(name, "mid");
    const bool keep = neverOverwrite_.load(std::memory_order_relaxed);
    const bool numbered = createNewFile_.load(std::memory_order_relaxed);
    const std::time_t now = std::time(nullptr);
    std::string path = name;
    if (numbered) {
        if (split.base != lastBaseName_)
            takeNumber_ = 0;
        lastBaseName_ = split.base;
        path = freeTakePath(split, TakeNumbering{true, static_cast<unsigned>(takeNumber_), -1}, keep, now);
    } else if (keep && exists(path)) {
        path = freeTakePath(split, TakeNumbering{false, 0, -1}, true, now);
    }

    std::multimap<double, MIDIEvent> events;
    while (!mutex_.tryLock())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& [k, stored] : store_)
        events.emplace_hint(events.end(), quarterNotesOf(k), stored.event);
    mutex_.unlock();

    SMFWriter writer;
    writer.file = std::fopen(path.c_str(), "wb");
    if (!writer.file) {
        LOG_E << getUniqueName() << ": cannot write the MIDI take " << path << "; nothing was saved";
        return;
    }
    const std::map<double, SMFTempoSignature> tempoMap{{0.0, SMFTempoSignature{4, 4, 120.0}}};
    SMFWriter::write(writer, events, tempoMap, saveAsType1_.load(std::memory_order_relaxed) ? 1 : 0);
    lastTakePath_ = path;
    MediaPool::getInstance()->load(path);
    if (numbered) {
        ++takeNumber_;
        if (Parameter* p = getParameter(takeIds_ + currentTake)) {
            setParameter(p, fourDigits(takeNumber_));
            fireParameterUpdate(p, true);
        }
    }
}

void MIDIBufferBase::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back(filenameMethod);
}

bool MIDIBufferBase::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method != filenameMethod)
        return false;
    help = "Set the filename for recording:\n[string]";
    return true;
}

void MIDIBufferBase::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    if (parts.empty() || parts.back() != filenameMethod) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    if (arguments.empty() || arguments[0].type != OSCArgument::string) {
        refuseOSCMessage(address, "takes a file name, and the message carries none");
        return;
    }
    std::string resolved;
    if (!checkExternalPath(arguments[0].stringValue, PathScope::userFolders, filenameMethod, resolved))
        return;  // refused and logged: the take keeps its name
    if (Parameter* p = getParameter(takeIds_ + file)) {
        setParameter(p, resolved);
        fireParameterUpdate(p, true);
    }
}

MIDIBuffer::MIDIBuffer() : MIDIBufferBase("MMB", 6)
{
    setTypeId("com.taviro.MIDIBuffer");
    assignName("MIDI Buffer");
    addCommonParameters(2000.0, 300000.0, 10000.0, "ms");
    addParam(this, new Parameter(this, 5, tr("Speed"), ParameterGUIKind::slider, true, 1.0, 0.001, 32.0, 0.001, "x", 3,
                                 ParameterCurve::linear));
    addTakeParameters(this, 6);
}

void MIDIBuffer::computeGeometry()
{
    const DSPInfo* dsp = getDSPInfo();
    const double rate = dsp ? static_cast<double>(dsp->sampleRateInt) : 0.0;
    const double length = std::trunc(std::max(0.0, numberOf(getParameter(1), 2000.0)) * rate / 1000.0);
    const double a = saturatingCast<int32_t>(length * (numberOf(getParameter(2), 0.0) * 0.01));
    const double b = saturatingCast<int32_t>(length * (numberOf(getParameter(3), 100.0) * 0.01));
    bufferLength_.store(length, std::memory_order_relaxed);
    loopIn_.store(std::max(0.0, std::min(a, b)), std::memory_order_relaxed);
    loopOut_.store(std::max(0.0, std::max(a, b)), std::memory_order_relaxed);
}

void MIDIBuffer::dspInfoChanged()
{
    computeGeometry();
}

void MIDIBuffer::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    handleCommonParameter(id, parameter);
    if (id == -1 || (id >= 1 && id <= 3))
        computeGeometry();
    if (id == -1 || id == 5)
        speed_.store(std::clamp(numberOf(getParameter(5), 1.0), 0.001, 32.0), std::memory_order_relaxed);
}

double MIDIBuffer::quarterNotesOf(double position) const
{
    const DSPInfo* dsp = getDSPInfo();
    return position * (2.0 * dsp->blockSeconds / dsp->blockSize);
}

void MIDIBuffer::process()
{
    loopGuard();
    if (!mutex_.tryLock())
        return;
    serveRequests();
    const double speed = speed_.load(std::memory_order_relaxed);
    const double c = saturatingCast<int32_t>(getDSPInfo()->blockSize * speed);
    runModes(c, speed, true);
    mutex_.unlock();
    sortMIDIByOffset(midiOutput(0));
}

MIDISyncedBuffer::MIDISyncedBuffer() : MIDIBufferBase("MMSB", 5)
{
    setTypeId("com.taviro.MIDISyncedBuffer");
    assignName("MIDI Synced Buffer");
    setFlag(ModletFlags::followsSync, true);
    addCommonParameters(8.0, 300000.0, 100.0, "quarternotes");
    addTakeParameters(this, 5);
}

void MIDISyncedBuffer::computeGeometry()
{
    const double length = std::max(0.0, numberOf(getParameter(1), 8.0));
    const double a = numberOf(getParameter(2), 0.0), b = numberOf(getParameter(3), 100.0);
    loopIn_.store(std::min(a, b) * (length * 0.01), std::memory_order_relaxed);
    loopOut_.store(std::max(a, b) * (length * 0.01), std::memory_order_relaxed);
}

void MIDISyncedBuffer::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    handleCommonParameter(id, parameter);
    if (id == -1 || (id >= 1 && id <= 3))
        computeGeometry();
}

void MIDISyncedBuffer::process()
{
    loopGuard();
    if (!mutex_.tryLock())
        return;
    serveRequests();
    const DSPInfo* dsp = getDSPInfo();
    double c = dsp->blockSeconds * 2.0;
    const SyncInfo* sync = getSyncSource() ? getSyncInfo() : nullptr;
    if (sync) {
        if (!(sync->playing > 0)) {
            if (transportRunning_)
                closeOpenNotes(0);
            passNoteOffsOfPassedNotes();
            transportRunning_ = false;
            mutex_.unlock();
            return;
        }
        c = dsp->blockSeconds * (1.0 / 60.0) * std::max(0.0, finiteOr(sync->tempo, 0.0));
    }
    if (!transportRunning_)
        position_ = loopIn();
    runModes(c, c * dsp->blockReciprocal, false);
    transportRunning_ = true;
    mutex_.unlock();
    sortMIDIByOffset(midiOutput(0));
}

}  // namespace taviro
