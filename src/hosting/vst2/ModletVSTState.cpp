// The hosted plug-in's state in the layout (its chunk, or a bank image of
// its programs, zlib-compressed in base64 with the byte sum), and its
// program and bank files.
#include "hosting/vst2/ModletVST.h"
#include "hosting/vst2/VSTFxBank.h"

#include "base/Base64.h"
#include "base/Log.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace taviro {

using namespace vst2;

namespace {

constexpr int32_t opSetProgram = EffectOpcode::setProgram;
constexpr int32_t opGetProgram = EffectOpcode::getProgram;

// Blobs beyond this are not states a layout can carry.
constexpr uint64_t maxStateSize = 1ull << 30;

std::string extensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string e = path.substr(dot + 1);
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

bool ModletVST::writeBlob(const std::string& bytes)
{
    const auto t0 = std::chrono::steady_clock::now();
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed;
    try {
        packed.resize(size);
    } catch (const std::bad_alloc&) {
        LOG_E << "ModletVST::preSave not enough memory!";
        return false;
    }
    const int rc = compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    if (rc != Z_OK) {
        // A failed compression stores nothing: a broken blob would be handed
        // to the plug-in on the next load.
        LOG_E << getDisplayName() << " ModletVST::preSave() compress error:" << rc;
        return false;
    }
    packed.resize(size);
    LOG_I << "Modlet compress chunks to " << size << " in " << secondsSince(t0) << " seconds";
    std::string text;
    const int64_t sum = base64Encode(packed.data(), packed.size(), text);
    setCustomData("VSTChunkCompressed", "yes");
    setCustomData("VSTChunk", text);
    setCustomData("VSTChunkSum", std::to_string(sum));
    setCustomData("VSTChunkSize", std::to_string(bytes.size()));
    return true;
}

bool ModletVST::readBlob(std::string& bytes)
{
    const std::string& text = getCustomData("VSTChunk");
    std::string decoded;
    try {
        decoded.resize(base64DecodedCapacity(text.size()));
    } catch (const std::bad_alloc&) {
        LOG_E << getDisplayName() << " postLoad _chunk is 0";
        return false;
    }
    size_t length = 0, sum = 0;
    base64Decode(text, &length, &sum, decoded.data());
    decoded.resize(std::min(length, decoded.size()));
    const std::string sizeText = hasCustomData("VSTChunkSize") ? getCustomData("VSTChunkSize") : std::string();
    const std::string sumText = hasCustomData("VSTChunkSum") ? getCustomData("VSTChunkSum") : std::string();
    char* end = nullptr;
    const unsigned long long savedSize = std::strtoull(sizeText.c_str(), &end, 10);
    const long long savedSum = std::strtoll(sumText.c_str(), &end, 10);
    const bool compressed = hasCustomData("VSTChunkCompressed") && getCustomData("VSTChunkCompressed") == "yes";
    const auto loadedSum = static_cast<int64_t>(sum);
    if (!compressed) {
        if (decoded.size() != savedSize) {
            LOG_E << getDisplayName() << " has different chunk size between save and load";
            return false;
        }
        if (loadedSum != savedSum) {
            LOG_E << getDisplayName() << " has a chunk checksum failure";
            return false;
        }
        bytes = std::move(decoded);
        return true;
    }
    if (loadedSum != savedSum) {
        LOG_E << getDisplayName() << " has a chunk checksum failure";
        return false;
    }
    if (savedSize > maxStateSize) {
        LOG_E << getDisplayName() << " postLoad chunk2 is 0";
        return false;
    }
    std::string out;
    try {
        out.resize(static_cast<size_t>(savedSize));
    } catch (const std::bad_alloc&) {
        LOG_E << getDisplayName() << " postLoad chunk2 is 0";
        return false;
    }
    uLongf produced = static_cast<uLongf>(out.size());
    const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &produced,
                              reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uLong>(decoded.size()));
    LOG_I << "Decoded " << getTypeName() << "'s chunks (loaded chunks uncompressed:" << produced
          << " saved chunks uncompressed:" << savedSize << " loaded sum:" << loadedSum << " saved sum:" << savedSum
          << ")";
    // A blob zlib cannot unpack whole is never handed over.
    if (rc != Z_OK || produced != savedSize) {
        LOG_E << getDisplayName() << " has a damaged chunk (zlib " << rc << ")";
        return false;
    }
    bytes = std::move(out);
    return true;
}

void ModletVST::preSave()
{
    if (!effect_ || !isEnabled())
        return;
    for (int32_t i = 0; i < numParams_; ++i)
        if (Parameter* p = getParameter(i))
            p->setValue(getPluginParameter(i));
    int32_t program = -1;
    if (effect_->numPrograms >= 1) {
        program = static_cast<int32_t>(callDispatcher(opGetProgram));
        LOG_I << "saving plug's program:" << program;
        if (program < 0)
            LOG_E << "effGetProgram returned negative?!?!";
        else
            setCustomData("curProg", std::to_string(program));
    }
    if (effect_->flags & EffectFlags::programChunks) {
        LOG_I << "Saving chunks for " << getDisplayName();
        try {
            void* data = nullptr;
            const intptr_t length = callDispatcher(EffectOpcode::getChunk, 0, 0, &data, 0.0f, true);
            if (length < 1 || !data || static_cast<uint64_t>(length) > maxStateSize) {
                logOnce("said it supported chunks but has changed its mind and doesn't want to give them");
                return;
            }
            LOG_I << "Modlet is fetching chunk of size: " << static_cast<int64_t>(length) << " from "
                  << getDisplayName();
            if (!writeBlob(std::string(static_cast<const char*>(data), static_cast<size_t>(length))))
                return;
        } catch (...) {
            LOG_E << getDisplayName() << " save chunk crash...";
        }
    } else if (effect_->numPrograms >= 1) {
        VSTFxBank bank;
        if (!bank.createRegular(effect_->numPrograms, numParams_, false)) {
            LOG_E << "ModletVST::preSave not enough memory2!";
            return;
        }
        for (size_t i = 0; i < bank.programs.size(); ++i) {
            callDispatcher(opSetProgram, 0, static_cast<intptr_t>(i));
            bank.programs[i].name = VSTFxBank::fieldName(programName());
            for (int32_t j = 0; j < numParams_; ++j)
                bank.programs[i].params[static_cast<size_t>(j)] = getPluginParameter(j);
        }
        if (program != -1)
            callDispatcher(opSetProgram, 0, program);
        bank.setIdentity(effect_->uniqueID, effect_->version);
        if (!writeBlob(bank.toBytes()))
            return;
    }
    LOG_I << "ModletVST::preSave()" << getDisplayName() << " out";
}

void ModletVST::postLoad()
{
    Modlet::postLoad();
    if (effect_ && isEnabled()) {
        try {
            if (effect_->flags & EffectFlags::programChunks) {
                LOG_I << "Loading chunks for " << getDisplayName() << " by " << vendor_;
                if (!hasCustomData("VSTChunk")) {
                    LOG_E << getDisplayName() << " VSTChunk member not found in file!!";
                } else {
                    std::string bytes;
                    if (readBlob(bytes)) {
                        const intptr_t answer = setPluginChunk(bytes, false, true);
                        LOG_I << "Have sent chunks to " << getDisplayName() << " with result:"
                              << static_cast<int64_t>(answer);
                        for (int32_t i = 0; i < numParams_; ++i)
                            refreshParameterFromPlugin(i);
                    }
                }
            } else if (hasCustomData("VSTChunk")) {
                LOG_I << "Loading chunks2 for " << getDisplayName() << " by " << vendor_;
                std::string bytes;
                VSTFxBank bank;
                std::string error;
                if (readBlob(bytes)) {
                    if (bank.loadFromMemory(bytes.data(), bytes.size(), &error) && !bank.isChunk)
                        applyBankImage(bank);
                    else if (!error.empty())
                        LOG_E << getDisplayName() << " stored programs refused: " << error;
                    for (int32_t i = 0; i < numParams_; ++i)
                        refreshParameterFromPlugin(i);
                }
            }
        } catch (...) {
            LOG_E << getDisplayName() << " load chunk crash...";
        }
        buildProgramList(true);
        if (hasCustomData("curProg")) {
            if (hasFlags(ModletFlags::presets)) {
                const long program = std::strtol(getCustomData("curProg").c_str(), nullptr, 10);
                if (program < 0) {
                    LOG_E << "cprog is negative?!?!?!?!";
                } else {
                    LOG_I << "setting plug to program:" << program;
                    setPresetNumber(static_cast<int32_t>(std::min<long>(program, INT32_MAX)), true);
                }
            }
            refreshPending_.store(true);
        }
    }
    const std::string id = hasCustomData("uniqueID") ? getCustomData("uniqueID") : std::string();
    for (const std::string& key : getCustomDataKeys())
        removeCustomData(key);
    // The plug-in's own identifier stays: the loading step and the callback
    // read it.
    if (!id.empty())
        setCustomData("uniqueID", id);
}

void ModletVST::applyBankImage(const VSTFxBank& bank)
{
    if (bank.isChunk || bank.programs.empty())
        return;
    const size_t count = bank.programs.front().params.size();
    const size_t n = std::min<size_t>(bank.programs.size(), static_cast<size_t>(std::max(effect_->numPrograms, 0)));
    for (size_t i = 0; i < n; ++i) {
        const VSTFxProgram& p = bank.programs[i];
        callDispatcher(opSetProgram, 0, static_cast<intptr_t>(i));
        std::string name = p.name;
        char field[VSTFxBank::nameField] = {};
        std::memcpy(field, name.data(), std::min(name.size(), sizeof field - 1));
        callDispatcher(EffectOpcode::setProgramName, 0, 0, field);
        for (size_t j = 0; j < count && j < static_cast<size_t>(numParams_); ++j)
            setPluginParameter(static_cast<int32_t>(j), j < p.params.size() ? p.params[j] : 0.0f);
    }
}

bool ModletVST::saveFx(const std::string& path, std::string* message)
{
    const std::string ext = extensionOf(path);
    auto failWith = [&](const char* text) {
        report(text);
        if (message)
            *message = text;
        return false;
    };
    if ((ext != "fxp" && ext != "fxb") || !effect_)
        return false;
    VSTFxBank image;
    const bool chunks = (effect_->flags & EffectFlags::programChunks) != 0;
    if (ext == "fxp") {
        if (chunks) {
            void* data = nullptr;
            intptr_t n = callDispatcher(EffectOpcode::getChunk, 1, 0, &data);
            LOG_I << "saveFx() " << getDisplayName() << "effGetChunk returned:" << static_cast<int64_t>(n);
            if (n < 0 || (n > 0 && !data) || static_cast<uint64_t>(n) > maxStateSize)
                return failWith("Program could not be saved!");
            image.createChunk(false, n > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(n))
                                           : std::string());
            image.programNameOfChunk = VSTFxBank::fieldName(programName());
        } else {
            if (!image.createRegular(0, numParams_, true))
                return failWith("Program could not be saved!");
            image.programs[0].name = VSTFxBank::fieldName(programName());
            for (int32_t i = 0; i < numParams_; ++i)
                image.programs[0].params[static_cast<size_t>(i)] = getPluginParameter(i);
        }
        image.setIdentity(effect_->uniqueID, effect_->version);
        if (!image.writeFile(path))
            return failWith("Program could not be saved!");
        return true;
    }
    if (chunks) {
        void* data = nullptr;
        const intptr_t n = callDispatcher(EffectOpcode::getChunk, 0, 0, &data);
        LOG_I << "saveFx() " << getDisplayName() << "effGetChunk returned:" << static_cast<int64_t>(n);
        if (n <= 0 || !data || static_cast<uint64_t>(n) > maxStateSize)
            return failWith("Bank saver could not allocate memory!");
        image.createChunk(true, std::string(static_cast<const char*>(data), static_cast<size_t>(n)));
    } else {
        if (!image.createRegular(effect_->numPrograms, numParams_, false))
            return failWith("Bank saver could not allocate memory!");
        const intptr_t current = callDispatcher(opGetProgram);
        for (size_t i = 0; i < image.programs.size(); ++i) {
            callDispatcher(opSetProgram, 0, static_cast<intptr_t>(i));
            image.programs[i].name = VSTFxBank::fieldName(programName());
            for (int32_t j = 0; j < numParams_; ++j)
                image.programs[i].params[static_cast<size_t>(j)] = getPluginParameter(j);
        }
        callDispatcher(opSetProgram, 0, current);
    }
    image.setIdentity(effect_->uniqueID, effect_->version);
    if (!image.writeFile(path))
        return failWith("Bank could not be saved!");
    return true;
}

bool ModletVST::loadFx(const std::string& path, std::string* message)
{
    const std::string ext = extensionOf(path);
    auto failWith = [&](const char* text) {
        report(text);
        if (message)
            *message = text;
        return false;
    };
    if (ext != "fxp" && ext != "fxb")
        return false;
    VSTFxBank image;
    std::string error;
    const bool read = image.loadFromFile(path, &error);
    const bool chunks = effect_ && (effect_->flags & EffectFlags::programChunks) != 0;
    if (ext == "fxp") {
        if (!read || !effect_) {
            if (message)
                *message = error;
            return false;
        }
        if (image.fxID != effect_->uniqueID && (image.programs.empty() || image.programs[0].fxID != effect_->uniqueID))
            return failWith("This program is not made for this plugin!");
        if (image.isChunk) {
            if (!chunks)
                return failWith("The plugin can't handle that type of chunk programs!");
            setPluginChunk(image.chunk, !image.isBank());
            if (!image.isBank()) {
                char field[VSTFxBank::nameField] = {};
                std::memcpy(field, image.programNameOfChunk.data(),
                            std::min(image.programNameOfChunk.size(), sizeof field - 1));
                callDispatcher(EffectOpcode::setProgramName, 0, 0, field);
            }
        } else if (!image.programs.empty()) {
            // A bank read under the program extension applies its first program.
            const VSTFxProgram& p = image.programs.front();
            char field[VSTFxBank::nameField] = {};
            std::memcpy(field, p.name.data(), std::min(p.name.size(), sizeof field - 1));
            callDispatcher(EffectOpcode::setProgramName, 0, 0, field);
            for (size_t i = 0; i < p.params.size() && i < static_cast<size_t>(numParams_); ++i) {
                setPluginParameter(static_cast<int32_t>(i), p.params[i]);
                refreshParameterFromPlugin(static_cast<int32_t>(i));
            }
            return true;
        }
        for (int32_t i = 0; i < numParams_; ++i)
            refreshParameterFromPlugin(i);
        return true;
    }
    if (!read)
        return failWith("Bank could not be loaded!");
    if (!effect_)
        return false;
    if (image.fxID != effect_->uniqueID)
        return failWith("This bank is not made for this plugin!");
    if (!image.isChunk) {
        const intptr_t current = callDispatcher(opGetProgram);
        applyBankImage(image);
        callDispatcher(opSetProgram, 0, current);
        publishPresetNumber(static_cast<int32_t>(image.programs.size()));
        if (Parameter* p = getParameter(ModletParameterId::presetNumber))
            p->setValue(static_cast<int32_t>(current));
        forceProgramResend_ = true;
        buildProgramList(true);
        forceProgramResend_ = false;
        for (int32_t i = 0; i < numParams_; ++i)
            refreshParameterFromPlugin(i);
        return true;
    }
    if (!chunks) {
        if (presetNumberPublished_)
            unpublishPresetNumber();
        return failWith("The plugin can't handle that type of chunk banks!");
    }
    setPluginChunk(image.chunk, false);
    forceProgramResend_ = true;
    buildProgramList(true);
    forceProgramResend_ = false;
    for (int32_t i = 0; i < numParams_; ++i)
        refreshParameterFromPlugin(i);
    return true;
}

}  // namespace taviro
