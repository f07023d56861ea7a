// The step sequencer's saved state: sequences 0 to 63 zlib-compressed and
// Base64-encoded with their byte sum, the per-channel assignment as 16
// little-endian 32-bit integers, the playlist range and size, the playlist
// defaults and one text line per playlist event, all as custom data.
#include "base/PathCheck.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "base/Base64.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "platform/hosttime/HostTime.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace taviro {
namespace {

std::string decimal(int64_t v) { return std::to_string(v); }

bool readUnsigned(const std::string& text, uint64_t& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || text[0] == '-')
        return false;
    out = v;
    return true;
}

int64_t readSigned(const std::string& text, int64_t fallback)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str())
        return fallback;
    return v;
}

uint32_t swapBytes(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

void MIDIStepSequencer::preSave()
{
    std::vector<char> raw(storedCells);
    copyCells(raw.data());
    uLongf compressedSize = compressBound(static_cast<uLong>(storedCells));
    std::vector<Bytef> compressed(compressedSize);
    const int result = compress(compressed.data(), &compressedSize, reinterpret_cast<const Bytef*>(raw.data()),
                                static_cast<uLong>(storedCells));
    if (result != Z_OK)
        LOG_E << "MIDIStepSequencer::preSave() compress error:" << result;

    double t0 = hostTimeSeconds();
    std::string sequencesText;
    const int64_t sequencesSum =
        base64Encode(reinterpret_cast<const char*>(compressed.data()), compressedSize, sequencesText);
    LOG_I << "Encoding sequences took " << (hostTimeSeconds() - t0) << " seconds";

    uint8_t assignment[64];
    for (int c = 0; c < channelCount; ++c) {
        const uint32_t v = static_cast<uint32_t>(seqsPlaying_[c].load(std::memory_order_relaxed));
        for (int b = 0; b < 4; ++b)
            assignment[c * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    t0 = hostTimeSeconds();
    std::string assignmentText;
    const int64_t assignmentSum = base64Encode(reinterpret_cast<const char*>(assignment), sizeof assignment, assignmentText);
    LOG_I << "Encoding seqsPlaying took " << (hostTimeSeconds() - t0) << " seconds";

    std::vector<PlayListEvent> list;
    uint32_t start = 0, end = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(editLock_);
        const PlayList& current = *playList_.latest();
        list = current.events;
        start = current.start;
        end = current.end;
    }
    std::string lines;
    for (const PlayListEvent& e : list) {
        for (int32_t s : e.sequence)
            lines += decimal(s) + ",";
        lines += doubleToString(static_cast<double>(e.bpm), true) + "," + decimal(e.numSteps) + "\n";
    }

    setCustomData("sequences", sequencesText);
    setCustomData("sequencesCompressed", "yes");
    setCustomData("sequencesCompressedSize", decimal(static_cast<int64_t>(compressedSize)));
    setCustomData("sequencesSum", decimal(sequencesSum));
    setCustomData("seqsPlaying", assignmentText);
    setCustomData("seqsPlayingSum", decimal(assignmentSum));
    setCustomData("playListStartEvent", decimal(start));
    setCustomData("playListEndEvent", decimal(end));
    setCustomData("playListSize", decimal(static_cast<int64_t>(list.size())));
    setCustomData("defaultBPM", doubleToString(static_cast<double>(defaultBPM()), true));
    setCustomData("defaultNumSteps", decimal(defaultNumSteps()));
    setCustomData("playList", lines);
}

void MIDIStepSequencer::postLoad()
{
    Modlet::postLoad();
    // Everything read reaches the audio thread at once.
    EditBatch batch(*this);

    if (hasCustomData("sequences")) {
        try {
            const std::string& text = getCustomData("sequences");
            std::vector<char> decoded(base64DecodedCapacity(text.size()));
            size_t length = 0, sum = 0;
            base64Decode(text, &length, &sum, decoded.data());
            length = std::min(length, decoded.size());
            std::vector<char> raw(storedCells, 0);
            bool usable = true;
            size_t kept = length;
            if (hasCustomData("sequencesCompressed") && getCustomData("sequencesCompressed") == "yes") {
                uint64_t declared = 0;
                if (!readUnsigned(getCustomData("sequencesCompressedSize"), declared))
                    declared = 0;
                kept = static_cast<size_t>(std::min<uint64_t>(declared, length));
                // Shorter output is fine (the rest stays zero); a damaged
                // stream or one longer than the cells is not used.
                std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
                    libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
                size_t produced = 0;
                const int result =
                    inflater ? static_cast<int>(libdeflate_zlib_decompress(inflater.get(), decoded.data(), kept,
                                                                           raw.data(), storedCells, &produced))
                             : -1;
                if (result != LIBDEFLATE_SUCCESS) {
                    LOG_E << "MIDIStepSequencer::postLoad uncompress error:" << result;
                    usable = false;
                }
            } else {
                // A short plain text keeps the cells it does not reach.
                copyCells(raw.data());
                std::copy_n(decoded.begin(), std::min(length, storedCells), raw.begin());
            }
            const int64_t keptSum = byteSum(decoded.data(), kept);
            const int64_t stored = hasCustomData("sequencesSum") ? readSigned(getCustomData("sequencesSum"), 0) : 0;
            if (keptSum != stored)
                LOG_E << "ERROR! Checksum failed on sequences load!";
            if (usable)
                storeCells(reinterpret_cast<const int8_t*>(raw.data()));
        } catch (...) {
            LOG_E << "ERROR! Unhandled exception in sequences decoding!";
        }
    }

    if (hasCustomData("seqsPlaying")) {
        try {
            const std::string& text = getCustomData("seqsPlaying");
            std::vector<char> decoded(base64DecodedCapacity(text.size()) + 64, 0);
            size_t length = 0, sum = 0;
            base64Decode(text, &length, &sum, decoded.data());
            length = std::min<size_t>(length, 64);
            uint32_t values[16];
            uint32_t all = 0;
            for (int c = 0; c < channelCount; ++c) {
                uint32_t v = static_cast<uint32_t>(seqsPlaying_[c].load(std::memory_order_relaxed));
                if (static_cast<size_t>(c * 4 + 4) <= length) {
                    v = 0;
                    for (int b = 0; b < 4; ++b)
                        v |= static_cast<uint32_t>(static_cast<uint8_t>(decoded[static_cast<size_t>(c * 4 + b)])) << (8 * b);
                }
                values[c] = v;
                all |= v;
            }
            if (all >= 64) {
                LOG_I << "Inverting seqsPlaying endian-ness";
                for (uint32_t& v : values)
                    v = swapBytes(v);
            }
            const int64_t stored = hasCustomData("seqsPlayingSum") ? readSigned(getCustomData("seqsPlayingSum"), 0) : 0;
            if (byteSum(decoded.data(), length) != stored)
                LOG_E << "ERROR! Checksum failed on seqsPlaying load!";
            for (int c = 0; c < channelCount; ++c) {
                const int32_t s = static_cast<int32_t>(std::min<uint32_t>(values[c], sequenceCount - 1));
                seqsPlaying_[c].store(s, std::memory_order_relaxed);
                setParameter(getParameter(firstChannelSequence + c), static_cast<int>(s + 1));
            }
        } catch (...) {
            LOG_E << "ERROR! Unhandled exception in seqsPlaying decoding!";
        }
    }

    const PlayListEvent fresh = freshEvent();
    {
        PlayList& list = playList_.draft();
        uint64_t v = 0;
        if (hasCustomData("playListStartEvent") && readUnsigned(getCustomData("playListStartEvent"), v))
            list.start = static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
        if (hasCustomData("playListEndEvent") && readUnsigned(getCustomData("playListEndEvent"), v))
            list.end = static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
        if (hasCustomData("playListSize") && readUnsigned(getCustomData("playListSize"), v)) {
            // An empty playlist would leave nothing to play: keep one event.
            const size_t n = static_cast<size_t>(std::clamp<uint64_t>(v, 1, playListCapacity));
            list.events.resize(n, fresh);
            if (list.start >= n)
                list.start = 0;
            if (list.end >= n)
                list.end = static_cast<uint32_t>(n - 1);
        }
    }
    if (hasCustomData("defaultBPM")) {
        double v = 120.0;
        if (!TStringToDouble(getCustomData("defaultBPM"), v)) {
            LOG_E << "Modlet MIDI SEquencer default bpm read error!!";
            v = 120.0;
        }
        setDefaults(static_cast<float>(v), defaultNumSteps());
    }
    if (hasCustomData("defaultNumSteps"))
        setDefaults(defaultBPM(), static_cast<int32_t>(std::clamp<int64_t>(
                                      readSigned(getCustomData("defaultNumSteps"), defaultNumSteps()), 1, stepCount)));

    if (!hasCustomData("playList")) {
        for (const std::string& key : getCustomDataKeys())
            removeCustomData(key);
        return;
    }
    std::istringstream in(getCustomData("playList"));
    std::string line;
    std::vector<std::string> fields;
    std::vector<PlayListEvent>& events = playList_.draft().events;
    for (size_t i = 0; i < events.size() && getLine(in, line); ++i) {
        fields.clear();
        split(line, ",", fields);
        PlayListEvent e = events[i];
        for (size_t f = 0; f < 16 && f < fields.size(); ++f)
            e.sequence[f] = static_cast<int32_t>(std::clamp<int64_t>(readSigned(fields[f], silentSequence), 0, silentSequence));
        if (fields.size() > 16) {
            double bpmValue = 120.0;
            if (!TStringToDouble(fields[16], bpmValue)) {
                LOG_E << "MIDIStepSequencer::postLoad bpm";
                bpmValue = 120.0;
            }
            e.bpm = static_cast<float>(bpmValue);
        }
        if (fields.size() > 17)
            e.numSteps = static_cast<int32_t>(std::clamp<int64_t>(readSigned(fields[17], e.numSteps), 1, stepCount));
        events[i] = sanitized(e);
    }
}

void MIDIStepSequencer::showMessage(const std::string& text)
{
    ModletEventChunk e(ModletEvent::showError);
    e.setText(text.size() > 511 ? text.substr(0, 511) : text);
    postEvent(ModletEvent::showError, e);
}

bool MIDIStepSequencer::saveSequenceFile(const std::string& named)
{
    std::string path;
    if (!checkExternalPath(named, PathScope::userFolders, "Midi Sequencer file", path)) {
        showMessage(tr("Midi Sequencer saving error") + " : Unable to save " + named);
        return false;
    }
    std::string systemPath;
    toSystemEncoding(path, systemPath);
    std::vector<char> bytes(sequenceFileBytes);
    copyCells(bytes.data());
    for (int c = 0; c < channelCount; ++c) {
        const auto v = static_cast<uint32_t>(seqsPlaying_[c].load(std::memory_order_relaxed));
        for (int b = 0; b < 4; ++b)
            bytes[storedCells + static_cast<size_t>(c * 4 + b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    std::ofstream out(systemPath, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        LOG_E << "MIDIStepSequencer::manualSave cannot write " << path;
        showMessage(tr("Midi Sequencer saving error") + " : Unable to save " + path);
        return false;
    }
    return true;
}

bool MIDIStepSequencer::loadSequenceFile(const std::string& named)
{
    std::string path;
    if (!checkExternalPath(named, PathScope::userFolders, "Midi Sequencer file", path)) {
        showMessage(tr("Midi Sequencer loading error") + " : Unable to load " + named);
        return false;
    }
    std::string systemPath;
    toSystemEncoding(path, systemPath);
    std::ifstream in(systemPath, std::ios::binary);
    if (!in) {
        showMessage(tr("Midi Sequencer loading error") + " : Unable to load " + path);
        return false;
    }
    // One byte more than a sequence file holds tells a longer file apart.
    std::vector<char> bytes(sequenceFileBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto got = static_cast<size_t>(in.gcount());
    auto refuse = [&](const char* why) {
        LOG_E << "MIDIStepSequencer::manualLoad " << path << ": " << why;
        showMessage(tr("Midi Sequencer loading error") + " : " + path + " " + tr("is not a sequence file"));
        return false;
    };
    if (got != sequenceFileBytes)
        return refuse("not 262208 bytes long");
    uint32_t values[16];
    bool swap = false;
    for (int c = 0; c < channelCount; ++c) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[storedCells + static_cast<size_t>(c * 4 + b)]))
                 << (8 * b);
        values[c] = v;
        swap = swap || v > 64;
    }
    if (swap) {
        LOG_I << "MIDIStepSequencer::manualLoad Inverting seqsPlaying endian-ness";
        for (uint32_t& v : values)
            v = swapBytes(v);
    }
    for (uint32_t v : values)
        if (v >= static_cast<uint32_t>(sequenceCount))
            return refuse("a channel plays a sequence outside 0 to 63");
    storeCells(reinterpret_cast<const int8_t*>(bytes.data()));
    for (int c = 0; c < channelCount; ++c) {
        const auto sequenceIndex = static_cast<int32_t>(values[c]);
        seqsPlaying_[c].store(sequenceIndex, std::memory_order_relaxed);
        setParameter(getParameter(firstChannelSequence + c), static_cast<int>(sequenceIndex + 1));
    }
    return true;
}

std::string MIDIStepSequencer::sequenceFileFolder()
{
    std::string folder;
    readConfigString(ConfigKey::mmsdDir, folder);
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec) ? folder : std::string();
}

void MIDIStepSequencer::rememberSequenceFileFolder(const std::string& folder)
{
    writeConfigString(ConfigKey::mmsdDir, folder);
}

}  // namespace taviro
