// A hosted VST 3 plug-in's state in layouts (the component's state and a
// separate controller's state, each zlib-compressed in base64 with its byte
// sum and size) and in preset files.
#include "hosting/vst3/ModletVST3.h"

#include "base/Base64.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "platform/vst3/Streams.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace taviro {

using namespace vst3;

namespace {

// A stored size beyond this is not believed (a damaged or foreign layout).
constexpr unsigned long long largestState = 512ull << 20;

}  // namespace

// Compresses first and sets the three keys at the very end, so a failure never leaves a state
// without its sum and size. stop is raised only when memory runs out; a compression error leaves
// it alone, and preSave() goes on to the controller.
void ModletVST3::storeBlob(const std::string& bytes, const char* stateKey, const char* sumKey, const char* sizeKey,
                           bool& stop)
{
    // The worst case zlib can produce, so that compress() cannot run out of room on data that does
    // not shrink.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed;
    try {
        packed.resize(size);
    } catch (const std::bad_alloc&) {
        LOG_E << "ModletVST3::preSave not enough memory!";
        stop = true;
        return;
    }
    // size goes in as the capacity of packed and comes back as the length really used.
    const int rc = compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    if (rc != Z_OK) {
        // Nothing is stored: a broken blob could never be restored.
        LOG_E << getDisplayName() << " ModletVST3::preSave() compress error:" << rc;
        return;
    }
    // Cut to the real length before encoding; otherwise the unused tail would be encoded too and
    // counted into the sum.
    packed.resize(size);
    std::string text;
    const int64_t sum = base64Encode(packed.data(), packed.size(), text);
    setCustomData(stateKey, text);
    setCustomData(sumKey, std::to_string(sum));
    // The size before compression, which restoreBlob() needs for its output buffer: 10000 bytes
    // packed to 3000 store the text of 3000 bytes and the size 10000.
    setCustomData(sizeKey, std::to_string(bytes.size()));
}

void ModletVST3::preSave()
{
    // Parameter changes still waiting are passed on first, so that the state read below includes
    // them.
    flushPending();
    bool stop = false;
    if (component_) {
        auto* stream = new MemoryStream;
        const tresult r = component_->getState(stream);
        if (r == kResultOk) {
            LOG_I << getDisplayName() << " component data size: " << stream->bytes().size();
            // An empty state sets no keys, and postLoad() then finds nothing to restore for this
            // part. A plug-in that answers kNotImplemented is passed over without a log line.
            if (!stream->bytes().empty())
                storeBlob(stream->bytes(), "VST3ComponentState", "VST3ComponentStateCheckSum",
                          "VST3ComponentStateSize", stop);
        } else if (r != kNotImplemented) {
            LOG_I << getDisplayName() << " Can't get state from component";
        }
        // Streams are reference counted, so our reference is released rather than the object
        // deleted; storeBlob() is done with the bytes by now.
        stream->release();
    }
    // When component and controller are one object its state has just been stored, and a second
    // copy would be redundant. After running out of memory the controller is not tried either.
    if (stop || controllerIsComponent_ || !controller_)
        return;
    auto* stream = new MemoryStream;
    const tresult r = controller_->getState(stream);
    if (r == kResultOk) {
        LOG_I << getDisplayName() << " controller data size: " << stream->bytes().size();
        if (!stream->bytes().empty())
            storeBlob(stream->bytes(), "VST3ControllerState", "VST3ControllerStateCheckSum",
                      "VST3ControllerStateSize", stop);
    } else if (r != kNotImplemented) {
        LOG_I << getDisplayName() << " Can't getstate from controller";
    }
    stream->release();
}

// False when the part is missing, damaged or cannot be held (logged).
bool ModletVST3::restoreBlob(const char* stateKey, const char* sizeKey, const char* sumKey, std::string& out,
                             const char* memoryLine1, const char* memoryLine2)
{
    // The three keys belong together; if one is absent there is nothing to check the others
    // against. This is the ordinary case for a plug-in that stored no such state, so it is not
    // logged.
    if (!hasCustomData(stateKey) || !hasCustomData(sizeKey) || !hasCustomData(sumKey))
        return false;
    const std::string& text = getCustomData(stateKey);
    std::string decoded;
    try {
        decoded.resize(base64DecodedCapacity(text.size()) + 10);
    } catch (const std::bad_alloc&) {
        LOG_E << getDisplayName() << memoryLine1;
        return false;
    }
    size_t length = 0, sum = 0;
    base64Decode(text, &length, &sum, decoded.data());
    // Trimmed to what was decoded, and never grown past the buffer, since uncompress() takes this
    // length as its input size.
    decoded.resize(std::min(length, decoded.size()));
    const unsigned long long size = std::strtoull(getCustomData(sizeKey).c_str(), nullptr, 10);
    const long long storedSum = std::strtoll(getCustomData(sumKey).c_str(), nullptr, 10);
    // Checked before the allocation below, so a damaged number cannot claim huge memory. The limit
    // is 536870912 bytes, and exactly that much still passes.
    if (size > largestState) {
        LOG_E << getDisplayName() << " has a state of " << size << " bytes; not restored";
        return false;
    }
    try {
        out.assign(static_cast<size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
        LOG_E << getDisplayName() << memoryLine2;
        return false;
    }
    // Compares the sum over the decoded, still compressed bytes, so damage is caught before zlib
    // sees the data.
    if (static_cast<int64_t>(sum) != static_cast<int64_t>(storedSum)) {
        LOG_E << getDisplayName() << " has a chunk checksum failure";
        return false;
    }
    uLongf unpacked = static_cast<uLongf>(size);
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &unpacked,
                              reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uLong>(decoded.size()));
    // The length must match exactly: with 10000 stored, data unpacking to 9000 fails on the
    // length, and data needing more than 10000 fails with a zlib error.
    if (rc != Z_OK || unpacked != size) {
        LOG_E << getDisplayName() << " state could not be uncompressed: " << rc;
        return false;
    }
    return true;
}

// The order matters: the component gets its state, the controller is then told that same state,
// and only after that gets its own, which may refine what it took from the component.
void ModletVST3::postLoad()
{
    Modlet::postLoad();
    bool restored = false;
    if (component_) {
        std::string bytes;
        if (restoreBlob("VST3ComponentState", "VST3ComponentStateSize", "VST3ComponentStateCheckSum", bytes,
                        " VST3::postLoad chunk is 0", " VST3::postLoad chunk2 is 0")) {
            restored = true;
            auto* stream = new MemoryStream(bytes);
            // A refusal is only logged; the controller is still told, and the state still counts
            // as restored.
            if (const tresult r = component_->setState(stream); r != kResultOk)
                LOG_E << "Have sent state to " << getDisplayName() << " with result:" << r;
            // The component has read the stream forward; without going back to the start the
            // controller would begin where it stopped.
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            if (controller_)
                if (const tresult r = controller_->setComponentState(stream); r != kResultOk && r != kNotImplemented)
                    LOG_E << "Have sent controller.componentState to " << getDisplayName() << " with result:" << r;
            stream->release();
        }
    }
    if (controller_) {
        std::string bytes;
        // For a plug-in whose controller is its component, preSave() writes no such keys, so this
        // part is passed over.
        if (restoreBlob("VST3ControllerState", "VST3ControllerStateSize", "VST3ControllerStateCheckSum", bytes,
                        " VST3::postLoad1 chunk is 0", " VST3::postLoad1 chunk2 is 0")) {
            restored = true;
            auto* stream = new MemoryStream(bytes);
            if (const tresult r = controller_->setState(stream); r != kResultOk)
                LOG_E << "Have sent controller state to " << getDisplayName() << " with result:" << r;
            stream->release();
        }
        // Changes queued before the restore belong to the old state and would otherwise be applied
        // on top of the new one.
        if (restored)
            dropPending();
        refreshFromController();
    }
    // The blobs have done their work and can be large, so they are not kept; the next preSave()
    // makes them anew from the live plug-in.
    for (const std::string& key : getCustomDataKeys())
        removeCustomData(key);
}

// ---- preset files ----

ModletVST3::PresetWrite ModletVST3::writePresetTo(const std::string& path)
{
    // none means that no preset was written at all, partial that a file was opened but not
    // completed; savePreset() treats only none as a failure.
    if (!component_)
        return PresetWrite::none;
    flushPending();
    // Opening empties an existing file of that name, so its former content is gone even if the
    // writing then fails.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return PresetWrite::none;
    char cid[16];
    parseClassIdText(classId_, cid);
    auto* stream = new FileStream(file);
    // A controller that is the component is passed as null, so its state is not written a second
    // time.
    const bool ok = writePresetFile(stream, cid, component_, controllerIsComponent_ ? nullptr : controller_);
    if (!ok)
        LOG_E << getDisplayName() << " preset file incomplete: " << path;
    stream->release();
    return ok ? PresetWrite::whole : PresetWrite::partial;
}

bool ModletVST3::savePreset(const std::string& name)
{
    std::string folder;
    presetsFolder(0, folder);
    const std::string path = folder + "/" + name + ".vstpreset";
    // A name may contain folders, such as "Bass/Deep", as long as the result stays below the
    // presets folder. A null character is refused because the C file functions would stop at it
    // and open another name.
    if (name.empty() || name.find('\0') != std::string::npos || !isPathInside(path, folder)) {
        LOG_E << getUniqueName() << " refuses the preset name \"" << name << "\": it names no file inside " << folder;
        return false;
    }
    LOG_I << "saving to " << path;
    std::error_code ec;
    // The error is not looked at here: if the folder is missing after this, opening the file fails
    // and that is reported.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // An incomplete file stays, and is listed like any other.
    if (writePresetTo(path) == PresetWrite::none) {
        LOG_E << getUniqueName() << " cannot write the preset " << path << ": nothing saved";
        return false;
    }
    // The new program gets the next free index, and the four maps and the parameter's choices must
    // agree on it, since a choice is looked up by its position.
    const int32_t index = nextProgramIndex_;
    // "Bass/Deep" is listed as "Deep" in the parameter, while the frame keeps the full
    // "Bass/Deep".
    const std::string shortName = std::filesystem::path(name).filename().string();
    programKinds_.emplace(index, -1);
    programNames_.emplace(index, shortName);
    presetPaths_.emplace(index, path);
    frameProgramNames_.emplace(index, name);
    nextProgramIndex_ = index + 1;
    if (Parameter* preset = getParameter(ModletParameterId::presetNumber)) {
        preset->setPublished(true);
        preset->setAutomatable(true);
        preset->addChoices({shortName});
        // Choices count from 0, so 12 of them give a maximum of 11.
        preset->setMax(static_cast<double>(preset->getChoices().size()) - 1.0);
    }
    if (editorFrame_) {
        // Shown as the frame's program; Preset Number keeps its value.
        fillFramePrograms();
        editorFrame_->selectProgram(index);
        toolBarShown_.keepProgram(*this);
    }
    return true;
}

// Also reached from the frame and from executeCommand(). On success the same two steps follow as
// after a layout restore: queued changes are dropped and the parameters are read again.
bool ModletVST3::loadPresetFile(const std::string& path)
{
    if (!component_)
        return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char cid[16];
    parseClassIdText(classId_, cid);
    auto* stream = new FileStream(file);
    const bool ok = vst3::loadPresetFile(stream, cid, component_, controller_);
    stream->release();
    if (ok) {
        dropPending();
        refreshFromController();
    }
    else
        LOG_E << getDisplayName() << " preset file refused: " << path;
    return ok;
}

bool ModletVST3::executeCommand(const std::string& command, const std::string& argument)
{
    const bool base = Modlet::executeCommand(command, argument);
    // Matches the start of the command, so text may follow the name. The result says that the
    // command was recognised; a refused file shows only in the log.
    if (command.rfind("VST3_LoadPreset", 0) == 0) {
        loadPresetFile(argument);
        return true;
    }
    return base;
}

}  // namespace taviro
