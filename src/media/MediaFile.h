#pragma once
// The records every media pool entry shares: the kind codes, the rows of an
// entry's info page, the entry base class and the interface of the objects
// that show or use pool files.
#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

// The media kind codes used by the pool, its entries and its users.
namespace MediaFileKind {
enum : int { audio = 0, midi = 1, pvoc = 2 };
}

// One row of an entry's info page, appended in display order.
struct MediaInfoRow {
    enum ValueKind : int32_t { text = 0, integer = 1, real = 2 };

    uint64_t index = 0;
    std::string label;  // already translated
    int32_t valueKind = text;
    int64_t integerValue = 0;
    double realValue = 0.0;
    std::string textValue;    // empty for numeric rows
    std::string displayText;  // what the value column shows
};

// Base of the pool's entries. Entries are built and filled on the thread
// that loads them and are read-only once registered.
class MediaFile {
public:
    // Appends the entry's info rows. GUI thread.
    virtual void getInfo(std::vector<MediaInfoRow>& rows) = 0;
    virtual ~MediaFile() = default;
    virtual int getKind() const = 0;

    // The full path the entry was loaded from.
    const std::string& getPath() const { return path; }

    std::string path;

protected:
    MediaFile() = default;
    explicit MediaFile(const std::string& p) : path(p) {}
};

// Objects that show or use pool files. They register for each kind they
// care about and remove themselves before they are destroyed; the pool
// never removes users by itself. Called on the GUI thread.
class MediaPoolUser {
public:
    virtual ~MediaPoolUser() {}
    virtual void fileAdded(const std::string& path, const std::string& shortName, int kind) = 0;
    virtual void fileRemoved(const std::string& path, const std::string& shortName, int kind) = 0;
};

// Appends a text row (the value is shown as it is).
void appendTextRow(std::vector<MediaInfoRow>& rows, const std::string& label, const std::string& value);
// Appends an integer row with its display text.
void appendIntegerRow(std::vector<MediaInfoRow>& rows, const std::string& label, int64_t value,
                      const std::string& display);
// Appends a real row with its display text.
void appendRealRow(std::vector<MediaInfoRow>& rows, const std::string& label, double value,
                   const std::string& display);

}  // namespace taviro
