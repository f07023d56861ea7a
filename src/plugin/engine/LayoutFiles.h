#pragma once
// The layout reader and writer as the document uses them. The layout
// serializer installs itself here; until it does, a provisional codec
// stands in: it reads and writes the BoardLayout documents whose content
// the selection reader and writer understand (groups, modules, cables,
// parameter values, custom data, parameter links). GUI thread.
#include <string>
#include <vector>

namespace taviro {

class Modlet;
class ModletGroup;
class ModletContext;

class LayoutFileCodec {
public:
    virtual ~LayoutFileCodec() = default;
    // Builds the layout's root group in the context; null when the file
    // cannot be read or holds no layout (logged). The caller owns the group.
    // Modules whose saved window was shown are appended to shownWindows.
    virtual ModletGroup* load(const std::string& path, ModletContext* context, std::vector<Modlet*>* shownWindows) = 0;
    // Writes the layout file; false on any failure (logged).
    virtual bool save(ModletGroup* root, const std::string& path, ModletContext* context, bool resolveLinksGlobally) = 0;
};

// Null restores the provisional codec.
void setLayoutFileCodec(LayoutFileCodec* codec);
LayoutFileCodec* layoutFileCodec();

// The largest layout file the readers accept.
constexpr size_t maxLayoutFileBytes = 64u * 1024 * 1024;

}  // namespace taviro
