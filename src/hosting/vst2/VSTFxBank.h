#pragma once
// The image of one VST 2 program file (fxp) or bank file (fxb): a regular
// image holds programs of parameter values, a chunk image one opaque chunk
// of the plug-in's own state. Files are big-endian; the image holds the
// values in host form and converts when it reads or writes.
//
// Everything read is outside input: every size (56 + 4 x parameters per
// program, the chunk sizes) is computed and checked in 64 bits against the
// bytes present before anything is allocated or copied, and a failing read
// leaves the image as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

struct VSTFxProgram {
    int32_t fxID = 0;
    int32_t fxVersion = 0;
    std::string name;  // at most 27 characters
    std::vector<float> params;
};

class VSTFxBank {
public:
    enum class Kind { empty, program, bank };

    // Largest file taken in (a state bigger than this is no program file).
    static constexpr uint64_t maxFileSize = 512ull << 20;
    static constexpr size_t nameField = 28;

    // An empty image.
    VSTFxBank() = default;
    // Reads a file; empty when it cannot be read or fails a check.
    explicit VSTFxBank(const std::string& path);

    // Replaces the image by an empty regular one: one program of numParams
    // values, or a bank of numPrograms such programs. False (and the image
    // unchanged) for negative counts or a size beyond 32 bits.
    bool createRegular(int32_t numPrograms, int32_t numParams, bool singleProgram);
    // Replaces the image by a chunk image.
    void createChunk(bool bank, const std::string& chunk);
    // Parses big-endian bytes; on failure false with the reason in error
    // and the previous image kept.
    bool loadFromMemory(const void* data, size_t length, std::string* error = nullptr);
    bool loadFromFile(const std::string& path, std::string* error = nullptr);
    // The big-endian bytes of the image (empty for an empty image).
    std::string toBytes() const;
    bool writeFile(const std::string& path) const;

    bool isEmpty() const { return kind == Kind::empty; }
    bool isBank() const { return kind == Kind::bank; }

    // Sets fxID and fxVersion in the header and in every program.
    void setIdentity(int32_t id, int32_t version);
    // Cuts a name to the file's field (27 characters).
    static std::string fieldName(const std::string& name);

    Kind kind = Kind::empty;
    bool isChunk = false;
    int32_t version = 1;
    int32_t fxID = 0;
    int32_t fxVersion = 0;
    std::string chunk;                   // chunk images
    std::vector<VSTFxProgram> programs;  // regular images (one for a program file)
    std::string programNameOfChunk;      // the name of a chunk program file
};

}  // namespace taviro
