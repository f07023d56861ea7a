#include "hosting/vst2/VSTFxBank.h"

#include "platform/vst2/Vst2.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace taviro {
namespace {

constexpr int32_t ccnK = vst2::fourCC('C', 'c', 'n', 'K');
constexpr int32_t fxCk = vst2::fourCC('F', 'x', 'C', 'k');
constexpr int32_t fpCh = vst2::fourCC('F', 'P', 'C', 'h');
constexpr int32_t fxBk = vst2::fourCC('F', 'x', 'B', 'k');
constexpr int32_t fbCh = vst2::fourCC('F', 'B', 'C', 'h');
constexpr uint64_t programHeader = 56;
constexpr uint64_t bankHeader = 156;

int32_t readBE(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]));
}

float readFloatBE(const uint8_t* p)
{
    const auto bits = static_cast<uint32_t>(readBE(p));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void putBE(std::string& out, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    const char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                       static_cast<char>(u)};
    out.append(b, 4);
}

void putFloatBE(std::string& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putBE(out, static_cast<int32_t>(bits));
}

void putName(std::string& out, const std::string& name)
{
    char field[VSTFxBank::nameField] = {};
    std::memcpy(field, name.data(), std::min(name.size(), VSTFxBank::nameField - 1));
    out.append(field, sizeof field);
}

std::string readName(const uint8_t* p)
{
    size_t n = 0;
    while (n < VSTFxBank::nameField - 1 && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

bool fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
    return false;
}

// One regular program record at data[0..available).
bool readProgram(const uint8_t* data, uint64_t available, VSTFxProgram& out, uint64_t& used, std::string* error)
{
    if (available < programHeader)
        return fail(error, "program record cut short");
    if (readBE(data) != ccnK || readBE(data + 8) != fxCk)
        return fail(error, "program record without its magic");
    if (readBE(data + 12) > 1)
        return fail(error, "program record of an unknown version");
    const int32_t numParams = readBE(data + 24);
    if (numParams < 0)
        return fail(error, "negative parameter count");
    const uint64_t size = programHeader + 4ull * static_cast<uint64_t>(numParams);
    if (size > available)
        return fail(error, "program record ends past the data");
    out.fxID = readBE(data + 16);
    out.fxVersion = readBE(data + 20);
    out.name = readName(data + 28);
    out.params.resize(static_cast<size_t>(numParams));
    for (int32_t i = 0; i < numParams; ++i)
        out.params[static_cast<size_t>(i)] = readFloatBE(data + programHeader + 4ull * static_cast<uint64_t>(i));
    used = size;
    return true;
}

}  // namespace

VSTFxBank::VSTFxBank(const std::string& path) { loadFromFile(path); }

std::string VSTFxBank::fieldName(const std::string& name)
{
    const size_t end = name.find('\0');
    std::string n = end == std::string::npos ? name : name.substr(0, end);
    return n.substr(0, std::min(n.size(), nameField - 1));
}

bool VSTFxBank::createRegular(int32_t numPrograms, int32_t numParams, bool singleProgram)
{
    if (numParams < 0 || (!singleProgram && numPrograms < 0))
        return false;
    const uint64_t record = programHeader + 4ull * static_cast<uint64_t>(numParams);
    const uint64_t total =
        singleProgram ? record : bankHeader + static_cast<uint64_t>(numPrograms) * record;
    if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return false;
    VSTFxBank image;
    image.kind = singleProgram ? Kind::program : Kind::bank;
    image.programs.assign(singleProgram ? 1u : static_cast<size_t>(numPrograms), VSTFxProgram{});
    for (VSTFxProgram& p : image.programs)
        p.params.assign(static_cast<size_t>(numParams), 0.0f);
    *this = std::move(image);
    return true;
}

void VSTFxBank::createChunk(bool bank, const std::string& bytes)
{
    VSTFxBank image;
    image.kind = bank ? Kind::bank : Kind::program;
    image.isChunk = true;
    image.chunk = bytes;
    *this = std::move(image);
}

void VSTFxBank::setIdentity(int32_t id, int32_t v)
{
    fxID = id;
    fxVersion = v;
    for (VSTFxProgram& p : programs) {
        p.fxID = id;
        p.fxVersion = v;
    }
}

bool VSTFxBank::loadFromMemory(const void* bytes, size_t length, std::string* error)
{
    const auto* data = static_cast<const uint8_t*>(bytes);
    const uint64_t n = length;
    if (!data || n < 28)
        return fail(error, "too short for a program or bank header");
    if (readBE(data) != ccnK)
        return fail(error, "not a program or bank file");
    const int32_t fileVersion = readBE(data + 12);
    if (fileVersion > 1)
        return fail(error, "a version this host does not read");
    const int32_t magic = readBE(data + 8);
    VSTFxBank image;
    image.version = fileVersion;
    image.fxID = readBE(data + 16);
    image.fxVersion = readBE(data + 20);
    if (magic == fbCh || magic == fpCh) {
        const uint64_t sizeAt = magic == fbCh ? bankHeader : programHeader;
        if (n < sizeAt + 4)
            return fail(error, "chunk size field missing");
        const int32_t size = readBE(data + sizeAt);
        if (size < 0 || static_cast<uint64_t>(size) > n - (sizeAt + 4))
            return fail(error, "chunk ends past the data");
        image.kind = magic == fbCh ? Kind::bank : Kind::program;
        image.isChunk = true;
        image.chunk.assign(reinterpret_cast<const char*>(data + sizeAt + 4), static_cast<size_t>(size));
        if (magic == fpCh)
            image.programNameOfChunk = readName(data + 28);
    } else if (magic == fxBk) {
        if (n < bankHeader)
            return fail(error, "bank header cut short");
        const int32_t count = readBE(data + 24);
        if (count < 0)
            return fail(error, "negative program count");
        // Each record takes at least its header: a count the data cannot
        // hold is refused before anything is reserved.
        if (static_cast<uint64_t>(count) * programHeader > n - bankHeader)
            return fail(error, "more programs than the data holds");
        image.kind = Kind::bank;
        image.programs.resize(static_cast<size_t>(count));
        uint64_t at = bankHeader;
        for (VSTFxProgram& p : image.programs) {
            uint64_t used = 0;
            if (!readProgram(data + at, n - at, p, used, error))
                return false;
            at += used;
        }
    } else if (magic == fxCk) {
        VSTFxProgram p;
        uint64_t used = 0;
        if (!readProgram(data, n, p, used, error))
            return false;
        image.kind = Kind::program;
        image.programs.push_back(std::move(p));
    } else {
        return fail(error, "unknown kind of program or bank file");
    }
    *this = std::move(image);
    return true;
}

bool VSTFxBank::loadFromFile(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return fail(error, "cannot open the file");
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > maxFileSize)
        return fail(error, "file too large for a program or bank");
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size))
        return fail(error, "short read");
    return loadFromMemory(bytes.data(), bytes.size(), error);
}

std::string VSTFxBank::toBytes() const
{
    std::string out;
    if (kind == Kind::empty)
        return out;
    const bool bank = kind == Kind::bank;
    if (isChunk) {
        const auto n = static_cast<int32_t>(chunk.size());
        putBE(out, ccnK);
        putBE(out, n + (bank ? 152 : 52));
        putBE(out, bank ? fbCh : fpCh);
        putBE(out, 1);
        putBE(out, fxID);
        putBE(out, fxVersion);
        putBE(out, 1);
        if (bank)
            out.append(128, '\0');
        else
            putName(out, programNameOfChunk);
        putBE(out, n);
        out += chunk;
        return out;
    }
    auto putProgram = [&out](const VSTFxProgram& p) {
        putBE(out, ccnK);
        putBE(out, static_cast<int32_t>(48 + 4 * p.params.size()));
        putBE(out, fxCk);
        putBE(out, 1);
        putBE(out, p.fxID);
        putBE(out, p.fxVersion);
        putBE(out, static_cast<int32_t>(p.params.size()));
        putName(out, p.name);
        for (float v : p.params)
            putFloatBE(out, v);
    };
    if (!bank) {
        if (!programs.empty())
            putProgram(programs.front());
        return out;
    }
    uint64_t records = 0;
    for (const VSTFxProgram& p : programs)
        records += programHeader + 4ull * p.params.size();
    putBE(out, ccnK);
    putBE(out, static_cast<int32_t>(148 + records));
    putBE(out, fxBk);
    putBE(out, 1);
    putBE(out, fxID);
    putBE(out, fxVersion);
    putBE(out, static_cast<int32_t>(programs.size()));
    out.append(128, '\0');
    for (const VSTFxProgram& p : programs)
        putProgram(p);
    return out;
}

bool VSTFxBank::writeFile(const std::string& path) const
{
    const std::string bytes = toBytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

}  // namespace taviro
